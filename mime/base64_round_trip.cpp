/*
 * Encodes the caller's bytes to Base64 and decodes them straight back, handing out the decoded
 * buffer, with three equally sized work buffers held by owners that cover the early returns.
 */
#include "mime/base64_round_trip.h"

#include <cstring>

#include "mime/transfer_decoding.h"
#include "platform/owned_buffer.h"
#include "platform/platform.h"
#include "platform/result_codes.h"

namespace korv::mime {

static_assert((kRoundTripMaxInput + 2) / 3 * 4 <= kRoundTripBufferBytes);
// Together the two checks pin the limit to the largest input whose padded encoding fits: one byte
// more would start another group of four characters.
static_assert((kRoundTripMaxInput + 3) / 3 * 4 > kRoundTripBufferBytes);

int32_t Base64RoundTrip(Platform* services, const char* text, size_t length, uint8_t** out, uint32_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  if (length > kRoundTripMaxInput) return kErrInputTooLong;
  OwnedBuffer<> input(services, Bytes::kPublic, static_cast<uint8_t*>(services->Allocate(kRoundTripBufferBytes)),
                      kRoundTripBufferBytes);
  OwnedBuffer<char> encoded(services, Bytes::kPublic, static_cast<char*>(services->Allocate(kRoundTripBufferBytes)),
                            kRoundTripBufferBytes);
  OwnedBuffer<> decoded(services, Bytes::kPublic, static_cast<uint8_t*>(services->Allocate(kRoundTripBufferBytes)),
                        kRoundTripBufferBytes);
  if (!input || !encoded || !decoded) return kErrNoMemory;

  std::memcpy(input.get(), text, length);
  size_t encodedLength = 0;
  const int32_t encodeResult = Base64Encode(input.get(), length, encoded.get(), kRoundTripBufferBytes, &encodedLength);
  if (encodeResult != kOk) return encodeResult;
  Base64DecodeState state;
  // Goes in as the room in the buffer, comes out as the decoded length.
  size_t decodedLength = kRoundTripBufferBytes;
  int32_t invalid = 0;
  const int32_t result = Base64Decode(encoded.get(), encodedLength, decoded.get(), &decodedLength, &state, &invalid);
  // Byte 5 is zeroed whatever the decoded length, which is reported unchanged.
  decoded.get()[5] = 0;
  *outLength = static_cast<uint32_t>(decodedLength);
  *out = decoded.release();
  // A decoding error still leaves the caller owning *out; the earlier returns leave it null.
  return result;
}

}  // namespace korv::mime
