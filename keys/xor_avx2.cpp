// Keystream XOR on 32-byte AVX2 registers, for XorInto. Compiled for AVX2
// through function target attributes, so the rest of the library keeps the
// baseline instruction set.
#include "keys/fast_kernels.h"
#include "platform/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace korv::fast {

// XORs one or two keystreams into out in place, with one index running through three stages:
// 128-byte blocks, single 32-byte registers, then bytes. XorInto and XorInto2 ask cpu::Use before
// coming here, since a processor without AVX2 would fault on these instructions. Other
// architectures get byte loops with the same results.
__attribute__((target("avx2"))) void XorAvx2(uint8_t* out, const uint8_t* in, uint32_t count) {
  cpu::CountFastCall(cpu::Kernel::kXorWide);
  uint32_t i = 0;
  for (; i + 128 <= count; i += 128) {
    for (int k = 0; k < 4; ++k) {
      auto* o = reinterpret_cast<__m256i*>(out + i + 32 * k);
      const auto* s = reinterpret_cast<const __m256i*>(in + i + 32 * k);
      // The unaligned load and store forms let out and in start at any address.
      _mm256_storeu_si256(o, _mm256_xor_si256(_mm256_loadu_si256(o), _mm256_loadu_si256(s)));
    }
  }
  // At most three passes: a count of 200 leaves 72 bytes after the block loop, two passes bring i
  // to 192, and the byte loop does the last 8.
  for (; i + 32 <= count; i += 32) {
    auto* o = reinterpret_cast<__m256i*>(out + i);
    const auto* s = reinterpret_cast<const __m256i*>(in + i);
    _mm256_storeu_si256(o, _mm256_xor_si256(_mm256_loadu_si256(o), _mm256_loadu_si256(s)));
  }
  for (; i < count; ++i) out[i] ^= in[i];
}

// Joins a and b before applying them, so out is loaded and stored once per step where two XorAvx2
// calls would do it twice.
__attribute__((target("avx2"))) void Xor2Avx2(uint8_t* out, const uint8_t* a, const uint8_t* b, uint32_t count) {
  cpu::CountFastCall(cpu::Kernel::kXorWide);
  uint32_t i = 0;
  for (; i + 128 <= count; i += 128) {
    for (int k = 0; k < 4; ++k) {
      auto* o = reinterpret_cast<__m256i*>(out + i + 32 * k);
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i + 32 * k));
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + 32 * k));
      _mm256_storeu_si256(o, _mm256_xor_si256(_mm256_loadu_si256(o), _mm256_xor_si256(x, y)));
    }
  }
  for (; i + 32 <= count; i += 32) {
    auto* o = reinterpret_cast<__m256i*>(out + i);
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    _mm256_storeu_si256(o, _mm256_xor_si256(_mm256_loadu_si256(o), _mm256_xor_si256(x, y)));
  }
  for (; i < count; ++i) out[i] ^= a[i] ^ b[i];
}

}  // namespace korv::fast

#else

namespace korv::fast {
// Keeps the name defined for callers that link against it on other architectures.
void XorAvx2(uint8_t* out, const uint8_t* in, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) out[i] ^= in[i];
}
void Xor2Avx2(uint8_t* out, const uint8_t* a, const uint8_t* b, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) out[i] ^= a[i] ^ b[i];
}
}  // namespace korv::fast

#endif
