// SHA-1 (FIPS 180-4), fed incrementally through a small context record.
#pragma once
#include <cstdint>

namespace korv {

struct Sha1Context {
  uint32_t totalLow;   // bytes fed so far, modulo 2^32
  uint32_t totalHigh;  // carries of totalLow
  uint32_t state[5];   // chaining value
  uint8_t block[64];   // totalLow % 64 bytes valid
};

void Sha1Init(Sha1Context* context);
void Sha1Update(Sha1Context* context, const void* data, uint32_t length);
void Sha1Final(Sha1Context* context, uint8_t digest[20]);
void Sha1Transform(Sha1Context* context, const uint8_t block[64]);

// Convenience: digest of one buffer.
void Sha1(const void* data, uint32_t length, uint8_t digest[20]);

// The digest of one buffer as 40 upper-case hexadecimal digits at `out`;
// no terminator.
inline constexpr uint32_t kSha1HexDigits = 40;
void Sha1Hex(const void* data, uint32_t length, char out[kSha1HexDigits]);

}  // namespace korv
