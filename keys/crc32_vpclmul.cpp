// CRC-32 folding on the 256-bit carry-less multiply (VPCLMULQDQ on AVX2
// registers), for long inputs of Platform::ComputeCrc32: two 128-bit lanes
// per instruction, eight lanes in flight. Compiled for those instructions
// through function target attributes, so the rest of the library keeps the
// baseline set.
#include "keys/crc32_fold.h"
#include "keys/fast_kernels.h"
#include "platform/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)

#define KORV_VPCLMUL_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))

namespace korv::fast {
namespace {

KORV_VPCLMUL_TARGET inline __m256i Fold(__m256i x, __m256i k, __m256i next) {
  const __m256i lo = _mm256_clmulepi64_epi128(x, k, 0x00);
  const __m256i hi = _mm256_clmulepi64_epi128(x, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(lo, hi), next);
}

KORV_VPCLMUL_TARGET inline __m256i Load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

}  // namespace

// As CrcFold (keys/crc32_pclmul.cpp), with eight 128-bit lanes carried 1024
// bits forward per step (constants x^(1024+32) mod P and x^(1024-32) mod P,
// bit-reflected, shifted by one), then folded one into the next in order
// with the 128-bit pair, which crc::FinishFold ends.
KORV_VPCLMUL_TARGET uint32_t CrcFoldWide(uint32_t crc, const uint8_t* data, uint32_t count,
                                         const uint32_t table[256]) {
  cpu::CountFastCall(cpu::Kernel::kCrc32Wide);
  const __m256i k1024 = _mm256_set_epi64x(0x14a7fe880LL, 0x1e88ef372LL, 0x14a7fe880LL, 0x1e88ef372LL);
  const __m128i k128 = crc::Forward128();

  __m256i x0 = _mm256_xor_si256(Load(data), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m256i x1 = Load(data + 32);
  __m256i x2 = Load(data + 64);
  __m256i x3 = Load(data + 96);
  data += 128;
  count -= 128;
  while (count >= 128) {
    x0 = Fold(x0, k1024, Load(data));
    x1 = Fold(x1, k1024, Load(data + 32));
    x2 = Fold(x2, k1024, Load(data + 64));
    x3 = Fold(x3, k1024, Load(data + 96));
    data += 128;
    count -= 128;
  }
  const __m128i lanes[8] = {_mm256_castsi256_si128(x0), _mm256_extracti128_si256(x0, 1),
                            _mm256_castsi256_si128(x1), _mm256_extracti128_si256(x1, 1),
                            _mm256_castsi256_si128(x2), _mm256_extracti128_si256(x2, 1),
                            _mm256_castsi256_si128(x3), _mm256_extracti128_si256(x3, 1)};
  __m128i x = lanes[0];
  for (int i = 1; i < 8; ++i) x = crc::Fold(x, k128, lanes[i]);
  return crc::FinishFold(x, data, count, table);
}

}  // namespace korv::fast

#else

namespace korv::fast {
uint32_t CrcFoldWide(uint32_t crc, const uint8_t* data, uint32_t count, const uint32_t table[256]) {
  return crc::Bytes(crc, data, count, table);
}
}  // namespace korv::fast

#endif
