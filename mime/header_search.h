// Header helpers of the mail decoders: case-blind searches, the end of a
// header block, and the readers of the "boundary=" parameter and of other
// header parameters. Texts are byte strings (a mail ends at its first NUL
// byte, so callers pass the bytes before it); positions are zero-based
// offsets, -1 when nothing is found. ASCII letters are the only letters.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mime/text_search.h"

namespace korv::mime {

struct ScanBudget;

// Room ExtractBoundary needs: "--", up to 248 value bytes and a NUL.
inline constexpr size_t kDelimiterBufferBytes = 251;

// First occurrence of needle at or after start, ASCII letters compared
// without regard to case. An empty needle matches at start (if start is
// not beyond the end).
int64_t FindNoCase(std::string_view needle, std::string_view text, int64_t start);

// As FindNoCase, but a match that begins after the first blank line at or
// after start (LF LF, or else CR LF CR LF) counts as not found.
int64_t FindInHeader(std::string_view needle, std::string_view text, int64_t start);

// Where a part's first LF LF and first CR LF CR LF begin, relative to the
// part (-1: not in it), when the caller already knows.
struct PartBlankLines {
  static constexpr int64_t kUnknown = -2;
  int64_t lfLf = kUnknown;
  int64_t crLfCrLf = kUnknown;
};

// FindInHeader(needle, text, start) for a series of starts that never
// decrease (the parts of a multipart body), each search remembered: the
// first CR LF CR LF after start, the needle before it, and an LF LF before
// the needle. Only a needle that a header block lacks makes it read on (the
// LF LF rule), and then once for the whole text.
class HeaderSearch {
 public:
  // What the searches over one text have learnt about its LF LF pairs,
  // shared by several HeaderSearch objects of that text: none begins at or
  // after noneFrom.
  struct LfLfFacts {
    size_t noneFrom = static_cast<size_t>(-1);
  };

  HeaderSearch(const NoCaseNeedle& needle, std::string_view text, LfLfFacts* shared = nullptr);

  int64_t FindFrom(size_t start);
  // Where the part [start, end) has its first LF LF and CR LF CR LF,
  // relative to start; for the same starts as FindFrom.
  PartBlankLines Inside(size_t start, size_t end);

 private:
  // First LF LF that starts in [start, limit], with the shared facts.
  int64_t LfLfFrom(size_t start, size_t limit);

  BoundedFinder needle_, lfLf_, crLfCrLf_;
  LfLfFacts own_;
  LfLfFacts* facts_;
};

// First byte after the first blank line: CR LF CR LF, else CR CR, else LF LF.
int64_t HeaderEnd(std::string_view text);

// Writes "--" + the boundary value of the header block into out (at least
// kDelimiterBufferBytes). Returns the position of the byte that ended the
// value (always > 0), or 0 when there is no boundary in the header block or
// its value does not end before the end of text (out is then empty).
// With a budget, the bytes looked at are charged to it and a spent budget
// reads as "no boundary".
int64_t ExtractBoundary(std::string_view text, char* out, ScanBudget* budget = nullptr);

// Writes the value of the parameter `name` (its "=" included, e.g.
// "filename=") into out, which must hold text.size() + 1 bytes; an empty
// text when there is none. Returns the value's length.
size_t ParameterValue(std::string_view text, std::string_view name, char* out);

}  // namespace korv::mime
