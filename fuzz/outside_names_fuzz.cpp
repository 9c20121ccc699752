// Outside names and texts read into characters: the bytes of a name or a
// letter in one of the character sets mails name, through the name module
// and the Windows-1252 conversion.
//
// Input: byte 0 picks the declared charset; the rest is the name. The name
// read into characters is well-formed UTF-8; a name the mail rules keep
// holds no separator or control byte, is no device and has at most 255
// UTF-16 units; its comparison key is stable; shortened to 60 units it
// stays within them, whole characters only; the Windows-1252 form of the
// characters is at most four bytes per character.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/charsets.h"
#include "platform/file_names.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool WellFormed(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    if (!korv::charsets::NextCharacter(utf8, &i, &c)) return false;
  }
  return true;
}

constexpr const char* kLabels[] = {"",           "utf-8",       "iso-8859-1",  "iso-8859-15", "windows-1252",
                                   "us-ascii",   "iso-8859-2",  "iso-8859-13", "koi8-r",      "windows-1251",
                                   "x-unknown",  "UTF8",        "latin1",      "cp1257",      "iso-8859-11"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  using namespace korv;
  const char* label = kLabels[data[0] % (sizeof(kLabels) / sizeof(kLabels[0]))];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string name = names::NameCharacters(bytes, label);
  Check(WellFormed(name));
  const names::ReducedName reduced = names::ReduceOutsideName(name, names::kMailAttachmentNames);
  if (reduced.fate == names::NameFate::kKept) {
    Check(!reduced.name.empty() && reduced.name.find_first_of("/\\") == std::string::npos);
    for (const char c : reduced.name) Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    Check(!names::IsWindowsDeviceName(reduced.name));
    Check(charsets::Utf16Length(reduced.name) <= 255);
    const std::string key = names::FileNameKey(reduced.name);
    Check(names::FileNameKey(key) == key);
    const std::string shortened = names::ShortenInStem(reduced.name, 60);
    Check(charsets::Utf16Length(shortened) <= 60 && WellFormed(shortened));
  }

  const charsets::Charset charset = charsets::FromLabel(label);
  std::string utf8;
  charsets::DecodeToUtf8(bytes, charset, "_", &utf8);
  Check(WellFormed(utf8));
  const std::string windows = charsets::ToWindows1252(utf8, charsets::Charset::kUtf8);
  Check(windows.size() <= 4 * utf8.size());
  (void)charsets::ToWindows1252(bytes, charset);
  return 0;
}
