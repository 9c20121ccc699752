// out[i] ^= in[i] for count bytes (the ranges do not overlap): AVX2 when the
// processor has it (keys/xor_avx2.cpp), else eight bytes at a time.
#pragma once
#include <cstdint>
#include <cstring>

#include "keys/fast_kernels.h"
#include "platform/cpu_features.h"

namespace korv {

inline void XorIntoPortable(uint8_t* out, const uint8_t* in, uint32_t count) {
  uint32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    uint64_t a[4], b[4];
    std::memcpy(a, out + i, 32);
    std::memcpy(b, in + i, 32);
    a[0] ^= b[0];
    a[1] ^= b[1];
    a[2] ^= b[2];
    a[3] ^= b[3];
    std::memcpy(out + i, a, 32);
  }
  for (; i < count; ++i) out[i] ^= in[i];
}

inline void XorInto(uint8_t* out, const uint8_t* in, uint32_t count) {
  if (count >= 64 && cpu::Use(cpu::Kernel::kXorWide)) {
    fast::XorAvx2(out, in, count);
    return;
  }
  XorIntoPortable(out, in, count);
}

// out[i] ^= a[i] ^ b[i]: both layers' keystreams put on in one pass.
inline void XorInto2Portable(uint8_t* out, const uint8_t* a, const uint8_t* b, uint32_t count) {
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t o, x, y;
    std::memcpy(&o, out + i, 8);
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    o ^= x ^ y;
    std::memcpy(out + i, &o, 8);
  }
  for (; i < count; ++i) out[i] ^= a[i] ^ b[i];
}

inline void XorInto2(uint8_t* out, const uint8_t* a, const uint8_t* b, uint32_t count) {
  if (count >= 64 && cpu::Use(cpu::Kernel::kXorWide)) {
    fast::Xor2Avx2(out, a, b, count);
    return;
  }
  XorInto2Portable(out, a, b, count);
}

}  // namespace korv
