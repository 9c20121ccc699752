/*
 * Judges, reduces and compares names purely as text. ReduceOutsideName takes the last path
 * component, filters its bytes, measures it and only then runs the refusals, among them
 * IsWindowsDeviceName, which IsKeyStem shares. FileNameKey is the common ground for comparing:
 * LooksLikeTemporaryName and NameSet both work on its result, so two spellings with one key count
 * as one name. NameSet::Take draws its candidates from NumberedName, which uses Extension, Units
 * and CutAt to fit them into a limit.
 */
#include "platform/file_names.h"

#include <initializer_list>
#include <utility>

#include "platform/charsets.h"

namespace korv::names {
namespace {

bool IsControlByte(char c) {
  // Without the cast, a signed char would make bytes from 0x80 up negative, and accented letters
  // would pass for control bytes.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// ASCII letters only: Windows compares device names without regard to case.
bool SameLetters(std::string_view text, std::string_view device) {
  if (text.size() != device.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Only `text` is raised to upper case, so `device` must be given in upper case.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != device[i]) return false;
  }
  return true;
}

bool IsSuperscriptDigit(unsigned char byte) { return byte == 0xB9 || byte == 0xB2 || byte == 0xB3; }

// A port number: a digit, a Windows-1252 superscript digit, or the UTF-8
// sequence of one (C2 B9, C2 B2, C2 B3).
bool IsPortDigit(std::string_view digit) {
  if (digit.size() == 1) {
    const auto byte = static_cast<unsigned char>(digit[0]);
    return (byte >= '0' && byte <= '9') || IsSuperscriptDigit(byte);
  }
  return digit.size() == 2 && static_cast<unsigned char>(digit[0]) == 0xC2 &&
         IsSuperscriptDigit(static_cast<unsigned char>(digit[1]));
}

}  // namespace

bool IsWindowsDeviceName(std::string_view name) {
  // With neither mark in the name the stem is the whole name. "nul .tar.gz" gives "nul ", which
  // the loop below trims to "nul".
  std::string_view stem = name.substr(0, name.find_first_of(".:"));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"}) {
    if (SameLetters(stem, device)) return true;
  }
  // The whole rest after three letters must be one digit: "COM1" is a device, while "COM10" leaves
  // "10" and is an ordinary name. The size test also keeps substr(3) within range.
  if (stem.size() < 4 || !IsPortDigit(stem.substr(3))) return false;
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
  // A name that ends in a separator becomes empty here and is refused further down as kNoName.
  if (lastSeparator != std::string_view::npos) raw.remove_prefix(lastSeparator + 1);

  std::string name;
  name.reserve(raw.size());
  for (const char c : raw) {
    if (IsControlByte(c)) {
      if (policy.controlBytes == ControlBytes::kRefuse) return {NameFate::kNoName, {}};
      continue;
    }
    name += c;
  }
  // Measured after stripping, so dropped bytes do not count, and before the refusals below, so an
  // overlong name of dots is kTooLong and not kNoName.
  if (policy.maxLength != 0 && charsets::Utf16Length(name) > policy.maxLength) return {NameFate::kTooLong, {}};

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
  // 6 + 16 + 4 = 26 bytes. Testing the size first keeps the offsets below in range. The comparison
  // is byte for byte, so "~KORV-" or upper-case digits do not match.
  if (name.size() != kTemporaryPrefix.size() + kTemporaryDigits + kTemporarySuffix.size()) return false;
  if (name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix) return false;
  if (name.substr(name.size() - kTemporarySuffix.size()) != kTemporarySuffix) return false;
  for (const char c : name.substr(kTemporaryPrefix.size(), kTemporaryDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool LooksLikeTemporaryName(std::string_view name) {
  // Compared as Windows compares names: by their keys.
  static const std::string prefix = FileNameKey(kTemporaryPrefix), suffix = FileNameKey(kTemporarySuffix);
  const std::string key = FileNameKey(name);
  const std::string_view k(key);
  // The length test stops one stretch from serving as both prefix and suffix, and keeps the
  // subtraction from wrapping on a short key. "~korv-x.tmp. " has the key "~KORV-X.TMP" and
  // matches.
  return k.size() >= prefix.size() + suffix.size() && k.substr(0, prefix.size()) == prefix &&
         k.substr(k.size() - suffix.size()) == suffix;
}

std::string NameCharacters(std::string_view bytes, std::string_view declaredCharset) {
  using charsets::Charset;
  // ASCII is the same in every set this system reads (the common case).
  bool ascii = true;
  for (const char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(bytes);
  Charset charset = charsets::FromLabel(declaredCharset);
  if (charset == Charset::kUnknown) {
    std::string probe;
    // The trial decoding doubles as the result: when it succeeds, `probe` is returned; when it
    // fails, it is dropped and the bytes are read again as Windows-1252.
    charset = charsets::DecodeToUtf8(bytes, Charset::kUtf8, "_", &probe) ? Charset::kUtf8 : Charset::kWindows1252;
    if (charset == Charset::kUtf8) return probe;
  }
  std::string out;
  charsets::DecodeToUtf8(bytes, charset, "_", &out);
  return out;
}

std::string FileNameKey(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  std::string key;
  key.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const char b = name[i];
    if (static_cast<unsigned char>(b) < 0x80) {  // ASCII: the common case
      key.push_back(b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : b);
      ++i;
      continue;
    }
    const size_t from = i;
    char32_t c = 0;
    // NextCharacter has to move `i` on even when it fails, or this loop would not end; the bytes
    // it passed over are then copied unchanged.
    if (charsets::NextCharacter(name, &i, &c)) {
      charsets::AppendUtf8(charsets::UpperCase(c), &key);
    } else {
      key.append(name.substr(from, i - from));
    }
  }
  return key;
}

namespace {

// The longest start of `text` of at most `units` UTF-16 units that ends
// between two characters.
std::string_view CutAt(std::string_view text, size_t units) {
  size_t used = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t from = i;
    char32_t c = 0;
    const bool ok = charsets::NextCharacter(text, &i, &c);
    // A character above U+FFFF takes a surrogate pair, two units. With 3 units allowed, "ab"
    // followed by such a character reaches 4 and is cut after "ab".
    used += ok && c > 0xFFFF ? 2 : 1;
    if (used > units) return text.substr(0, from);
  }
  return text;
}

size_t Units(std::string_view text) { return charsets::Utf16Length(text); }

}  // namespace

std::string_view Extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  // The dot counts towards the limit, so at most 15 bytes may follow it.
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) return {};
  return name.substr(dot);
}

std::string NumberedName(std::string_view name, int n, size_t maxUnits) {
  const std::string_view extension = Extension(name);
  const std::string_view stem = name.substr(0, name.size() - extension.size());
  const std::string number = n >= 2 ? " (" + std::to_string(n) + ")" : std::string();
  // What must stay whole. "rapport.pdf" with n = 2 and maxUnits = 10 keeps 4 + 4 = 8 units,
  // leaving 2 for the stem: "ra (2).pdf".
  const size_t kept = number.size() + Units(extension);
  if (maxUnits == 0 || Units(name) + number.size() <= maxUnits) {
    return std::string(stem) + number + std::string(extension);
  }
  if (kept >= maxUnits) {
    // No room for a stem beside what must stay whole: the name is cut as
    // text, its number (which keeps it distinct) last.
    const std::string whole = std::string(stem) + std::string(extension);
    if (number.size() >= maxUnits) return std::string(CutAt(whole, maxUnits));
    // With maxUnits = 8 the same name has no room for a stem, so "rapport.pdf" is cut to 4 units
    // and becomes "rapp (2)".
    return std::string(CutAt(whole, maxUnits - number.size())) + number;
  }
  std::string out(CutAt(stem, maxUnits - kept));
  // Only a stem that ends the name needs trimming; before a number or an extension its blanks and
  // dots are not at the end.
  if (extension.empty() && number.empty()) {
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  }
  return out + number + std::string(extension);
}

std::string ShortenInStem(std::string_view name, size_t maxUnits) { return NumberedName(name, 1, maxUnits); }

bool NameSet::Contains(std::string_view name) const { return keys_.count(FileNameKey(name)) != 0; }

// The set holds keys, so the spelling that was added cannot be read back from it.
void NameSet::Add(std::string_view name) { keys_.insert(FileNameKey(name)); }

std::string NameSet::Take(std::string_view name, size_t maxUnits, const NameSet* reserved) {
  for (int n = 1;; ++n) {
    // Shortened before it is tested, because two long names can become equal once cut. With
    // "bilan.pdf" given out, "BILAN.pdf" has the same key and becomes "BILAN (2).pdf".
    std::string candidate = NumberedName(name, n, maxUnits);
    // The unnumbered name is not looked up in `reserved`, so an entry whose own name stands there
    // can still take it.
    if (Contains(candidate) || (n >= 2 && reserved != nullptr && reserved->Contains(candidate))) continue;
    Add(candidate);
    return candidate;
  }
}

}  // namespace korv::names
