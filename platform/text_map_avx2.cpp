// The Macintosh/Windows byte maps on 32-byte AVX2 registers: the 128 high
// bytes are looked up sixteen at a time through eight shuffles, and the
// line ends dropped or widened while the text is copied. Compiled for AVX2
// through function target attributes, so the rest of the library keeps the
// baseline instruction set.
#include "platform/cpu_features.h"
#include "platform/text_map_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define KORV_AVX2 __attribute__((target("avx2,popcnt")))

namespace korv::fast {
namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;

struct Tables {
  __m256i d[8];
};

KORV_AVX2 inline Tables Load(const uint8_t deltas[8][16]) {
  Tables t;
  for (int k = 0; k < 8; ++k)
    t.d[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(deltas[k])));
  return t;
}

// Index i = byte - 0x80 is 0..127 for high bytes and negative for the
// others; a shuffle gives 0 for a negative index. Table k is looked up at
// i - 16 k (saturated, so negative stays negative): tables 0 to j answer
// for the bytes 0x80 + 16 j to 0x8F + 16 j, and their XOR is the change.
KORV_AVX2 inline __m256i Map(__m256i x, const Tables& t) {
  if (_mm256_testz_si256(x, _mm256_set1_epi8(char(0x80)))) return x;
  __m256i i = _mm256_xor_si256(x, _mm256_set1_epi8(char(0x80)));
  __m256i change = _mm256_shuffle_epi8(t.d[0], i);
  for (int k = 1; k < 8; ++k) {
    i = _mm256_subs_epi8(i, _mm256_set1_epi8(16));
    change = _mm256_xor_si256(change, _mm256_shuffle_epi8(t.d[k], i));
  }
  return _mm256_xor_si256(x, change);
}

KORV_AVX2 inline __m256i LoadAt(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
KORV_AVX2 inline void StoreAt(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

KORV_AVX2 inline uint32_t Matches(__m256i x, uint8_t b) {
  return uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(char(b)))));
}

}  // namespace

KORV_AVX2 void TextMapBlocks(uint8_t* text, uint32_t blocks, const uint8_t deltas[8][16]) {
  cpu::CountFastCall(cpu::Kernel::kTextMap);
  const Tables t = Load(deltas);
  for (uint32_t b = 0; b < blocks; ++b, text += 32) StoreAt(text, Map(LoadAt(text), t));
}

KORV_AVX2 uint64_t TextCountByte(const uint8_t* text, uint32_t n, uint8_t b) {
  cpu::CountFastCall(cpu::Kernel::kTextMap);
  uint64_t count = 0;
  uint32_t i = 0;
  for (; i + 32 <= n; i += 32) count += uint32_t(__builtin_popcount(Matches(LoadAt(text + i), b)));
  for (; i < n; ++i) count += text[i] == b;
  return count;
}

KORV_AVX2 uint32_t TextCountCrUntil(const uint8_t* text, uint32_t n, uint8_t a, uint8_t b, uint64_t* crs) {
  cpu::CountFastCall(cpu::Kernel::kTextMap);
  uint64_t count = 0;
  uint32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = LoadAt(text + i);
    const uint32_t lineEnds = Matches(x, kCR);
    const uint32_t stops = Matches(x, a) | Matches(x, b);
    if (stops != 0) {
      const uint32_t at = uint32_t(__builtin_ctz(stops));
      *crs += count + uint32_t(__builtin_popcount(lineEnds & ((uint32_t(1) << at) - 1)));
      return i + at;
    }
    count += uint32_t(__builtin_popcount(lineEnds));
  }
  for (; i < n && text[i] != a && text[i] != b; ++i) count += text[i] == kCR;
  *crs += count;
  return i;
}

// Both copy a block mapped, then go on right after the first line end in
// it (or after the block): a block's store may run past what it keeps, and
// the next block's store writes over that.
KORV_AVX2 uint32_t TextMapDropping(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t room,
                                   const uint8_t deltas[8][16], uint8_t dropped, uint32_t* written) {
  cpu::CountFastCall(cpu::Kernel::kTextMap);
  const Tables t = Load(deltas);
  uint32_t i = 0, o = 0;
  while (i + 64 <= n && o + 64 <= room) {
    const __m256i x = LoadAt(in + i);
    StoreAt(out + o, Map(x, t));
    const uint32_t hits = Matches(x, dropped);
    if (hits == 0) {
      o += 32;
      i += 32;
    } else {
      const uint32_t at = uint32_t(__builtin_ctz(hits));
      o += at;
      i += at + 1;
    }
  }
  *written = o;
  return i;
}

KORV_AVX2 uint32_t TextMapWideningCr(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t room,
                                     const uint8_t deltas[8][16], uint32_t* written) {
  cpu::CountFastCall(cpu::Kernel::kTextMap);
  const Tables t = Load(deltas);
  uint32_t i = 0, o = 0;
  while (i + 64 <= n && o + 96 <= room) {
    const __m256i x = LoadAt(in + i);
    StoreAt(out + o, Map(x, t));
    const uint32_t hits = Matches(x, kCR);
    if (hits == 0) {
      o += 32;
      i += 32;
    } else {
      const uint32_t at = uint32_t(__builtin_ctz(hits));
      out[o + at + 1] = kLF;
      o += at + 2;
      i += at + 1;
    }
  }
  *written = o;
  return i;
}

KORV_AVX2 uint32_t TextMapWideningCrBackward(uint8_t* text, uint32_t at, uint32_t i, uint32_t stop, uint64_t* crs,
                                             const uint8_t deltas[8][16]) {
  cpu::CountFastCall(cpu::Kernel::kTextMap);
  const Tables t = Load(deltas);
  uint64_t c = *crs;
  while (i >= stop + 32 && c >= uint64_t(at) + 32) {
    const __m256i x = LoadAt(text + at + i - 32);
    const uint64_t end = i + c;  // where the Windows form of text[at + i - 1] ends
    // The block's last byte lands at end - 1; what lies below the last CR
    // in it is stored too, over bytes already read, and written again in
    // its place later.
    StoreAt(text + end - 32, Map(x, t));
    const uint32_t hits = Matches(x, kCR);
    if (hits == 0) {
      i -= 32;
    } else {
      const uint32_t last = 31 - uint32_t(__builtin_clz(hits));
      const uint32_t after = 31 - last;  // bytes after the last CR
      text[end - after - 2] = kCR;
      text[end - after - 1] = kLF;
      i -= after + 1;
      --c;
    }
  }
  *crs = c;
  return i;
}

}  // namespace korv::fast

#else

// Never selected off x86 (cpu::Use says no).
namespace korv::fast {
void TextMapBlocks(uint8_t*, uint32_t, const uint8_t[8][16]) {}
uint64_t TextCountByte(const uint8_t*, uint32_t, uint8_t) { return 0; }
uint32_t TextCountCrUntil(const uint8_t*, uint32_t, uint8_t, uint8_t, uint64_t*) { return 0; }
uint32_t TextMapDropping(const uint8_t*, uint32_t, uint8_t*, uint32_t, const uint8_t[8][16], uint8_t,
                         uint32_t* written) {
  *written = 0;
  return 0;
}
uint32_t TextMapWideningCr(const uint8_t*, uint32_t, uint8_t*, uint32_t, const uint8_t[8][16], uint32_t* written) {
  *written = 0;
  return 0;
}
uint32_t TextMapWideningCrBackward(uint8_t*, uint32_t, uint32_t i, uint32_t, uint64_t*, const uint8_t[8][16]) {
  return i;
}
}  // namespace korv::fast

#endif
