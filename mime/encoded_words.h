// Encoded words of mail headers ("=?" charset "?" encoding "?" text "?=")
// and the UTF-8 to Windows-1252 conversion of UTF-8 mail bodies.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// RFC 2047 in full, as mailers write names: "B" or "b" words are base64,
// "Q" or "q" words quoted-printable with "_" for a blank and hex digits in
// either case; the blanks between two adjacent encoded words are dropped
// (they are folding, not text); a word that is not well formed stays as it
// is. The bytes stay in each word's character set. The output ends at the
// first NUL byte a word decodes to, and is never longer than the input.
std::string DecodeHeaderWords(std::string_view text);

// Converts the two-byte UTF-8 sequences of the accented Latin lower-case
// letters, sharp s, the degree and micro signs and the oe ligature to
// Windows-1252; other lead bytes C2, C3, C5 are dropped, everything else is
// copied. out must hold length + 1 bytes (the output is never longer);
// it is NUL-terminated. Returns the converted length.
size_t Utf8ToWindows(const uint8_t* text, size_t length, uint8_t* out);

// True when the bytes are well-formed UTF-8: no stray continuation bytes,
// no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const uint8_t* text, size_t length);

}  // namespace korv::mime
