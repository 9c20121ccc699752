#include "mime/header_search.h"

#include <algorithm>
#include <cstring>

#include "mime/text_search.h"

namespace korv::mime {
namespace {

// Needles of the header searches, built once.
const NoCaseNeedle& LfLf() {
  static const NoCaseNeedle needle("\n\n");
  return needle;
}
const NoCaseNeedle& CrLfCrLf() {
  static const NoCaseNeedle needle("\r\n\r\n");
  return needle;
}
const NoCaseNeedle& CrCr() {
  static const NoCaseNeedle needle("\r\r");
  return needle;
}

// The plain quadratic search, for needles longer than the matcher takes
// (no caller in this system passes one).
int64_t FindNaive(std::string_view needle, std::string_view text, size_t start) {
  const size_t m = needle.size();
  if (text.size() < m) return -1;
  for (size_t p = start; p + m <= text.size(); ++p) {
    size_t k = 0;
    while (k < m && FoldAscii(static_cast<uint8_t>(text[p + k])) == FoldAscii(static_cast<uint8_t>(needle[k]))) ++k;
    if (k == m) return static_cast<int64_t>(p);
  }
  return -1;
}


}  // namespace

int64_t FindNoCase(std::string_view needle, std::string_view text, int64_t start) {
  if (start < 0) start = 0;
  if (static_cast<uint64_t>(start) > text.size()) return -1;
  if (!NoCaseNeedle::Fits(needle)) return FindNaive(needle, text, static_cast<size_t>(start));
  const NoCaseNeedle matcher(needle);
  return matcher.Find(text, static_cast<size_t>(start));
}

int64_t FindInHeader(std::string_view needle, std::string_view text, int64_t start) {
  if (start < 0) start = 0;
  if (static_cast<uint64_t>(start) > text.size()) return -1;
  const size_t from = static_cast<size_t>(start);
  if (!NoCaseNeedle::Fits(needle)) {
    int64_t blank = LfLf().Find(text, from);
    if (blank < 0) blank = CrLfCrLf().Find(text, from);
    const int64_t r = FindNaive(needle, text, from);
    return blank >= 0 && r > blank ? -1 : r;
  }
  // The blank line is a bare LF LF anywhere after start, else the first
  // CR LF CR LF; a match counts when it begins at or before it. Looked at in
  // the order that settles the usual case (the needle in the header block)
  // without reading the body.
  const NoCaseNeedle matcher(needle);
  const size_t m = needle.size();
  auto upTo = [&](size_t last) { return std::min(text.size(), last + m); };  // matches starting <= last
  const int64_t c = CrLfCrLf().Find(text, from);
  const int64_t r = matcher.Find(text, from, c >= 0 ? upTo(static_cast<size_t>(c)) : text.size());
  if (r >= 0) return LfLf().Find(text, from, static_cast<size_t>(r) + 1) >= 0 ? -1 : r;  // an LF LF before it?
  if (c < 0) return -1;
  const int64_t l = LfLf().Find(text, from);
  if (l <= c) return -1;
  return matcher.Find(text, static_cast<size_t>(c) + 1, upTo(static_cast<size_t>(l)));
}

int64_t HeaderEnd(std::string_view text) {
  int64_t p = CrLfCrLf().Find(text, 0);
  if (p >= 0) return p + 4;
  p = CrCr().Find(text, 0);
  if (p >= 0) return p + 2;
  p = LfLf().Find(text, 0);
  if (p >= 0) return p + 2;
  return -1;
}

int64_t ExtractBoundary(std::string_view text, char* out) {
  static const NoCaseNeedle kBoundary("boundary=");
  out[0] = '\0';
  const int64_t h = HeaderEnd(text);
  const int64_t found = kBoundary.Find(text, 0);
  if (found < 0 || found >= h) return 0;  // h == -1: no header block, no boundary

  enum class Mode { kQuoted, kLine, kPlain };
  size_t p = static_cast<size_t>(found) + kBoundary.size();
  Mode mode = Mode::kPlain;
  if (p < text.size() && text[p] == '"') {
    mode = Mode::kQuoted;
    ++p;
  } else if (p < text.size() && text[p] == '\r') {
    mode = Mode::kLine;  // the value is on the next (folded) line
    ++p;
  }

  constexpr size_t kMaxValue = 248;  // the delimiter is at most 250 bytes
  size_t collected = 0;
  out[0] = '-';
  out[1] = '-';
  for (size_t k = p; k < text.size(); ++k) {
    const char c = text[k];
    const bool ends = (mode == Mode::kQuoted && c == '"') || (mode == Mode::kLine && c == '\r') ||
                      (mode == Mode::kPlain && c == ';') || (c == '\r' && collected > 0);
    if (ends) {
      out[2 + collected] = '\0';
      return static_cast<int64_t>(k);
    }
    if (collected < kMaxValue && c != '\r' && c != '\n') out[2 + collected++] = c;
  }
  out[0] = '\0';  // the value never ended
  return 0;
}

size_t ParameterValue(std::string_view text, std::string_view name, char* out) {
  out[0] = '\0';
  const int64_t at = FindNoCase(name, text, 0);
  if (at < 0) return 0;
  const size_t after = static_cast<size_t>(at) + name.size();

  // Quoted form: the first pair of double quotes after the name decides,
  // even when it belongs to a later header line.
  const size_t open = text.find('"', after);
  if (open != std::string_view::npos) {
    const size_t close = text.find('"', open + 1);
    if (close != std::string_view::npos && close > open + 1) {
      const size_t n = close - open - 1;
      std::memcpy(out, text.data() + open + 1, n);
      out[n] = '\0';
      return n;
    }
  }

  // Unquoted form: the rest of the text, cut at the first ";" from the
  // value's second byte on (line ends included when there is none).
  std::string_view value = text.substr(after);
  if (value.size() > 1) {
    const size_t semicolon = value.find(';', 1);
    if (semicolon != std::string_view::npos) value = value.substr(0, semicolon);
  }
  std::memcpy(out, value.data(), value.size());
  out[value.size()] = '\0';
  return value.size();
}

}  // namespace korv::mime
