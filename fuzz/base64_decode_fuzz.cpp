// Base64Decode (and QuotedPrintableDecode) on arbitrary texts. Input: one
// byte that sets the piece size of a streaming decoding, then the text.
//  - one call and the same text in pieces decode to the same bytes with the
//    same invalid count and the same finishing count;
//  - with one byte less room than it needs, a call reports a full output
//    and leaves state, capacity and count as they were;
//  - encoding the text's bytes and decoding them gives them back;
//  - quoted-printable output fits in length + 1 bytes, NUL after it.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "mime/transfer_decoding.h"

namespace {

using korv::mime::Base64Decode;
using korv::mime::Base64DecodeState;

int32_t Finish(Base64DecodeState* state) {
  size_t none = 0;
  int32_t invalid = 0;
  if (Base64Decode(nullptr, 0, nullptr, &none, state, &invalid) != 0 || none != 0) __builtin_trap();
  return invalid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  const size_t piece = 1 + data[0] % 16;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;

  // One call, into exactly the room four characters in three bytes need.
  const size_t room = length / 4 * 3 + 3;
  std::vector<uint8_t> whole(room);
  Base64DecodeState one;
  size_t n = room;
  int32_t invalid = 0;
  if (Base64Decode(text, length, whole.data(), &n, &one, &invalid) != 0) __builtin_trap();
  if (n > room || one.invalidTotal != invalid) __builtin_trap();
  const int32_t finish = Finish(&one);

  // In pieces.
  Base64DecodeState streamed;
  std::vector<uint8_t> got;
  int32_t invalidSum = 0;
  for (size_t at = 0; at < length; at += piece) {
    const size_t take = length - at < piece ? length - at : piece;
    uint8_t chunk[16];
    size_t c = sizeof chunk;
    int32_t inv = 0;
    if (Base64Decode(text + at, take, chunk, &c, &streamed, &inv) != 0) __builtin_trap();
    got.insert(got.end(), chunk, chunk + c);
    invalidSum += inv;
  }
  if (got.size() != n || (n != 0 && std::memcmp(got.data(), whole.data(), n) != 0)) __builtin_trap();
  if (invalidSum != invalid || Finish(&streamed) != finish) __builtin_trap();

  // One byte short of the room needed: full, nothing changed.
  if (n > 0) {
    auto tight = std::make_unique<uint8_t[]>(n - 1 + 1);
    Base64DecodeState state;
    state.invalidTotal = 7;
    size_t c = n - 1;
    int32_t inv = -5;
    if (Base64Decode(text, length, tight.get(), &c, &state, &inv) != korv::mime::kBase64OutputFull) __builtin_trap();
    if (c != n - 1 || inv != -5 || state.position != 0 || state.invalidTotal != 7 || state.pendingPad != 0 ||
        state.partial != 0)
      __builtin_trap();
  }

  // Round trip of the raw bytes.
  const size_t encodedLength = (length + 2) / 3 * 4;
  auto encoded = std::make_unique<char[]>(encodedLength + 1);
  size_t e = 0;
  if (korv::mime::Base64Encode(data + 1, length, encoded.get(), encodedLength, &e) != 0 || e != encodedLength)
    __builtin_trap();
  std::vector<uint8_t> back(length + 1);
  Base64DecodeState rt;
  size_t b = back.size();
  int32_t rtInvalid = 0;
  if (Base64Decode(encoded.get(), e, back.data(), &b, &rt, &rtInvalid) != 0 || rtInvalid != 0 || b != length ||
      (length != 0 && std::memcmp(back.data(), data + 1, length) != 0) || Finish(&rt) != 0)
    __builtin_trap();

  // Quoted-printable into exactly length + 1 bytes.
  auto qp = std::make_unique<uint8_t[]>(length + 1);
  size_t q = 0;
  korv::mime::QuotedPrintableDecode(text, length, qp.get(), &q);
  if (q > length || qp[q] != 0) __builtin_trap();
  return 0;
}
