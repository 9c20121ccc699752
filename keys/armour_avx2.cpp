// The armour's coders on 32-byte AVX2 registers, for TextArmour: the same
// steps as the SSSE3 coders (keys/armour_ssse3.cpp), two 16-byte lanes at a
// time, and an encoder that writes whole 60-character lines with their line
// ends. Compiled for AVX2 through function target attributes, so the rest of
// the library keeps the baseline instruction set.
#include <cstring>

#include "keys/armour_pack_table.h"
#include "keys/fast_kernels.h"
#include "platform/base64_nibble_classes.h"
#include "platform/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define KORV_AVX2 __attribute__((target("avx2")))

namespace korv::fast {

namespace {

// Eight groups of three bytes -> 32 characters. Lane 0 takes the bytes at
// in, lane 1 those at in + 12; each reads 16 bytes of which it uses 12.
// *groups: the eight group values, one per 32-bit word (top byte 0), whose
// bytes XOR to the XOR of the 24 data bytes.
KORV_AVX2 inline __m256i EncodeEight(const uint8_t* in, __m256i* groups) {
  const __m256i gather = _mm256_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128,  //
                                          2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128);
  const __m256i offsets = _mm256_setr_epi8(48, 55, 61, -19, -16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                           48, 55, 61, -19, -16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  static_assert('0' == 48 && 'A' == 10 + 55 && 'a' == 36 + 61 && '+' == 62 - 19 && '/' == 63 - 16);
  const __m256i bytes = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12)), 1);
  // Each 32-bit word holds one group value b0 << 16 | b1 << 8 | b2; byte k
  // of the word becomes bits 6k..6k+5 of it (lowest six bits first).
  const __m256i v = _mm256_shuffle_epi8(bytes, gather);
  __m256i s = _mm256_and_si256(v, _mm256_set1_epi32(0x3F));
  s = _mm256_or_si256(s, _mm256_and_si256(_mm256_slli_epi32(v, 2), _mm256_set1_epi32(0x3F00)));
  s = _mm256_or_si256(s, _mm256_and_si256(_mm256_slli_epi32(v, 4), _mm256_set1_epi32(0x3F0000)));
  s = _mm256_or_si256(s, _mm256_and_si256(_mm256_slli_epi32(v, 6), _mm256_set1_epi32(0x3F000000)));
  *groups = v;
  // Symbol to character: plus the offset of its range. The range number:
  // 0 for 0..9, 1 for 10..35, 2 for 36..61, 3 for 62, 4 for 63, from
  // (s - 61 saturated at 0) plus one for each of the bounds 9 and 35 that s
  // exceeds.
  __m256i cls = _mm256_subs_epu8(s, _mm256_set1_epi8(61));
  cls = _mm256_sub_epi8(cls, _mm256_cmpgt_epi8(s, _mm256_set1_epi8(9)));
  cls = _mm256_sub_epi8(cls, _mm256_cmpgt_epi8(s, _mm256_set1_epi8(35)));
  return _mm256_add_epi8(s, _mm256_shuffle_epi8(offsets, cls));
}

// The XOR of the bytes of a register, folded to one byte.
KORV_AVX2 inline uint8_t FoldBytes(__m256i x) {
  __m128i h = _mm_xor_si128(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
  h = _mm_xor_si128(h, _mm_srli_si128(h, 8));
  h = _mm_xor_si128(h, _mm_srli_si128(h, 4));
  uint32_t w = uint32_t(_mm_cvtsi128_si32(h));  // 32-bit builds have no 64-bit move
  w ^= w >> 16;
  w ^= w >> 8;
  return uint8_t(w);
}

// The eight bytes of `half` (a 16-byte lane) picked by the 8-bit mask,
// stored at out; returns how many.
KORV_AVX2 inline uint32_t PackEight(__m128i lane, unsigned mask, unsigned shift, uint8_t* out) {
  const __m128i index = _mm_add_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kArmourPack.index[mask])),
                                     _mm_set1_epi8(char(shift)));
  // Unused entries (0x80 + shift) keep their high bit and give 0.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(lane, index));
  return kArmourPack.count[mask];
}

}  // namespace

KORV_AVX2 uint8_t ArmourEncodeUnitsWide(const uint8_t* in, uint32_t units, uint8_t* out) {
  cpu::CountFastCall(cpu::Kernel::kArmourWide);
  __m256i check = _mm256_setzero_si256();
  for (uint32_t u = 0; u < units; ++u, in += 24, out += 32) {
    __m256i groups;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), EncodeEight(in, &groups));
    check = _mm256_xor_si256(check, groups);
  }
  return FoldBytes(check);
}

KORV_AVX2 uint8_t ArmourEncodeLines(const uint8_t* in, uint32_t lines, const char* lineEnd,
                                    uint32_t lineEndLength, uint8_t* out) {
  cpu::CountFastCall(cpu::Kernel::kArmourWide);
  // The sixteenth group of a line belongs to the next one: not in the check.
  const __m256i fifteen = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, -1, 0);
  __m256i check = _mm256_setzero_si256();
  // The line end as one 4-byte store (its bytes past lineEndLength are
  // written over by the line).
  uint8_t endBytes[4] = {0, 0, 0, 0};
  std::memcpy(endBytes, lineEnd, lineEndLength);
  uint32_t endWord;
  std::memcpy(&endWord, endBytes, 4);
  for (uint32_t l = 0; l < lines; ++l, in += 45) {
    std::memcpy(out, &endWord, 4);
    out += lineEndLength;
    // Sixteen groups written, fifteen kept: the 61st to 64th characters are
    // overwritten by what follows the line.
    __m256i first, second;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), EncodeEight(in, &first));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), EncodeEight(in + 24, &second));
    check = _mm256_xor_si256(check, _mm256_xor_si256(first, _mm256_and_si256(second, fifteen)));
    out += 60;
  }
  return FoldBytes(check);
}

namespace {

// What each character's symbol value differs from it by, by its high
// nibble; one less for "/", whose nibble it shares with "+".
constexpr int8_t kRoll[16] = {0, 16, 19, -48, -55, -55, -61, -61, 0, 0, 0, 0, 0, 0, 0, 0};

struct Classified {
  __m256i value;  // symbol values where valid
  uint32_t valid;  // one bit per alphabet character
};

KORV_AVX2 inline Classified Classify(const uint8_t* in) {
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(c, 4), nibble);
  const __m256i highClass = _mm256_shuffle_epi8(
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base64::kHighClass))), high);
  const __m256i lowNot = _mm256_shuffle_epi8(
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base64::kLowNot))),
      _mm256_and_si256(c, nibble));
  const __m256i bad = _mm256_and_si256(highClass, lowNot);
  const __m256i roll = _mm256_shuffle_epi8(
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoll))),
      _mm256_add_epi8(high, _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'))));
  return {_mm256_add_epi8(c, roll),
          uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bad, _mm256_setzero_si256())))};
}

}  // namespace

KORV_AVX2 uint32_t ArmourCollectBlocksWide(const uint8_t* in, uint32_t blocks, uint8_t* out) {
  cpu::CountFastCall(cpu::Kernel::kArmourWide);
  uint8_t* const start = out;
  const uint8_t* const end = in + 32 * size_t(blocks);
  for (; in < end; in += 32) {
    const Classified k = Classify(in);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), k.value);
    if (k.valid == 0xFFFFFFFFu) {
      out += 32;
      continue;
    }
    // One run of other bytes (a line end) at `at`: the characters after it
    // are classified again from where they start and stored over the run.
    // The second load stays inside the blocks given.
    const uint32_t others = ~k.valid;
    const uint32_t at = uint32_t(__builtin_ctz(others));
    const uint32_t run = others >> at;
    if ((run & (run + 1)) == 0 && in + 64 <= end) {
      const uint32_t length = uint32_t(__builtin_popcount(run));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), Classify(in + at + length).value);
      out += 32 - length;
      continue;
    }
    // Anything else: each quarter left-packed. Each store of eight bytes
    // ends inside the block already read (out never passes in), so packing
    // in place is safe.
    const __m128i lo = _mm256_castsi256_si128(k.value);
    const __m128i hi = _mm256_extracti128_si256(k.value, 1);
    out += PackEight(lo, k.valid & 0xFF, 0, out);
    out += PackEight(lo, (k.valid >> 8) & 0xFF, 8, out);
    out += PackEight(hi, (k.valid >> 16) & 0xFF, 0, out);
    out += PackEight(hi, k.valid >> 24, 8, out);
  }
  return uint32_t(out - start);
}

__attribute__((target("avx2,popcnt"))) uint64_t ArmourCountBlocksWide(const uint8_t* in, uint32_t blocks) {
  cpu::CountFastCall(cpu::Kernel::kArmourWide);
  uint64_t count = 0;
  for (uint32_t b = 0; b < blocks; ++b, in += 32) count += uint32_t(__builtin_popcount(Classify(in).valid));
  return count;
}

KORV_AVX2 uint8_t ArmourDecodeUnitsWide(const uint8_t* symbols, uint32_t units, uint8_t* out) {
  cpu::CountFastCall(cpu::Kernel::kArmourWide);
  // Per group s0 + 64 s1 and s2 + 64 s3, then v = (s0 + 64 s1) + 4096 (s2 + 64 s3).
  const __m256i pairs = _mm256_set1_epi16(0x4001);      // bytes 1, 64
  const __m256i quads = _mm256_set1_epi32(0x10000001);  // words 1, 4096
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -128, -128, -128, -128,  //
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -128, -128, -128, -128);
  const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  __m256i check = _mm256_setzero_si256();
  for (uint32_t u = 0; u < units; ++u, symbols += 32, out += 24) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(symbols));
    const __m256i v = _mm256_madd_epi16(_mm256_maddubs_epi16(s, pairs), quads);
    check = _mm256_xor_si256(check, v);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, order), together);
    // Exactly 24 bytes: 16, then 8.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
  }
  return FoldBytes(check);
}

}  // namespace korv::fast

#else

// Never selected off x86 (cpu::Use says no).
namespace korv::fast {
uint8_t ArmourEncodeUnitsWide(const uint8_t*, uint32_t, uint8_t*) { return 0; }
uint8_t ArmourEncodeLines(const uint8_t*, uint32_t, const char*, uint32_t, uint8_t*) { return 0; }
uint32_t ArmourCollectBlocksWide(const uint8_t*, uint32_t, uint8_t*) { return 0; }
uint64_t ArmourCountBlocksWide(const uint8_t*, uint32_t) { return 0; }
uint8_t ArmourDecodeUnitsWide(const uint8_t*, uint32_t, uint8_t*) { return 0; }
}  // namespace korv::fast

#endif
