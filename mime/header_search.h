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

// Room ExtractBoundary needs: "--", up to 248 value bytes and a NUL.
inline constexpr size_t kDelimiterBufferBytes = 251;

// First occurrence of needle at or after start, ASCII letters compared
// without regard to case. An empty needle matches at start (if start is
// not beyond the end).
int64_t FindNoCase(std::string_view needle, std::string_view text, int64_t start);

// As FindNoCase, but a match that begins after the first blank line at or
// after start (LF LF, or else CR LF CR LF) counts as not found.
int64_t FindInHeader(std::string_view needle, std::string_view text, int64_t start);

// First byte after the first blank line: CR LF CR LF, else CR CR, else LF LF.
int64_t HeaderEnd(std::string_view text);

// Writes "--" + the boundary value of the header block into out (at least
// kDelimiterBufferBytes). Returns the position of the byte that ended the
// value (always > 0), or 0 when there is no boundary in the header block or
// its value does not end before the end of text (out is then empty).
int64_t ExtractBoundary(std::string_view text, char* out);

// Writes the value of the parameter `name` (its "=" included, e.g.
// "filename=") into out, which must hold text.size() + 1 bytes; an empty
// text when there is none. Returns the value's length.
size_t ParameterValue(std::string_view text, std::string_view name, char* out);

}  // namespace korv::mime
