// The Macintosh/Windows byte maps on 512-bit registers: the 128 high bytes
// are looked up through one two-table byte permute (AVX-512 VBMI), line
// feeds dropped by byte compress (VBMI2), and CRs widened as the 32-byte
// kernels do. Compiled for those instructions through function target
// attributes, so the rest of the library keeps the baseline instruction
// set.
#include "platform/cpu_features.h"
#include "platform/text_map_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "platform/avx512_target.h"

namespace korv::fast {
namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;

struct Table {
  __m512i low, high;  // map[0x80 + i] for i < 64, and for i >= 64
};

KORV_AVX512 inline Table Load(const uint8_t high[128]) {
  return {_mm512_loadu_si512(high), _mm512_loadu_si512(high + 64)};
}

KORV_AVX512 inline __m512i Map(__m512i x, const Table& t) {
  const __mmask64 high = _mm512_movepi8_mask(x);
  return _mm512_mask2_permutex2var_epi8(t.low, x, high, t.high);  // x itself where no high bit
}

KORV_AVX512 inline __mmask64 Matches(__m512i x, uint8_t b) { return _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(char(b))); }

}  // namespace

KORV_AVX512 void TextMapBlocks512(uint8_t* text, uint32_t blocks, const uint8_t high[128]) {
  cpu::CountFastCall(cpu::Kernel::kTextMap512);
  const Table t = Load(high);
  for (uint32_t b = 0; b < blocks; ++b, text += 64) _mm512_storeu_si512(text, Map(_mm512_loadu_si512(text), t));
}

// Reads whole aligned blocks of 64, which never cross into a page the text
// does not reach: the bytes around the text that they take in are masked
// off, never used (the address checker is told so).
__attribute__((no_sanitize_address)) KORV_AVX512 uint64_t TextMeasure512(const char* text, uint64_t most,
                                                                          uint64_t* lineFeeds) {
  cpu::CountFastCall(cpu::Kernel::kTextMap512);
  const auto start = reinterpret_cast<uintptr_t>(text);
  const auto* block = reinterpret_cast<const uint8_t*>(start & ~uintptr_t(63));
  uint64_t before = start & 63;  // bytes of the first block ahead of the text
  uint64_t lfs = 0;
  for (uint64_t seen = 0;; seen += 64 - before, before = 0, block += 64) {
    // Four blocks a step from a 256-byte boundary on: such a group never
    // leaves the page its first byte lies in.
    while (before == 0 && (reinterpret_cast<uintptr_t>(block) & 255) == 0 && most - seen > 256) {
      const __m512i a = _mm512_load_si512(block), b = _mm512_load_si512(block + 64);
      const __m512i c = _mm512_load_si512(block + 128), d = _mm512_load_si512(block + 192);
      if (Matches(_mm512_min_epu8(_mm512_min_epu8(a, b), _mm512_min_epu8(c, d)), 0) != 0) break;  // a NUL
      lfs += uint64_t(__builtin_popcountll(Matches(a, kLF))) + uint64_t(__builtin_popcountll(Matches(b, kLF))) +
             uint64_t(__builtin_popcountll(Matches(c, kLF))) + uint64_t(__builtin_popcountll(Matches(d, kLF)));
      seen += 256;
      block += 256;
    }
    const __m512i x = _mm512_load_si512(block);
    const uint64_t in = ~uint64_t(0) << before;
    const uint64_t nul = Matches(x, 0) & in;
    const uint64_t lf = Matches(x, kLF) & in;
    // Bits of the block from `before` on are text bytes seen + 0, 1, ...
    uint64_t end = nul != 0 ? uint64_t(__builtin_ctzll(nul)) - before : 64 - before;
    const bool stop = nul != 0 || seen + end >= most;
    if (seen + end > most) end = most - seen;
    if (stop) {
      const uint64_t below = before + end;  // mask bits of the text's bytes in this block
      lfs += uint64_t(__builtin_popcountll(lf & (below >= 64 ? ~uint64_t(0) : (uint64_t(1) << below) - 1)));
      *lineFeeds = lfs;
      return seen + end;
    }
    lfs += uint64_t(__builtin_popcountll(lf));
  }
}

KORV_AVX512 uint64_t TextCountByte512(const uint8_t* text, uint32_t n, uint8_t b) {
  cpu::CountFastCall(cpu::Kernel::kTextMap512);
  uint64_t count = 0;
  uint32_t i = 0;
  for (; i + 64 <= n; i += 64) count += __builtin_popcountll(Matches(_mm512_loadu_si512(text + i), b));
  for (; i < n; ++i) count += text[i] == b;
  return count;
}

KORV_AVX512 uint32_t TextCountCrUntil512(const uint8_t* text, uint32_t n, uint8_t a, uint8_t b, uint64_t* crs) {
  cpu::CountFastCall(cpu::Kernel::kTextMap512);
  uint64_t count = 0;
  uint32_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i x = _mm512_loadu_si512(text + i);
    const uint64_t lineEnds = Matches(x, kCR);
    const uint64_t stops = Matches(x, a) | Matches(x, b);
    if (stops != 0) {
      const uint32_t at = uint32_t(__builtin_ctzll(stops));
      *crs += count + uint64_t(__builtin_popcountll(lineEnds & ((uint64_t(1) << at) - 1)));
      return i + at;
    }
    count += uint64_t(__builtin_popcountll(lineEnds));
  }
  for (; i < n && text[i] != a && text[i] != b; ++i) count += text[i] == kCR;
  *crs += count;
  return i;
}

KORV_AVX512 uint32_t TextMapDropping512(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t room,
                                        const uint8_t high[128], uint8_t dropped, uint32_t* written) {
  cpu::CountFastCall(cpu::Kernel::kTextMap512);
  const Table t = Load(high);
  uint32_t i = 0, o = 0;
  // The block compressed in the register and stored whole: the bytes past
  // what it keeps are written over by the next block.
  while (i + 128 <= n && o + 128 <= room) {
    const __m512i x = _mm512_loadu_si512(in + i);
    const __mmask64 keep = ~Matches(x, dropped);
    _mm512_storeu_si512(out + o, _mm512_maskz_compress_epi8(keep, Map(x, t)));
    o += uint32_t(__builtin_popcountll(keep));
    i += 64;
  }
  *written = o;
  return i;
}

KORV_AVX512 uint32_t TextMapWideningCr512(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t room,
                                          const uint8_t high[128], uint32_t* written) {
  cpu::CountFastCall(cpu::Kernel::kTextMap512);
  const Table t = Load(high);
  uint32_t i = 0, o = 0;
  // As the 32-byte kernel: a block mapped, then on right after its first CR.
  while (i + 128 <= n && o + 192 <= room) {
    const __m512i x = _mm512_loadu_si512(in + i);
    _mm512_storeu_si512(out + o, Map(x, t));
    const uint64_t hits = Matches(x, kCR);
    if (hits == 0) {
      o += 64;
      i += 64;
    } else {
      const uint32_t at = uint32_t(__builtin_ctzll(hits));
      out[o + at + 1] = kLF;
      o += at + 2;
      i += at + 1;
    }
  }
  *written = o;
  return i;
}

namespace {

// Where the bytes of a 32-byte part with CRs at `crs` land in its widened
// form (32 + popcount(crs) bytes): every position but the one after each
// CR, which takes that CR's LF. The r-th CR (from 0) lies at j + r in the
// widened form, its LF one after. Two CRs without a loop; more are rare in
// text (a short line or an empty one).
inline uint64_t KeptPositions(uint32_t crs) {
  uint64_t mask = crs;
  const uint64_t first = mask & (0 - mask);
  mask &= mask - 1;
  const uint64_t second = mask & (0 - mask);
  mask &= mask - 1;
  uint64_t feeds = (first << 1) | (second << 2);
  for (uint32_t r = 3; mask != 0; ++r, mask &= mask - 1) feeds |= (mask & (0 - mask)) << r;
  const uint32_t length = 32 + uint32_t(__builtin_popcount(crs));
  const uint64_t within = length == 64 ? ~uint64_t(0) : (uint64_t(1) << length) - 1;
  return ~feeds & within;
}

}  // namespace

// A block of 64 with more than two CRs, as two parts of 32: each part's
// widened form (up to 64 bytes) is expanded to the top of a register, LF
// wherever no byte lands, and the register stored whole so that it ends
// where the part's form ends. The bytes below each form are written over
// by what follows; the lowest store starts 96 + 32 bytes below `end`.
KORV_AVX512 inline void WidenCrowdedBlock(uint8_t* end, __m512i y, uint64_t hits) {
  const __m512i feed = _mm512_set1_epi8(char(kLF));
  const auto lowCrs = uint32_t(hits), highCrs = uint32_t(hits >> 32);
  const uint32_t highCount = uint32_t(__builtin_popcount(highCrs));
  const uint32_t lowCount = uint32_t(__builtin_popcount(lowCrs));
  const __m512i upper = _mm512_castsi256_si512(_mm512_extracti64x4_epi64(y, 1));
  _mm512_storeu_si512(end - 64, _mm512_mask_expand_epi8(feed, KeptPositions(highCrs) << (32 - highCount), upper));
  _mm512_storeu_si512(end - 96 - highCount,
                      _mm512_mask_expand_epi8(feed, KeptPositions(lowCrs) << (32 - lowCount), y));
}

KORV_AVX512 uint32_t TextMapWideningCrBackward512(uint8_t* text, uint32_t at, uint32_t i, uint32_t stop,
                                                  uint64_t* crs, const uint8_t high[128]) {
  cpu::CountFastCall(cpu::Kernel::kTextMap512);
  const Table t = Load(high);
  const __m512i feed = _mm512_set1_epi8(char(kLF));
  uint64_t c = *crs;
  // A block of 64 source bytes at a time; its widened form (64 + k bytes
  // for k CRs) ends at end = i + c. Up to two CRs (text lines are longer
  // than 32 bytes), the form is the block's pieces between the CRs, each
  // stored masked where it lands, one byte further on than the piece
  // before: the first with the block as it is, the next two with an LF in
  // place of the CR that opens them (the LF that follows it). With c >=
  // at + 64 no store reaches the source still to be read.
  while (i >= stop + 64 && c >= uint64_t(at) + 64) {
    const __m512i x = _mm512_loadu_si512(text + at + i - 64);
    const __m512i y = Map(x, t);
    const uint64_t hits = Matches(x, kCR);
    const uint64_t first = hits & (0 - hits);  // the first CR's bit, 0 when none
    const uint64_t rest = hits & (hits - 1);
    const uint64_t second = rest & (0 - rest);
    uint8_t* const end = text + i + c;
    if ((rest & (rest - 1)) != 0) {
      WidenCrowdedBlock(end, y, hits);
      const auto k = uint32_t(__builtin_popcountll(hits));
      i -= 64;
      c -= k;
      continue;
    }
    const uint32_t k = (first != 0) + (second != 0);
    uint8_t* const base = end - 64 - k;
    const __mmask64 upToFirst = hits ^ (hits - 1);  // every bit when no CR
    const __mmask64 firstToSecond = (0 - first) & (rest ^ (rest - 1));
    const __mmask64 fromSecond = 0 - second;
    _mm512_mask_storeu_epi8(base, upToFirst, y);
    _mm512_mask_storeu_epi8(base + 1, firstToSecond, _mm512_mask_mov_epi8(y, first, feed));
    _mm512_mask_storeu_epi8(base + 2, fromSecond, _mm512_mask_mov_epi8(y, second, feed));
    i -= 64;
    c -= k;
  }
  *crs = c;
  return i;
}

}  // namespace korv::fast

#else

// Never selected off x86 (cpu::Use says no).
namespace korv::fast {
void TextMapBlocks512(uint8_t*, uint32_t, const uint8_t[128]) {}
uint64_t TextCountByte512(const uint8_t*, uint32_t, uint8_t) { return 0; }
uint32_t TextCountCrUntil512(const uint8_t*, uint32_t, uint8_t, uint8_t, uint64_t*) { return 0; }
uint64_t TextMeasure512(const char*, uint64_t, uint64_t* lineFeeds) {
  *lineFeeds = 0;
  return 0;
}
uint32_t TextMapDropping512(const uint8_t*, uint32_t, uint8_t*, uint32_t, const uint8_t[128], uint8_t,
                            uint32_t* written) {
  *written = 0;
  return 0;
}
uint32_t TextMapWideningCr512(const uint8_t*, uint32_t, uint8_t*, uint32_t, const uint8_t[128], uint32_t* written) {
  *written = 0;
  return 0;
}
uint32_t TextMapWideningCrBackward512(uint8_t*, uint32_t, uint32_t i, uint32_t, uint64_t*, const uint8_t[128]) {
  return i;
}
}  // namespace korv::fast

#endif
