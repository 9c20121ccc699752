#include "platform/charsets.h"

#include <algorithm>
#include <iterator>

namespace korv::charsets {
namespace {

struct UpperRun {
  char16_t first;
  char16_t last;
  int stride;
  int delta;
};

struct Fold {
  char16_t character;
  const char* text;  // Windows-1252 bytes
};

struct Composition {
  char base;
  char16_t accent;
  uint8_t byte;
};

#include "platform/charset_tables.inc"

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The label in lower case without the blanks and quotes around it, and
// without "-" and "_" (so "ISO_8859-1", "iso8859-1" and "ISO-8859-1" meet).
std::string Canonical(std::string_view label) {
  std::string out;
  for (const char c : label) {
    if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '-' || c == '_') continue;
    out.push_back(Lower(c));
  }
  return out;
}

// ISO-8859-15 bytes that are other characters than in ISO-8859-1, and the
// Windows-1252 bytes of those characters.
constexpr uint8_t kLatin9Bytes[] = {0xA4, 0xA6, 0xA8, 0xB4, 0xB8, 0xBC, 0xBD, 0xBE};
constexpr char16_t kLatin9Characters[] = {0x20AC, 0x0160, 0x0161, 0x017D, 0x017E, 0x0152, 0x0153, 0x0178};
constexpr uint8_t kLatin9AsWindows[] = {0x80, 0x8A, 0x9A, 0x8E, 0x9E, 0x8C, 0x9C, 0x9F};

constexpr Charset kFirstTable = Charset::kIso8859_2;
static_assert(std::size(kUpperHalves) == static_cast<size_t>(Charset::kKoi8U) - static_cast<size_t>(kFirstTable) + 1,
              "one table per table set, in the order of Charset");
bool IsTableSet(Charset charset) { return charset >= kFirstTable; }

// The character of one byte in a single-byte set; -1 for none.
int32_t SingleByteCharacter(uint8_t b, Charset charset) {
  if (b < 0x80) return b;
  if (IsTableSet(charset)) {
    const char16_t c = kUpperHalves[static_cast<size_t>(charset) - static_cast<size_t>(kFirstTable)][b - 0x80];
    return c != 0 ? c : -1;
  }
  switch (charset) {
    case Charset::kUsAscii:
      return -1;
    case Charset::kLatin9:
      for (size_t i = 0; i < std::size(kLatin9Bytes); ++i)
        if (kLatin9Bytes[i] == b) return kLatin9Characters[i];
      return b;
    default:  // Windows-1252, and ISO-8859-1 read as it
      if (b >= 0xA0) return b;
      return kWindows1252High[b - 0x80] != 0 ? kWindows1252High[b - 0x80] : -1;
  }
}

const Fold* FindFold(char32_t c) {
  const auto* end = std::end(kFolds);
  const auto* it = std::lower_bound(std::begin(kFolds), end, c,
                                    [](const Fold& f, char32_t v) { return f.character < v; });
  return it != end && it->character == c ? it : nullptr;
}

bool IsCombiningAccent(char32_t c) { return c >= 0x0300 && c <= 0x036F; }

// The composed Windows-1252 letter of a letter byte and an accent; -1.
int Compose(uint8_t base, char32_t accent) {
  for (const Composition& c : kCompositions)
    if (static_cast<uint8_t>(c.base) == base && c.accent == accent) return c.byte;
  return -1;
}

}  // namespace

Charset FromLabel(std::string_view label) {
  const std::string c = Canonical(label);
  if (c == "utf8") return Charset::kUtf8;
  if (c == "iso88591" || c == "latin1" || c == "l1" || c == "iso885911987" || c == "isoir100" || c == "cp819" ||
      c == "ibm819")
    return Charset::kLatin1;
  if (c == "iso885915" || c == "latin9" || c == "l9" || c == "latin0") return Charset::kLatin9;
  if (c == "windows1252" || c == "cp1252" || c == "xcp1252" || c == "ansi1252") return Charset::kWindows1252;
  if (c == "usascii" || c == "ascii" || c == "ansix3.41968" || c == "us" || c == "iso646us") return Charset::kUsAscii;
  struct Label {
    const char* name;
    Charset charset;
  };
  static constexpr Label kLabels[] = {
      {"iso88592", Charset::kIso8859_2},   {"latin2", Charset::kIso8859_2},     {"iso88593", Charset::kIso8859_3},
      {"latin3", Charset::kIso8859_3},     {"iso88594", Charset::kIso8859_4},   {"latin4", Charset::kIso8859_4},
      {"iso88595", Charset::kIso8859_5},   {"cyrillic", Charset::kIso8859_5},   {"iso88596", Charset::kIso8859_6},
      {"arabic", Charset::kIso8859_6},     {"iso88597", Charset::kIso8859_7},   {"greek", Charset::kIso8859_7},
      {"iso88598", Charset::kIso8859_8},   {"iso88598i", Charset::kIso8859_8},  {"hebrew", Charset::kIso8859_8},
      {"iso88599", Charset::kIso8859_9},   {"latin5", Charset::kIso8859_9},     {"iso885910", Charset::kIso8859_10},
      {"latin6", Charset::kIso8859_10},    {"iso885911", Charset::kIso8859_11}, {"tis620", Charset::kIso8859_11},
      {"iso885913", Charset::kIso8859_13}, {"latin7", Charset::kIso8859_13},    {"iso885914", Charset::kIso8859_14},
      {"latin8", Charset::kIso8859_14},    {"iso885916", Charset::kIso8859_16}, {"latin10", Charset::kIso8859_16},
      {"windows1250", Charset::kWindows1250}, {"cp1250", Charset::kWindows1250},
      {"windows1251", Charset::kWindows1251}, {"cp1251", Charset::kWindows1251},
      {"windows1253", Charset::kWindows1253}, {"cp1253", Charset::kWindows1253},
      {"windows1254", Charset::kWindows1254}, {"cp1254", Charset::kWindows1254},
      {"windows1255", Charset::kWindows1255}, {"cp1255", Charset::kWindows1255},
      {"windows1256", Charset::kWindows1256}, {"cp1256", Charset::kWindows1256},
      {"windows1257", Charset::kWindows1257}, {"cp1257", Charset::kWindows1257},
      {"windows1258", Charset::kWindows1258}, {"cp1258", Charset::kWindows1258},
      {"koi8r", Charset::kKoi8R},          {"koi8u", Charset::kKoi8U},
  };
  for (const Label& l : kLabels)
    if (c == l.name) return l.charset;
  return Charset::kUnknown;
}

bool NextCharacter(std::string_view text, size_t* at, char32_t* character) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = *at;
  const uint8_t c = s[i];
  if (c < 0x80) {
    *character = c;
    *at = i + 1;
    return true;
  }
  size_t extra = 0;
  uint8_t low = 0x80, high = 0xBF;  // range of the first continuation byte
  char32_t value = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    value = c & 0x0F;
    if (c == 0xE0) low = 0xA0;   // overlong
    if (c == 0xED) high = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    value = c & 0x07;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    *at = i + 1;
    return false;
  }
  ++i;
  for (size_t k = 0; k < extra; ++k, ++i) {
    const uint8_t lo = k == 0 ? low : 0x80, hi = k == 0 ? high : 0xBF;
    if (i >= n || s[i] < lo || s[i] > hi) {
      *at = i;  // the lead byte and the continuation bytes that fit it
      return false;
    }
    value = (value << 6) | (s[i] & 0x3F);
  }
  *character = value;
  *at = i;
  return true;
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool DecodeToUtf8(std::string_view bytes, Charset charset, std::string_view replacement, std::string* out) {
  bool whole = true;
  out->reserve(out->size() + bytes.size());
  if (charset == Charset::kUtf8 || charset == Charset::kUnknown) {
    for (size_t i = 0; i < bytes.size();) {
      const size_t from = i;
      char32_t c = 0;
      if (NextCharacter(bytes, &i, &c)) {
        out->append(bytes.substr(from, i - from));
      } else {
        out->append(replacement);
        whole = false;
      }
    }
    return whole;
  }
  for (const char byte : bytes) {
    const int32_t c = SingleByteCharacter(static_cast<uint8_t>(byte), charset);
    if (c < 0) {
      out->append(replacement);
      whole = false;
    } else {
      AppendUtf8(static_cast<char32_t>(c), out);
    }
  }
  return whole;
}

int Windows1252Byte(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i)
    if (kWindows1252High[i] != 0 && kWindows1252High[i] == c) return 0x80 + i;
  return -1;
}

void AppendWindows1252(std::string_view utf8, std::string* out) {
  out->reserve(out->size() + utf8.size());
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  bool letterBefore = false;  // the last byte written is a letter an accent may compose with
  for (size_t i = 0; i < utf8.size();) {
    if (s[i] < 0x80) {  // the common case: ASCII runs
      const size_t from = i;
      while (i < utf8.size() && s[i] < 0x80) ++i;
      out->append(utf8.substr(from, i - from));
      letterBefore = true;
      continue;
    }
    char32_t c = 0;
    const size_t from = i;
    if (!NextCharacter(utf8, &i, &c)) {
      // No UTF-8: a text labelled so that is not, or not all, holds
      // Windows-1252 bytes (its sender's code page); they stay.
      out->append(utf8.substr(from, i - from));
      letterBefore = false;
      continue;
    }
    if (IsCombiningAccent(c)) {
      const int composed = letterBefore && !out->empty() ? Compose(static_cast<uint8_t>(out->back()), c) : -1;
      if (composed >= 0) out->back() = static_cast<char>(composed);
      letterBefore = false;  // a second accent is dropped
      continue;
    }
    const int b = Windows1252Byte(c);
    if (b >= 0) {
      out->push_back(static_cast<char>(b));
      letterBefore = true;
      continue;
    }
    const Fold* fold = c <= 0xFFFF ? FindFold(c) : nullptr;
    out->append(fold != nullptr ? fold->text : "?");
    letterBefore = fold != nullptr;
  }
}

std::string ToWindows1252(std::string_view text, Charset charset) {
  std::string out;
  switch (charset) {
    case Charset::kUtf8:
      AppendWindows1252(text, &out);
      return out;
    case Charset::kLatin9:
      out.assign(text);
      for (char& byte : out)
        for (size_t i = 0; i < std::size(kLatin9Bytes); ++i)
          if (static_cast<uint8_t>(byte) == kLatin9Bytes[i]) {
            byte = static_cast<char>(kLatin9AsWindows[i]);
            break;
          }
      return out;
    default:
      break;
  }
  if (!IsTableSet(charset)) return std::string(text);
  std::string utf8;
  DecodeToUtf8(text, charset, "?", &utf8);
  AppendWindows1252(utf8, &out);
  return out;
}

bool KeepsBytes(Charset charset) {
  return charset != Charset::kUtf8 && charset != Charset::kLatin9 && !IsTableSet(charset);
}

char32_t UpperCase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
  if (c > 0xFFFF) return c;
  const auto* end = std::end(kUpperRuns);
  // The last run that starts at or before c.
  const auto* it = std::upper_bound(std::begin(kUpperRuns), end, c,
                                    [](char32_t v, const UpperRun& r) { return v < r.first; });
  if (it == std::begin(kUpperRuns)) return c;
  --it;
  if (c > it->last || (c - it->first) % static_cast<char32_t>(it->stride) != 0) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + it->delta);
}

size_t Utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    const bool ok = NextCharacter(utf8, &i, &c);
    units += ok && c > 0xFFFF ? 2 : 1;
  }
  return units;
}

}  // namespace korv::charsets
