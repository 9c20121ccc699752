// The armour's three coders on SSSE3 byte shuffles, sixteen characters per
// step, for TextArmour. Compiled for SSSE3 through function target
// attributes, so the rest of the library keeps the baseline instruction set.
#include "keys/armour_pack_table.h"
#include "keys/fast_kernels.h"
#include "platform/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace korv::fast {

// Symbol values 0..63 -> characters "0-9", "A-Z", "a-z", "+", "/": the
// value plus an offset chosen by how many of the bounds 9, 35, 61, 62 it
// exceeds.
__attribute__((target("ssse3"))) void ArmourEncodeUnits(const uint8_t* in, uint32_t units, uint8_t* out) {
  cpu::CountFastCall(cpu::Kernel::kArmour);
  // Group g's bytes b0 b1 b2 as the little-endian word b0 << 16 | b1 << 8 | b2.
  const __m128i gather = _mm_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128);
  const __m128i offsets = _mm_setr_epi8(48, 55, 61, -19, -16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i low6 = _mm_set1_epi32(0x3F), second = _mm_set1_epi32(0x3F00);
  const __m128i third = _mm_set1_epi32(0x3F0000), fourth = _mm_set1_epi32(0x3F000000);
  for (uint32_t u = 0; u < units; ++u, in += 12, out += 16) {
    const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), gather);
    // Byte k of each word := bits 6k..6k+5 of the group value.
    __m128i s = _mm_and_si128(v, low6);
    s = _mm_or_si128(s, _mm_and_si128(_mm_slli_epi32(v, 2), second));
    s = _mm_or_si128(s, _mm_and_si128(_mm_slli_epi32(v, 4), third));
    s = _mm_or_si128(s, _mm_and_si128(_mm_slli_epi32(v, 6), fourth));
    __m128i cls = _mm_cmpgt_epi8(s, _mm_set1_epi8(9));
    cls = _mm_add_epi8(cls, _mm_cmpgt_epi8(s, _mm_set1_epi8(35)));
    cls = _mm_add_epi8(cls, _mm_cmpgt_epi8(s, _mm_set1_epi8(61)));
    cls = _mm_add_epi8(cls, _mm_cmpgt_epi8(s, _mm_set1_epi8(62)));
    cls = _mm_sub_epi8(_mm_setzero_si128(), cls);
    const __m128i chars = _mm_add_epi8(s, _mm_shuffle_epi8(offsets, cls));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chars);
  }
}

// A byte c is in [lo, lo + span] when the wrapped difference c - lo is no
// larger than span (unsigned).
__attribute__((target("ssse3"))) static inline __m128i InRange(__m128i c, char lo, char span) {
  const __m128i d = _mm_sub_epi8(c, _mm_set1_epi8(lo));
  return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(span)), d);
}

__attribute__((target("ssse3"))) uint32_t ArmourCollectBlocks(const uint8_t* in, uint32_t blocks, uint8_t* out) {
  cpu::CountFastCall(cpu::Kernel::kArmour);
  uint8_t* const start = out;
  for (uint32_t b = 0; b < blocks; ++b, in += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i digit = InRange(c, '0', 9);
    const __m128i upper = InRange(c, 'A', 25);
    const __m128i lower = InRange(c, 'a', 25);
    const __m128i plus = _mm_cmpeq_epi8(c, _mm_set1_epi8('+'));
    const __m128i slash = _mm_cmpeq_epi8(c, _mm_set1_epi8('/'));
    // value = c - 48, c - 55, c - 61, c + 19 or c + 16 (wrapping bytes).
    __m128i offset = _mm_and_si128(digit, _mm_set1_epi8(char(-48)));
    offset = _mm_or_si128(offset, _mm_and_si128(upper, _mm_set1_epi8(char(-55))));
    offset = _mm_or_si128(offset, _mm_and_si128(lower, _mm_set1_epi8(char(-61))));
    offset = _mm_or_si128(offset, _mm_and_si128(plus, _mm_set1_epi8(19)));
    offset = _mm_or_si128(offset, _mm_and_si128(slash, _mm_set1_epi8(16)));
    const __m128i value = _mm_add_epi8(c, offset);
    const __m128i valid =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(digit, upper), _mm_or_si128(lower, plus)), slash);
    const unsigned mask = unsigned(_mm_movemask_epi8(valid));
    if (mask == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), value);
      out += 16;
      continue;
    }
    // Left-pack each half. The stores never pass the block being read
    // (out <= in), so packing in place is safe.
    const unsigned lo = mask & 0xFF, hi = mask >> 8;
    const __m128i loPacked =
        _mm_shuffle_epi8(value, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kArmourPack.index[lo])));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), loPacked);
    out += kArmourPack.count[lo];
    const __m128i hiIndex =
        _mm_add_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kArmourPack.index[hi])), _mm_set1_epi8(8));
    // Unused entries (0x80 + 8 = 0x88) keep their high bit and give 0.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(value, hiIndex));
    out += kArmourPack.count[hi];
  }
  return uint32_t(out - start);
}

__attribute__((target("ssse3"))) void ArmourDecodeUnits(const uint8_t* symbols, uint32_t units, uint8_t* out) {
  cpu::CountFastCall(cpu::Kernel::kArmour);
  // Per group s0 + 64 s1 and s2 + 64 s3, then v = (s0 + 64 s1) + 4096 (s2 + 64 s3).
  const __m128i pairs = _mm_set1_epi16(0x4001);  // bytes 1, 64
  const __m128i quads = _mm_set1_epi32(0x10000001);  // words 1, 4096
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -128, -128, -128, -128);
  for (uint32_t u = 0; u < units; ++u, symbols += 16, out += 12) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols));
    const __m128i v = _mm_madd_epi16(_mm_maddubs_epi16(s, pairs), quads);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(v, order));
  }
}

}  // namespace korv::fast

#else

// Never selected off x86 (cpu::Use says no).
namespace korv::fast {
void ArmourEncodeUnits(const uint8_t*, uint32_t, uint8_t*) {}
uint32_t ArmourCollectBlocks(const uint8_t*, uint32_t, uint8_t*) { return 0; }
void ArmourDecodeUnits(const uint8_t*, uint32_t, uint8_t*) {}
}  // namespace korv::fast

#endif
