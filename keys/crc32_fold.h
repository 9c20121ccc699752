// The 128-bit steps of the CRC-32 folding kernels (keys/crc32_pclmul.cpp,
// keys/crc32_vpclmul.cpp): one lane carried forward onto the next, and the
// end of a fold, where the 16-byte blocks left are folded into the last
// lane and its 16 bytes go through the table with a zero register, which
// gives the same register value as feeding the original bytes. Only those
// two files include this header; their own target attributes include
// these.
#pragma once
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define KORV_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

namespace korv::fast::crc {

// x carried forward by the distance of k, XORed onto next.
KORV_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// The constants that carry a lane 128 bits forward: x^(128+32) mod P and
// x^(128-32) mod P, bit-reflected, shifted by one.
KORV_CLMUL_TARGET inline __m128i Forward128() { return _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL); }

// The register after the lane x and the count bytes at data (a multiple
// of 16: the kernels fold whole blocks only).
KORV_CLMUL_TARGET inline uint32_t FinishFold(__m128i x, const uint8_t* data, uint32_t count,
                                             const uint32_t table[256]) {
  const __m128i k128 = Forward128();
  while (count >= 16) {
    x = Fold(x, k128, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
    data += 16;
    count -= 16;
  }
  alignas(16) uint8_t lane[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), x);
  uint32_t c = 0;
  for (uint8_t b : lane) c = (c >> 8) ^ table[(c ^ b) & 0xFF];
  return c;
}

}  // namespace korv::fast::crc

#endif

namespace korv::fast::crc {

// The table's byte at a time, where no folding kernel is built.
inline uint32_t Bytes(uint32_t crc, const uint8_t* data, uint32_t count, const uint32_t table[256]) {
  while (count--) crc = (crc >> 8) ^ table[(crc ^ *data++) & 0xFF];
  return crc;
}

}  // namespace korv::fast::crc
