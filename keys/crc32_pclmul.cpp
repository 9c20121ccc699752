// CRC-32 folding on the carry-less multiply (PCLMULQDQ), for long inputs of
// Platform::ComputeCrc32. Compiled for those instructions through function
// target attributes, so the rest of the library keeps the baseline set.
#include "keys/fast_kernels.h"
#include "platform/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define KORV_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

namespace korv::fast {
namespace {

// x carried forward by the distance of k, XORed onto next.
KORV_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

KORV_CLMUL_TARGET inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

// Folding of the reflected CRC-32 (polynomial 0xEDB88320): four 128-bit
// lanes are carried 512 bits forward per step with the constants
// x^(512+32) mod P and x^(512-32) mod P (bit-reflected, shifted by one), then
// folded into one lane with the 128-bit pair. The last lane is not reduced
// here: its 16 bytes go through the table with a zero register, which gives
// the same register value as feeding the original bytes.
KORV_CLMUL_TARGET uint32_t CrcFold(uint32_t crc, const uint8_t* data, uint32_t count, const uint32_t table[256]) {
  cpu::CountFastCall(cpu::Kernel::kCrc32Fold);
  const __m128i k512 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
  const __m128i k128 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);

  __m128i x0 = Load(data);
  __m128i x1 = Load(data + 16);
  __m128i x2 = Load(data + 32);
  __m128i x3 = Load(data + 48);
  x0 = _mm_xor_si128(x0, _mm_cvtsi32_si128(static_cast<int>(crc)));
  data += 64;
  count -= 64;

  while (count >= 64) {
    x0 = Fold(x0, k512, Load(data));
    x1 = Fold(x1, k512, Load(data + 16));
    x2 = Fold(x2, k512, Load(data + 32));
    x3 = Fold(x3, k512, Load(data + 48));
    data += 64;
    count -= 64;
  }
  __m128i x = Fold(x0, k128, x1);
  x = Fold(x, k128, x2);
  x = Fold(x, k128, x3);
  while (count >= 16) {
    x = Fold(x, k128, Load(data));
    data += 16;
    count -= 16;
  }

  alignas(16) uint8_t lane[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), x);
  uint32_t c = 0;
  for (uint8_t b : lane) c = (c >> 8) ^ table[(c ^ b) & 0xFF];
  return c;
}

}  // namespace korv::fast

#else

namespace korv::fast {
uint32_t CrcFold(uint32_t crc, const uint8_t* data, uint32_t count, const uint32_t table[256]) {
  while (count--) crc = (crc >> 8) ^ table[(crc ^ *data++) & 0xFF];
  return crc;
}
}  // namespace korv::fast

#endif
