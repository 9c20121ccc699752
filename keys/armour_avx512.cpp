// The armour's coders on 512-bit registers with byte permutes (AVX-512
// VBMI) and byte compress (VBMI2), for TextArmour: a whole 60-character
// body line per step, the group values' six-bit fields picked by one
// multishift and turned into characters by one permute through the
// alphabet; decoding looks characters up in a 128-entry permute table and
// compresses the symbols together. Compiled for those instructions through
// function target attributes, so the rest of the library keeps the baseline
// instruction set.
#include <cstring>

#include "keys/fast_kernels.h"
#include "keys/text_armour.h"
#include "platform/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "platform/avx512_target.h"

namespace korv::fast {
namespace {

struct Tables {
  alignas(64) uint8_t alphabet[64];
  alignas(64) uint8_t reverse[128];   // symbol value, or 0x80 for no alphabet character
  alignas(64) uint8_t arrange[64];    // group g's bytes b2 b1 b0 into word g (its fourth byte: none)
  alignas(64) uint8_t fields[64];     // bit offsets of the four six-bit fields of both words of a qword
  alignas(64) uint8_t pack[64];       // the three bytes of each word, high first, one after the other
};

constexpr Tables MakeTables() {
  Tables t{};
  for (int i = 0; i < 64; ++i) t.alphabet[i] = uint8_t(kArmourAlphabet[i]);
  for (int c = 0; c < 128; ++c) t.reverse[c] = 0x80;
  for (int i = 0; i < 64; ++i) t.reverse[uint8_t(kArmourAlphabet[i])] = uint8_t(i);
  for (int g = 0; g < 16; ++g) {
    t.arrange[4 * g + 0] = uint8_t(3 * g + 2);
    t.arrange[4 * g + 1] = uint8_t(3 * g + 1);
    t.arrange[4 * g + 2] = uint8_t(3 * g);
    t.arrange[4 * g + 3] = 0;  // zeroed by the mask
  }
  for (int q = 0; q < 8; ++q) {
    const uint8_t offsets[8] = {0, 6, 12, 18, 32, 38, 44, 50};
    for (int k = 0; k < 8; ++k) t.fields[8 * q + k] = offsets[k];
  }
  for (int g = 0; g < 16; ++g)
    for (int k = 0; k < 3; ++k) t.pack[3 * g + k] = uint8_t(4 * g + 2 - k);
  return t;
}

constexpr Tables kTables = MakeTables();

constexpr __mmask64 kNoFourthByte = 0x7777777777777777ull;
constexpr __mmask64 kFifteenGroups = 0x0777777777777777ull;
constexpr __mmask64 kBytes48 = (1ull << 48) - 1;

KORV_AVX512 inline __m512i Load(const uint8_t* table) { return _mm512_load_si512(table); }

// Sixteen groups (48 bytes at in) -> 64 characters; *groups: the group
// values, one per 32-bit word (top byte 0).
KORV_AVX512 inline __m512i EncodeSixteen(const uint8_t* in, __m512i* groups) {
  const __m512i bytes = _mm512_maskz_loadu_epi8(kBytes48, in);
  const __m512i v = _mm512_maskz_permutexvar_epi8(kNoFourthByte, Load(kTables.arrange), bytes);
  *groups = v;
  return _mm512_permutexvar_epi8(_mm512_multishift_epi64_epi8(Load(kTables.fields), v), Load(kTables.alphabet));
}

KORV_AVX512 inline uint8_t FoldBytes(__m512i x) {
  __m256i y = _mm256_xor_si256(_mm512_castsi512_si256(x), _mm512_extracti64x4_epi64(x, 1));
  __m128i h = _mm_xor_si128(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1));
  h = _mm_xor_si128(h, _mm_srli_si128(h, 8));
  h = _mm_xor_si128(h, _mm_srli_si128(h, 4));
  uint32_t w = uint32_t(_mm_cvtsi128_si32(h));
  w ^= w >> 16;
  w ^= w >> 8;
  return uint8_t(w);
}

struct Classified {
  __m512i value;
  __mmask64 valid;
};

KORV_AVX512 inline Classified Classify(const uint8_t* in) {
  const __m512i c = _mm512_loadu_si512(in);
  const __m512i value = _mm512_permutex2var_epi8(Load(kTables.reverse), c, Load(kTables.reverse + 64));
  // No alphabet character: a byte with its high bit, or a table entry with it.
  return {value, ~_mm512_movepi8_mask(_mm512_or_si512(value, c))};
}

}  // namespace

KORV_AVX512 uint8_t ArmourEncodeUnits512(const uint8_t* in, uint32_t units, uint8_t* out) {
  cpu::CountFastCall(cpu::Kernel::kArmour512);
  __m512i check = _mm512_setzero_si512();
  for (uint32_t u = 0; u < units; ++u, in += 48, out += 64) {
    __m512i groups;
    _mm512_storeu_si512(out, EncodeSixteen(in, &groups));
    check = _mm512_xor_si512(check, groups);
  }
  return FoldBytes(check);
}

KORV_AVX512 uint8_t ArmourEncodeLines512(const uint8_t* in, uint32_t lines, const char* lineEnd,
                                         uint32_t lineEndLength, uint8_t* out) {
  cpu::CountFastCall(cpu::Kernel::kArmour512);
  __m512i check = _mm512_setzero_si512();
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
    // overwritten by what follows the line, and the sixteenth group is not
    // in the check.
    __m512i groups;
    _mm512_storeu_si512(out, EncodeSixteen(in, &groups));
    check = _mm512_xor_si512(check, _mm512_maskz_mov_epi8(kFifteenGroups, groups));
    out += 60;
  }
  return FoldBytes(check);
}

KORV_AVX512 uint32_t ArmourCollectBlocks512(const uint8_t* in, uint32_t blocks, uint8_t* out) {
  cpu::CountFastCall(cpu::Kernel::kArmour512);
  uint8_t* const start = out;
  // Compressed in the register, stored whole: the bytes past the symbols
  // are written over by the next block. Two blocks per step, so the next
  // store's place waits for one addition, not for a count.
  uint32_t b = 0;
  for (; b + 2 <= blocks; b += 2, in += 128) {
    const Classified k0 = Classify(in);
    const Classified k1 = Classify(in + 64);
    const uint64_t n0 = __builtin_popcountll(k0.valid);
    const uint64_t n1 = __builtin_popcountll(k1.valid);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(k0.valid, k0.value));
    _mm512_storeu_si512(out + n0, _mm512_maskz_compress_epi8(k1.valid, k1.value));
    out += n0 + n1;
  }
  if (b < blocks) {
    const Classified k = Classify(in);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(k.valid, k.value));
    out += __builtin_popcountll(k.valid);
  }
  return uint32_t(out - start);
}

KORV_AVX512 uint64_t ArmourCountBlocks512(const uint8_t* in, uint32_t blocks) {
  cpu::CountFastCall(cpu::Kernel::kArmour512);
  uint64_t count = 0;
  for (uint32_t b = 0; b < blocks; ++b, in += 64) count += __builtin_popcountll(Classify(in).valid);
  return count;
}

KORV_AVX512 uint8_t ArmourDecodeUnits512(const uint8_t* symbols, uint32_t units, uint8_t* out) {
  cpu::CountFastCall(cpu::Kernel::kArmour512);
  // Per group s0 + 64 s1 and s2 + 64 s3, then v = (s0 + 64 s1) + 4096 (s2 + 64 s3).
  const __m512i pairs = _mm512_set1_epi16(0x4001);
  const __m512i quads = _mm512_set1_epi32(0x10000001);
  const __m512i pack = Load(kTables.pack);
  __m512i check = _mm512_setzero_si512();
  for (uint32_t u = 0; u < units; ++u, symbols += 64, out += 48) {
    const __m512i v = _mm512_madd_epi16(_mm512_maddubs_epi16(_mm512_loadu_si512(symbols), pairs), quads);
    check = _mm512_xor_si512(check, v);
    _mm512_mask_storeu_epi8(out, kBytes48, _mm512_permutexvar_epi8(pack, v));  // exactly 48 bytes
  }
  return FoldBytes(check);
}

namespace {

// One body line for ArmourDecodeLines512: its symbol values (the four lanes
// after the 60 characters zero) and whether it is regular.
struct Line {
  __m512i value;
  bool regular;
};

KORV_AVX512 inline Line ReadLine(const uint8_t* text, uint32_t lineEndWord, uint32_t endMask, uint32_t lineEndLength,
                                 __m512i low, __m512i high) {
  constexpr __mmask64 kLine = (1ull << 60) - 1;
  // The line end: its bytes, and the line's first ones, in one load (a
  // line end plus its line is at least 61 bytes).
  uint32_t word;
  std::memcpy(&word, text, 4);
  // Exactly the line's 60 characters; the four lanes after them are zero
  // in the characters and in their values, so the sixteenth group is zero
  // and adds nothing to the check.
  const __m512i c = _mm512_maskz_loadu_epi8(kLine, text + lineEndLength);
  const __m512i value = _mm512_maskz_permutex2var_epi8(kLine, low, c, high);
  const __mmask64 outside = _mm512_movepi8_mask(_mm512_or_si512(value, c));
  return {value, ((word & endMask) == lineEndWord) && outside == 0};
}

// A line's 15 groups -> 45 bytes at out, written exactly (as
// ArmourDecodeUnits512 packs them); returns the group values for the check.
KORV_AVX512 inline __m512i PutLine(__m512i value, uint8_t* out) {
  constexpr __mmask64 kBytes45 = (1ull << 45) - 1;
  const __m512i v =
      _mm512_madd_epi16(_mm512_maddubs_epi16(value, _mm512_set1_epi16(0x4001)), _mm512_set1_epi32(0x10000001));
  _mm512_mask_storeu_epi8(out, kBytes45, _mm512_permutexvar_epi8(Load(kTables.pack), v));
  return v;
}

// How many bytes of text[0, n) come before its first NUL (n when none),
// looked at in aligned blocks of 64 in turn: a block is read only when
// every byte of the text before it is no NUL, so the text reaches it and
// it lies in a page the text's own reaches (the bytes of the first block
// before the text and of the last after the NUL or the range are looked
// at, never used: the address checker is told so).
__attribute__((no_sanitize_address, noinline)) KORV_AVX512 size_t BeforeNul(const uint8_t* text, size_t n) {
  const auto start = reinterpret_cast<uintptr_t>(text);
  const auto* block = reinterpret_cast<const uint8_t*>(start & ~uintptr_t(63));
  uint64_t before = start & 63;
  size_t seen = 0;
  for (; seen < n; seen += 64 - before, before = 0, block += 64) {
    const uint64_t nul = _mm512_cmpeq_epi8_mask(_mm512_load_si512(block), _mm512_setzero_si512()) & (~0ull << before);
    if (nul != 0) {
      const size_t at = seen + (uint64_t(__builtin_ctzll(nul)) - before);
      return at < n ? at : n;
    }
  }
  return n;
}

// The text ahead of a decoder of lines, known to hold no NUL up to `clean`:
// looked at 1 KB ahead of the lines at a time, so the lines are read from
// the cache (measured: as fast as a look at each line, where 16 KB ahead
// costs 7 %).
struct CleanAhead {
  const uint8_t* clean;
  // Whether every byte before `end` is no NUL.
  bool Reaches(const uint8_t* end) {
    if (end <= clean) return true;
    constexpr size_t kAhead = 1024;
    const size_t want = size_t(end - clean) > kAhead ? size_t(end - clean) : kAhead;
    const size_t got = BeforeNul(clean, want);
    clean += got;
    return end <= clean;
  }
};

}  // namespace

KORV_AVX512 uint32_t ArmourDecodeLines512(const uint8_t* text, uint32_t maxLines, uint32_t lineEndWord,
                                          uint32_t lineEndLength, uint8_t* out, uint8_t* folded, bool toTerminator) {
  cpu::CountFastCall(cpu::Kernel::kArmour512);
  const uint32_t endMask = lineEndLength >= 4 ? 0xFFFFFFFFu : (1u << (8 * lineEndLength)) - 1;
  const size_t step = lineEndLength + 60;
  const __m512i low = Load(kTables.reverse);
  const __m512i high = Load(kTables.reverse + 64);
  __m512i check = _mm512_setzero_si512();
  uint32_t l = 0;
  CleanAhead ahead{text};
  // Two lines per step while both are regular; the line where they stop
  // is found one at a time below.
  for (; l + 2 <= maxLines; l += 2, text += 2 * step, out += 90) {
    if (toTerminator && !ahead.Reaches(text + 2 * step)) break;
    const Line a = ReadLine(text, lineEndWord, endMask, lineEndLength, low, high);
    const Line b = ReadLine(text + step, lineEndWord, endMask, lineEndLength, low, high);
    if (!(a.regular & b.regular)) break;
    check = _mm512_xor_si512(check, PutLine(a.value, out));
    check = _mm512_xor_si512(check, PutLine(b.value, out + 45));
  }
  for (; l < maxLines; ++l, text += step, out += 45) {
    if (toTerminator && !ahead.Reaches(text + step)) break;
    const Line a = ReadLine(text, lineEndWord, endMask, lineEndLength, low, high);
    if (!a.regular) break;
    check = _mm512_xor_si512(check, PutLine(a.value, out));
  }
  *folded ^= FoldBytes(check);
  return l;
}

}  // namespace korv::fast

#else

// Never selected off x86 (cpu::Use says no).
namespace korv::fast {
uint8_t ArmourEncodeUnits512(const uint8_t*, uint32_t, uint8_t*) { return 0; }
uint8_t ArmourEncodeLines512(const uint8_t*, uint32_t, const char*, uint32_t, uint8_t*) { return 0; }
uint32_t ArmourCollectBlocks512(const uint8_t*, uint32_t, uint8_t*) { return 0; }
uint64_t ArmourCountBlocks512(const uint8_t*, uint32_t) { return 0; }
uint8_t ArmourDecodeUnits512(const uint8_t*, uint32_t, uint8_t*) { return 0; }
uint32_t ArmourDecodeLines512(const uint8_t*, uint32_t, uint32_t, uint32_t, uint8_t*, uint8_t*, bool) { return 0; }
}  // namespace korv::fast

#endif
