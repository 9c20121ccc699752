// CRC-32 folding on the carry-less multiply (PCLMULQDQ), for long inputs of
// Platform::ComputeCrc32. Compiled for those instructions through function
// target attributes, so the rest of the library keeps the baseline set.
#include "keys/crc32_fold.h"
#include "keys/fast_kernels.h"
#include "platform/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)

namespace korv::fast {
namespace {

using crc::Fold;

KORV_CLMUL_TARGET inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

// Folding of the reflected CRC-32 (polynomial 0xEDB88320): four 128-bit
// lanes are carried 512 bits forward per step with the constants
// x^(512+32) mod P and x^(512-32) mod P (bit-reflected, shifted by one), then
// folded into one lane with the 128-bit pair, which crc::FinishFold ends.
KORV_CLMUL_TARGET uint32_t CrcFold(uint32_t crc, const uint8_t* data, uint32_t count, const uint32_t table[256]) {
  cpu::CountFastCall(cpu::Kernel::kCrc32Fold);
  const __m128i k512 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
  const __m128i k128 = crc::Forward128();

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
  return crc::FinishFold(x, data, count, table);
}

}  // namespace korv::fast

#else

namespace korv::fast {
uint32_t CrcFold(uint32_t crc, const uint8_t* data, uint32_t count, const uint32_t table[256]) {
  return crc::Bytes(crc, data, count, table);
}
}  // namespace korv::fast

#endif
