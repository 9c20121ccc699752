// Feature detection for the key store's fast paths, and the x86 kernels.
#include "keys/fast_paths.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#define KORV_X86 1
#include <immintrin.h>
#endif

namespace korv::fast {

namespace {

std::atomic<bool> forcedPortable{false};

#ifdef KORV_X86
bool Detect(const char* feature) {
  __builtin_cpu_init();
  if (feature[0] == 'p') return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace

bool CrcFolding() {
#ifdef KORV_X86
  static const bool has = Detect("pclmul");
  return has && !forcedPortable.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

bool WideXor() {
#ifdef KORV_X86
  static const bool has = Detect("avx2");
  return has && !forcedPortable.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

void ForcePortable(bool portable) { forcedPortable.store(portable, std::memory_order_relaxed); }

#ifdef KORV_X86

// Folding of the reflected CRC-32 (polynomial 0xEDB88320): four 128-bit
// lanes are carried 512 bits forward per step with the constants
// x^(512+32) mod P and x^(512-32) mod P (bit-reflected, shifted by one), then
// folded into one lane with the 128-bit pair. The last lane is not reduced
// here: its 16 bytes go through the table with a zero register, which gives
// the same register value as feeding the original bytes.
// x carried forward by the distance of k, XORed onto next.
__attribute__((target("pclmul,sse4.1"))) static inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

__attribute__((target("pclmul,sse4.1"))) uint32_t CrcFold(uint32_t crc, const uint8_t* data, uint32_t count,
                                                          const uint32_t table[256]) {
  const __m128i k512 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
  const __m128i k128 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);

  __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48));
  x0 = _mm_xor_si128(x0, _mm_cvtsi32_si128(static_cast<int>(crc)));
  data += 64;
  count -= 64;

  while (count >= 64) {
    x0 = fold(x0, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
    x1 = fold(x1, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)));
    x2 = fold(x2, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)));
    x3 = fold(x3, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)));
    data += 64;
    count -= 64;
  }
  __m128i x = fold(x0, k128, x1);
  x = fold(x, k128, x2);
  x = fold(x, k128, x3);
  while (count >= 16) {
    x = fold(x, k128, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
    data += 16;
    count -= 16;
  }

  alignas(16) uint8_t lane[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), x);
  uint32_t c = 0;
  for (uint8_t b : lane) c = (c >> 8) ^ table[(c ^ b) & 0xFF];
  return c;
}

__attribute__((target("avx2"))) void XorAvx2(uint8_t* out, const uint8_t* in, uint32_t count) {
  uint32_t i = 0;
  for (; i + 128 <= count; i += 128) {
    for (int k = 0; k < 4; ++k) {
      auto* o = reinterpret_cast<__m256i*>(out + i + 32 * k);
      const auto* s = reinterpret_cast<const __m256i*>(in + i + 32 * k);
      _mm256_storeu_si256(o, _mm256_xor_si256(_mm256_loadu_si256(o), _mm256_loadu_si256(s)));
    }
  }
  for (; i + 32 <= count; i += 32) {
    auto* o = reinterpret_cast<__m256i*>(out + i);
    const auto* s = reinterpret_cast<const __m256i*>(in + i);
    _mm256_storeu_si256(o, _mm256_xor_si256(_mm256_loadu_si256(o), _mm256_loadu_si256(s)));
  }
  for (; i < count; ++i) out[i] ^= in[i];
}

#else

uint32_t CrcFold(uint32_t crc, const uint8_t*, uint32_t, const uint32_t*) { return crc; }
void XorAvx2(uint8_t*, const uint8_t*, uint32_t) {}

#endif

}  // namespace korv::fast
