#include "platform/file_names.h"

#include <initializer_list>
#include <utility>

namespace korv::names {
namespace {

bool IsControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// ASCII letters only: Windows compares device names without regard to case.
bool SameLetters(std::string_view text, std::string_view device) {
  if (text.size() != device.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != device[i]) return false;
  }
  return true;
}

bool IsPortDigit(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= '0' && byte <= '9') || byte == 0xB9 || byte == 0xB2 || byte == 0xB3;
}

}  // namespace

bool IsWindowsDeviceName(std::string_view name) {
  std::string_view stem = name.substr(0, name.find_first_of(".:"));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"}) {
    if (SameLetters(stem, device)) return true;
  }
  if (stem.size() != 4 || !IsPortDigit(stem[3])) return false;
  const std::string_view port = stem.substr(0, 3);
  return SameLetters(port, "COM") || SameLetters(port, "LPT");
}

bool IsKeyStem(std::string_view name) {
  if (name == "." || name == "..") return false;
  for (const char c : name) {
    if (IsControlByte(c) || c == '/' || c == '\\' || c == ':') return false;
  }
  return !IsWindowsDeviceName(name);
}

ReducedName ReduceOutsideName(std::string_view raw, const OutsideNamePolicy& policy) {
  const size_t lastSeparator = raw.find_last_of("/\\");
  if (lastSeparator != std::string_view::npos) raw.remove_prefix(lastSeparator + 1);

  std::string name;
  name.reserve(raw.size());
  for (const char c : raw) {
    if (IsControlByte(c)) {
      if (policy.controlBytes == ControlBytes::kRefuse) return {NameFate::kNoName, {}};
      continue;
    }
    if (policy.maxLength != 0 && name.size() == policy.maxLength) return {NameFate::kTooLong, {}};
    name += c;
  }

  // Judged after stripping: "C\x01ON" must not become "CON" unnoticed.
  const bool dotsAndBlanksOnly = name.find_first_not_of(". ") == std::string::npos;  // also empty
  const bool drivePrefix = name.size() >= 2 && name[1] == ':' &&
                           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (dotsAndBlanksOnly || drivePrefix || IsWindowsDeviceName(name)) return {NameFate::kNoName, {}};
  return {NameFate::kKept, std::move(name)};
}

std::string NumberedName(std::string_view name, int n) {
  const size_t dot = name.rfind('.');
  const size_t stemEnd = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  std::string out(name.substr(0, stemEnd));
  out += " (" + std::to_string(n) + ")";
  out += name.substr(stemEnd);
  return out;
}

std::string FileNameKey(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  std::string key(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

}  // namespace korv::names
