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
  if (feature[0] == 's') return __builtin_cpu_supports("ssse3");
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

bool ArmourSimd() {
#ifdef KORV_X86
  static const bool has = Detect("ssse3");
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

namespace {

// For each 8-bit mask: the positions of its set bits, lowest first (left
// packing of the alphabet characters of an 8-byte half).
struct PackTable {
  alignas(16) uint8_t index[256][8];
  uint8_t count[256];
};

constexpr PackTable MakePackTable() {
  PackTable t{};
  for (int m = 0; m < 256; ++m) {
    int n = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (m & (1 << bit)) t.index[m][n++] = uint8_t(bit);
    for (int k = n; k < 8; ++k) t.index[m][k] = 0x80;
    t.count[m] = uint8_t(n);
  }
  return t;
}

constexpr PackTable kPack = MakePackTable();

}  // namespace

// Symbol values 0..63 -> characters "0-9", "A-Z", "a-z", "+", "/": the
// value plus an offset chosen by how many of the bounds 9, 35, 61, 62 it
// exceeds.
__attribute__((target("ssse3"))) void ArmourEncodeUnits(const uint8_t* in, uint32_t units, uint8_t* out) {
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
        _mm_shuffle_epi8(value, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.index[lo])));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), loPacked);
    out += kPack.count[lo];
    const __m128i hiIndex =
        _mm_add_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.index[hi])), _mm_set1_epi8(8));
    // Unused entries (0x80 + 8 = 0x88) keep their high bit and give 0.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(value, hiIndex));
    out += kPack.count[hi];
  }
  return uint32_t(out - start);
}

__attribute__((target("ssse3"))) void ArmourDecodeUnits(const uint8_t* symbols, uint32_t units, uint8_t* out) {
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

#else

uint32_t CrcFold(uint32_t crc, const uint8_t*, uint32_t, const uint32_t*) { return crc; }
void XorAvx2(uint8_t*, const uint8_t*, uint32_t) {}
void ArmourEncodeUnits(const uint8_t*, uint32_t, uint8_t*) {}
uint32_t ArmourCollectBlocks(const uint8_t*, uint32_t, uint8_t*) { return 0; }
void ArmourDecodeUnits(const uint8_t*, uint32_t, uint8_t*) {}

#endif

}  // namespace korv::fast
