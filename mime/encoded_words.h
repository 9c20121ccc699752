// Encoded words of mail headers ("=?" charset "?" encoding "?" text "?=").
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korv::mime {

// The character set the encoded words of a text named.
enum CharsetCode : int32_t {
  kCharsetNone = 0,
  kCharsetLatin1 = 1,  // ISO-8859-1 (also ISO-8859-15: names are matched as substrings)
  kCharsetUtf8 = 2,
};

// Replaces every encoded word of text by its decoded bytes, left in the
// character set the word names; everything else is copied unchanged. out
// must hold text.size() + 1 bytes: the output is never longer than the
// input. The output is NUL-terminated and ends at the first NUL byte that a
// word decodes to; *outLength (when given) receives its length. Returns the
// CharsetCode of the last word whose character set was recognised.
CharsetCode DecodeEncodedWords(std::string_view text, char* out, size_t* outLength = nullptr);

// One piece of a header text read by RFC 2047: plain text, or the decoded
// bytes of a run of adjacent encoded words of one character set (joined
// before they are read, so a character split between two words is whole).
struct HeaderTextPiece {
  std::string bytes;
  std::string charset;  // the words' charset label, its "*language" cut; "" for plain text
  bool encoded = false;
};

// RFC 2047 in full, as mailers write names and subjects: "B" or "b" words
// are base64, "Q" or "q" words quoted-printable with "_" for a blank and
// hex digits in either case; the blanks and line ends between two adjacent
// encoded words are dropped (they are folding, not text); a word that is
// not well formed stays as it is. The text ends at the first NUL byte a
// word decodes to (or the text holds); the pieces are never longer than
// the text.
std::vector<HeaderTextPiece> ReadHeaderWords(std::string_view text);

// A header text as the Windows-1252 application shows it: each encoded
// word's bytes converted from its charset (platform/charsets.h: UTF-8 and
// ISO-8859-15 converted, ISO-8859-1, Windows-1252, US-ASCII and the sets
// without a table left as they are), plain text unchanged.
std::string HeaderTextToWindows(std::string_view text);

// True when the bytes are well-formed UTF-8: no stray continuation bytes,
// no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const uint8_t* text, size_t length);

}  // namespace korv::mime
