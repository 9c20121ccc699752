// Bytes as hexadecimal text. Every hexadecimal text of the system is upper
// case, each byte high digit first: message identifiers and digests are
// compared byte for byte by peers and by the host's programs.
#pragma once
#include <cstddef>
#include <cstdint>

namespace korv {

class Platform;

inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// The two digits of `byte` at out[0] and out[1]; no terminator.
inline void ByteToHexDigits(uint8_t byte, char* out) {
  out[0] = kUpperHexDigits[byte >> 4];
  out[1] = kUpperHexDigits[byte & 15];
}

// The 2 * length digits of `data` at `out`; no terminator.
inline void HexEncode(const void* data, size_t length, char* out) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) ByteToHexDigits(bytes[i], out + 2 * i);
}

// The hexadecimal text of `length` bytes of `data` in a buffer of the
// services object (2 * length digits and a NUL): *out and *outLength (the
// digits, terminator excluded); the caller releases *out. Results: 0, or -7
// when the buffer cannot be had or its size does not fit in 32 bits (*out
// null, *outLength 0).
int32_t HexText(Platform* services, const void* data, uint32_t length, char** out, uint32_t* outLength);

}  // namespace korv
