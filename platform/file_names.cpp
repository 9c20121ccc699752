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
  if (dotsAndBlanksOnly || drivePrefix || IsWindowsDeviceName(name) || LooksLikeTemporaryName(name)) {
    return {NameFate::kNoName, {}};
  }
  return {NameFate::kKept, std::move(name)};
}

bool IsOwnTemporaryName(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kTemporaryDigits + kTemporarySuffix.size()) return false;
  if (name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix) return false;
  if (name.substr(name.size() - kTemporarySuffix.size()) != kTemporarySuffix) return false;
  for (const char c : name.substr(kTemporaryPrefix.size(), kTemporaryDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool LooksLikeTemporaryName(std::string_view name) {
  const std::string key = FileNameKey(name);
  const std::string_view k(key);
  return k.size() >= kTemporaryPrefix.size() + kTemporarySuffix.size() &&
         k.substr(0, kTemporaryPrefix.size()) == kTemporaryPrefix &&
         k.substr(k.size() - kTemporarySuffix.size()) == kTemporarySuffix;
}

std::string FileNameKey(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  std::string key(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes of the UTF-8 sequence a lead byte starts; 0 for no lead byte.
size_t SequenceLength(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// The first `n` bytes of `text`, one sequence fewer when a whole UTF-8
// sequence would be cut at n.
std::string_view CutAt(std::string_view text, size_t n) {
  if (text.size() <= n) return text;
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const size_t lead = n - back;
    const size_t length = SequenceLength(static_cast<unsigned char>(text[lead]));
    if (length == 0) {
      if (!IsContinuation(static_cast<unsigned char>(text[lead]))) break;  // plain byte: no sequence here
      continue;
    }
    if (lead + length <= n || lead + length > text.size()) break;  // ends before the cut, or is no sequence
    bool whole = true;
    for (size_t i = lead + 1; i < lead + length; ++i) whole = whole && IsContinuation(static_cast<unsigned char>(text[i]));
    if (whole) return text.substr(0, lead);
    break;
  }
  return text.substr(0, n);
}

}  // namespace

std::string_view Extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) return {};
  return name.substr(dot);
}

std::string NumberedName(std::string_view name, int n, size_t maxBytes) {
  const std::string_view extension = Extension(name);
  const std::string_view stem = name.substr(0, name.size() - extension.size());
  const std::string number = n >= 2 ? " (" + std::to_string(n) + ")" : std::string();
  const size_t kept = number.size() + extension.size();
  if (maxBytes == 0 || name.size() + number.size() <= maxBytes) {
    return std::string(stem) + number + std::string(extension);
  }
  if (kept >= maxBytes) {
    // No room for a stem beside what must stay whole: the name is cut as
    // text, its number (which keeps it distinct) last.
    const std::string whole = std::string(stem) + std::string(extension);
    if (number.size() >= maxBytes) return std::string(CutAt(whole, maxBytes));
    return std::string(CutAt(whole, maxBytes - number.size())) + number;
  }
  std::string out(CutAt(stem, maxBytes - kept));
  if (extension.empty() && number.empty()) {
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  }
  return out + number + std::string(extension);
}

std::string ShortenInStem(std::string_view name, size_t maxBytes) { return NumberedName(name, 1, maxBytes); }

bool NameSet::Contains(std::string_view name) const { return keys_.count(FileNameKey(name)) != 0; }

void NameSet::Add(std::string_view name) { keys_.insert(FileNameKey(name)); }

std::string NameSet::Take(std::string_view name, size_t maxBytes, const NameSet* reserved) {
  for (int n = 1;; ++n) {
    std::string candidate = NumberedName(name, n, maxBytes);
    if (Contains(candidate) || (n >= 2 && reserved != nullptr && reserved->Contains(candidate))) continue;
    Add(candidate);
    return candidate;
  }
}

}  // namespace korv::names
