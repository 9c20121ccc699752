// Base64 (streaming decoder and encoder) and quoted-printable decoding of
// mail bodies and encoded words. None of these routines allocates: the
// caller provides every output buffer, and none writes past the room it is
// given.
#pragma once
#include <cstddef>
#include <cstdint>

namespace korv::mime {

// State of one base64 stream, owned by the caller and passed to every call
// for that stream. A fresh state has every field 0.
struct Base64DecodeState {
  int16_t position = 0;      // place of the next alphabet character in its group of four
  int32_t invalidTotal = 0;  // invalid characters over all calls of the stream
  int32_t pendingPad = 0;    // "=" met since the last alphabet character
  uint8_t partial = 0;       // high bits of the next output byte, already collected
};

// Result of Base64Decode when the output room ran out.
inline constexpr int32_t kBase64OutputFull = 1;

// Encodes `length` bytes; *outLength (when given) receives the encoded
// length even when the call fails. Returns 0, or -2 when `capacity` is too
// small (nothing is written then). A NUL follows the text only when there
// is room for it.
int32_t Base64Encode(const uint8_t* data, size_t length, char* out, size_t capacity, size_t* outLength);

// Decodes `length` characters, continuing `state`. *capacity: room in `out`
// on entry, bytes written by this call on a successful return. A call with
// length 0 finishes the stream (its invalid count then tells whether the
// padding was complete). Returns 0, or kBase64OutputFull, in which case
// state, *capacity and *invalidCount are as they were on entry.
int32_t Base64Decode(const char* text, size_t length, uint8_t* out, size_t* capacity, Base64DecodeState* state,
                     int32_t* invalidCount);

// Decodes `length` characters into out, which must hold length + 1 bytes
// (the output is never longer than the input), and appends a NUL.
void QuotedPrintableDecode(const char* text, size_t length, uint8_t* out, size_t* outLength);

// Quoted-printable as mailers write it (RFC 2045): "=" and two hex digits
// (either case) give a byte; "=" before a line end (CR LF, LF or CR) or at
// the very end is a soft line break; any other "=" stays as it is. out must
// hold length + 1 bytes; a NUL is appended.
void QuotedPrintableDecodeMail(const char* text, size_t length, uint8_t* out, size_t* outLength);

// True when every "=" of text starts a soft line break or a hex pair, as in
// a quoted-printable text (and unlike "TSH=1.2").
bool CouldBeQuotedPrintable(const char* text, size_t length);

// True when text is base64 and nothing else: alphabet characters, blanks
// and line ends, padding only at the end, whole groups of four, at least one.
bool IsWholeBase64(const char* text, size_t length);

// The byte that "=" followed by these two characters stands for. Only
// upper-case hexadecimal letters are recognised: peers rely on =e9 giving 0x59.
uint8_t HexPairValue(char first, char second);

}  // namespace korv::mime
