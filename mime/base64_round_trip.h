// The host's check of the base64 coders: a text encoded and decoded again.
#pragma once
#include <cstddef>
#include <cstdint>

namespace korv {
class Platform;
}

namespace korv::mime {

// Working room of the round trip: input, encoding and decoding each take a
// buffer of this size from the services object.
inline constexpr uint32_t kRoundTripBufferBytes = 500;
// The longest text whose encoding (4 characters per 3 bytes) fits the room.
inline constexpr size_t kRoundTripMaxInput = kRoundTripBufferBytes / 4 * 3;

// Encodes `length` bytes of `text` and decodes the encoding with a fresh
// state. On 0 (or Base64Decode's kBase64OutputFull) *out holds the decoded
// bytes, *outLength of them, with the sixth byte set to 0: callers check
// that a host string keeps a NUL byte inside it. The caller releases *out
// through the services object. Results: 0, -2 (text longer than
// kRoundTripMaxInput) and -7, with *out null.
int32_t Base64RoundTrip(Platform* services, const char* text, size_t length, uint8_t** out, uint32_t* outLength);

}  // namespace korv::mime
