// The armour coders on every processor path (tests/support/processor_paths.h),
// the vector kernels against the portable coders. Input: one byte that
// spaces the noise, then data bytes. Checks: every path encodes the data
// into the same text; that text, and the text with the input's own bytes
// sprinkled between its characters, decode on every path to the same code
// and bytes, and the clean one to the data. Then the clean text with its
// line ends made another separator (the regular lines that are decoded a
// whole line at a time) and one byte of it changed, both chosen by the
// input's last three bytes: on every path the same code and bytes, through
// Decode and, up to its first NUL, DecodeText.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "keys/text_armour.h"
#include "services/win_platform.h"
#include "tests/support/processor_paths.h"

namespace {

std::string EncodeOn(korv::WinPlatform& services, const std::string& data) {
  korv::TextArmour armour;
  armour.Init(&services);
  uint8_t* text = nullptr;
  uint32_t length = 0;
  if (armour.Encode(reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()), &text, &length) != 0)
    std::abort();
  std::string out(reinterpret_cast<const char*>(text), length);
  services.Free(text);
  return out;
}

std::string Handed(korv::WinPlatform& services, uint8_t* out, uint32_t length) {
  std::string bytes = out != nullptr ? std::string(reinterpret_cast<const char*>(out), length) : "(none)";
  if (out != nullptr) services.Free(out);
  return bytes;
}

std::string DecodeOn(korv::WinPlatform& services, const std::string& text, int32_t* code) {
  korv::TextArmour armour;
  armour.Init(&services);
  uint8_t* out = nullptr;
  uint32_t length = 0;
  *code = armour.Decode(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), &out, &length);
  return Handed(services, out, length);
}

std::string DecodeTextOn(korv::WinPlatform& services, const std::string& text, int32_t* code) {
  korv::TextArmour armour;
  armour.Init(&services);
  uint8_t* out = nullptr;
  uint32_t length = 0;
  *code = armour.DecodeText(text.c_str(), &out, &length);
  return Handed(services, out, length);
}

// The text with every line end ("\r\n") made sep.
std::string Relined(const std::string& text, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += sep;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  korv::WinPlatform services;
  services.Init(0);
  const size_t spacing = 1 + data[0];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  korv::cpu::Force(0);
  const std::string text = EncodeOn(services, bytes);
  std::string noisy;
  for (size_t i = 0, k = 0; i < text.size(); ++i) {
    noisy += text[i];
    // Between the markers only: "#BINASCII1#" and "\r\n#ENDBINASCII1#\r\n".
    if (i >= 10 && i + 18 < text.size() && i % spacing == 0 && !bytes.empty()) {
      const char c = bytes[k++ % bytes.size()];
      if (c != '#') noisy += c;
    }
  }
  int32_t noisyCode = 0;
  const std::string noisyBytes = DecodeOn(services, noisy, &noisyCode);

  static const char* const kSeparators[] = {"\r\n", "\n", "\r", "\r\r\n", " \t\r\n", "\n\n\n\n\n", "\x85"};
  const uint8_t pick = data[size - 1];
  const std::string regular = Relined(text, kSeparators[pick % 7]);
  std::string changed = regular;
  if (size >= 4) {
    const size_t at = (size_t(data[size - 2]) << 8 | data[size - 3]) % changed.size();
    changed[at] = char(pick);
  }
  int32_t changedCode = 0, changedTextCode = 0;
  const std::string changedBytes = DecodeOn(services, changed, &changedCode);
  const std::string changedTextBytes = DecodeOn(services, changed.substr(0, std::strlen(changed.c_str())), &changedTextCode);

  for (const korvtest::ProcessorPath& path : korvtest::ProcessorPaths()) {
    korvtest::OnPath on(path);
    if (EncodeOn(services, bytes) != text) std::abort();
    int32_t code = -99;
    if (DecodeOn(services, text, &code) != bytes || code != 0) std::abort();
    if (DecodeOn(services, noisy, &code) != noisyBytes || code != noisyCode) std::abort();
    if (DecodeOn(services, regular, &code) != bytes || code != 0) std::abort();
    if (DecodeTextOn(services, regular, &code) != bytes || code != 0) std::abort();
    if (DecodeOn(services, changed, &code) != changedBytes || code != changedCode) std::abort();
    if (DecodeTextOn(services, changed, &code) != changedTextBytes || code != changedTextCode) std::abort();
  }
  return 0;
}
