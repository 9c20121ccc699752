// SHA-1 (FIPS 180-4): the context record, padding and the portable
// compression function. The engine that compresses whole blocks follows the
// processor's features (sha1_engine.h).
#include "platform/sha1.h"

#include <cstring>

#include "platform/byte_order.h"
#include "platform/cpu_features.h"
#include "platform/hex.h"
#include "platform/sha1_engine.h"

namespace korv {
namespace sha1 {
namespace {

inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The SHA extensions where the processor has them and they are allowed,
// asked per call so cpu::Force takes effect at once.
inline BlocksFunction Blocks() {
  return cpu::Use(cpu::Kernel::kSha1Rounds) ? BlocksShaExtensions : BlocksPortable;
}

}  // namespace

void BlocksPortable(uint32_t state[5], const uint8_t* data, size_t blocks) {
  uint32_t w[16];
  for (; blocks != 0; --blocks, data += 64) {
    for (int i = 0; i < 16; ++i) w[i] = load32_be(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // The schedule lives in a 16-word ring; words 16..79 take the one-bit
    // rotation of the current standard.
    auto next = [&w](int t) {
      const uint32_t x = Rol(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
      w[t & 15] = x;
      return x;
    };
    auto step = [&](uint32_t f, uint32_t k, uint32_t word) {
      const uint32_t t = Rol(a, 5) + f + e + k + word;
      e = d;
      d = c;
      c = Rol(b, 30);
      b = a;
      a = t;
    };
    int t = 0;
    for (; t < 16; ++t) step((b & c) | (~b & d), 0x5A827999u, w[t]);
    for (; t < 20; ++t) step((b & c) | (~b & d), 0x5A827999u, next(t));
    for (; t < 40; ++t) step(b ^ c ^ d, 0x6ED9EBA1u, next(t));
    for (; t < 60; ++t) step((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, next(t));
    for (; t < 80; ++t) step(b ^ c ^ d, 0xCA62C1D6u, next(t));
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

}  // namespace sha1

void Sha1Init(Sha1Context* context) {
  context->totalLow = 0;
  context->totalHigh = 0;
  context->state[0] = 0x67452301u;
  context->state[1] = 0xEFCDAB89u;
  context->state[2] = 0x98BADCFEu;
  context->state[3] = 0x10325476u;
  context->state[4] = 0xC3D2E1F0u;
}

void Sha1Transform(Sha1Context* context, const uint8_t block[64]) {
  sha1::Blocks()(context->state, block, 1);
}

void Sha1Update(Sha1Context* context, const void* data, uint32_t length) {
  if (length == 0) return;
  const auto* in = static_cast<const uint8_t*>(data);
  uint32_t used = context->totalLow & 63;
  context->totalLow += length;
  if (context->totalLow < length) ++context->totalHigh;  // 64-bit byte count

  if (used != 0) {
    const uint32_t room = 64 - used;
    if (length < room) {
      std::memcpy(context->block + used, in, length);
      return;
    }
    std::memcpy(context->block + used, in, room);
    sha1::Blocks()(context->state, context->block, 1);
    in += room;
    length -= room;
    used = 0;
  }
  // Whole blocks straight from the caller's data, all in one engine call.
  const uint32_t whole = length / 64;
  if (whole != 0) {
    sha1::Blocks()(context->state, in, whole);
    in += size_t(whole) * 64;
    length -= whole * 64;
  }
  if (length != 0) std::memcpy(context->block, in, length);
}

namespace {

// Lays out the last bytes of a message (fewer than 64), the padding (0x80,
// zeros, then the 64-bit bit count big-endian) in one zeroed area and
// compresses them: one block when the count fits after the bytes, else two.
// A whole block that comes before them (`lead`, or null) goes into the same
// area and the same engine call: on short messages the engine's loading and
// storing of the state is paid once instead of twice. The area is built with
// whole-vector stores, so the engine's loads do not wait on a mix of narrow
// stores.
void CompressTail(uint32_t state[5], const uint8_t* lead, const uint8_t* bytes, uint32_t used, uint32_t bitsHigh,
                  uint32_t bitsLow) {
  alignas(16) uint8_t area[192] = {};
  const size_t leading = lead != nullptr ? 1 : 0;
  if (lead != nullptr) std::memcpy(area, lead, 64);
  uint8_t* tail = area + 64 * leading;
  if (used != 0) std::memcpy(tail, bytes, used);  // bytes may be null when used is 0
  tail[used] = 0x80;
  const size_t blocks = used < 56 ? 1 : 2;
  store32_be(tail + blocks * 64 - 8, bitsHigh);
  store32_be(tail + blocks * 64 - 4, bitsLow);
  sha1::Blocks()(state, area, leading + blocks);
}

}  // namespace

void Sha1Final(Sha1Context* context, uint8_t digest[20]) {
  const uint32_t used = context->totalLow & 63;
  // Bit count = byte count * 8, across both words.
  const uint32_t bitsHigh = (context->totalHigh << 3) | (context->totalLow >> 29);
  const uint32_t bitsLow = context->totalLow << 3;
  CompressTail(context->state, nullptr, context->block, used, bitsHigh, bitsLow);
  for (int i = 0; i < 5; ++i) store32_be(digest + 4 * i, context->state[i]);
}

// One message whole: its full blocks straight from the caller's bytes, then
// the tail, with no context record in between.
void Sha1(const void* data, uint32_t length, uint8_t digest[20]) {
  uint32_t state[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  const auto* in = static_cast<const uint8_t*>(data);
  const uint32_t whole = length / 64;
  if (whole > 1) sha1::Blocks()(state, in, whole - 1);
  const uint8_t* lead = whole != 0 ? in + size_t(whole - 1) * 64 : nullptr;
  CompressTail(state, lead, in + size_t(whole) * 64, length & 63, length >> 29, length << 3);
  for (int i = 0; i < 5; ++i) store32_be(digest + 4 * i, state[i]);
}

void Sha1Hex(const void* data, uint32_t length, char out[kSha1HexDigits]) {
  uint8_t digest[20];
  Sha1(data, length, digest);
  HexEncode(digest, sizeof digest, out);
}

}  // namespace korv
