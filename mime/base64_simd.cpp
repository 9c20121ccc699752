// Whole base64 groups of mail bodies on 32-byte AVX2 registers: the
// characters are checked and turned into their values by their two
// nibbles, four values packed into three bytes by two multiply-adds, and
// the line ends of the body stepped over between two steps. Compiled for
// AVX2 through function target attributes, so the rest of the library
// keeps the baseline instruction set.
#include "mime/base64_simd.h"

#include "platform/base64_nibble_classes.h"
#include "platform/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define KORV_AVX2 __attribute__((target("avx2")))

namespace korv::mime {
namespace {

// What a character's value differs from it by, by its high nibble; one
// less for "/", whose nibble it shares with "+".
constexpr int8_t kRoll[16] = {0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0};
static_assert('+' + 19 == 62 && '/' + 16 == 63 && '0' + 4 == 52 && 'A' - 65 == 0 && 'a' - 71 == 26);

KORV_AVX2 inline __m256i Broadcast(const void* table) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(table)));
}

bool Ignored(uint8_t c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

}  // namespace

KORV_AVX2 size_t Base64DecodeGroupsWide(const uint8_t* text, size_t length, uint8_t* out, size_t room,
                                        size_t* written) {
  cpu::CountFastCall(cpu::Kernel::kBase64Wide);
  const __m256i highClass = Broadcast(base64::kHighClass);
  const __m256i lowNot = Broadcast(base64::kLowNot);
  const __m256i roll = Broadcast(kRoll);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  // Per group 64 v0 + v1 and 64 v2 + v3, then 4096 (64 v0 + v1) + 64 v2 + v3.
  const __m256i pairs = _mm256_set1_epi32(0x01400140);
  const __m256i quads = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -128, -128, -128, -128,  //
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -128, -128, -128, -128);
  const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  size_t i = 0, o = 0, end = 0;
  while (length - i >= 32 && room - o >= 24) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(c, 4), nibble);
    const __m256i bad =
        _mm256_and_si256(_mm256_shuffle_epi8(highClass, high), _mm256_shuffle_epi8(lowNot, _mm256_and_si256(c, nibble)));
    const uint32_t valid = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bad, _mm256_setzero_si256())));
    const __m256i values =
        _mm256_add_epi8(c, _mm256_shuffle_epi8(roll, _mm256_add_epi8(high, _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/')))));
    const __m256i v = _mm256_madd_epi16(_mm256_maddubs_epi16(values, pairs), quads);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, order), together);
    // 24 bytes stored, those of the groups before the first other
    // character kept.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o + 16), _mm256_extracti128_si256(bytes, 1));
    if (valid == 0xFFFFFFFFu) {
      o += 24;
      i += 32;
      end = i;
      continue;
    }
    const uint32_t at = uint32_t(__builtin_ctz(~valid));
    if (at >= 4) {
      o += 3 * (at / 4);
      end = i + at / 4 * 4;
    }
    if (at % 4 != 0) break;  // a group split: the byte-wise steps take it
    size_t next = i + at;
    while (next < length && Ignored(text[next])) ++next;
    if (next == i + at) break;  // "=" or a byte outside the alphabet
    i = next;
  }
  *written = o;
  return end;
}

}  // namespace korv::mime

#else

namespace korv::mime {
size_t Base64DecodeGroupsWide(const uint8_t*, size_t, uint8_t*, size_t, size_t* written) {
  *written = 0;
  return 0;
}
}  // namespace korv::mime

#endif
