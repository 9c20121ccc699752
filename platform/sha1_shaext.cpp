// SHA-1 block compression on the x86 SHA extensions (four rounds per
// instruction). Compiled for those instructions through function target
// attributes, so the rest of the library keeps the baseline instruction set;
// called only where cpu::Use(cpu::Kernel::kSha1Rounds) says yes.
#include "platform/cpu_features.h"
#include "platform/sha1_engine.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>

#include <utility>

#define KORV_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))

namespace korv::sha1 {
namespace {

// Four rounds G (1..19): the E input derived from the state before the
// previous group, and the round function G / 5. The schedule
// W[t] = rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]) runs ahead of the rounds,
// four words at a time: group G's words finish group G+1 (msg2), join group
// G+2 (xor) and start group G+3 (msg1), so no round waits on the schedule.
template <int G>
KORV_SHA_TARGET inline __attribute__((always_inline)) void Group(__m128i& abcd, __m128i& previous,
                                                                  __m128i (&msg)[4]) {
  const __m128i e = _mm_sha1nexte_epu32(previous, msg[G % 4]);
  previous = abcd;
  if constexpr (G >= 3 && G <= 18) msg[(G + 1) % 4] = _mm_sha1msg2_epu32(msg[(G + 1) % 4], msg[G % 4]);
  abcd = _mm_sha1rnds4_epu32(abcd, e, G / 5);
  if constexpr (G <= 16) msg[(G + 3) % 4] = _mm_sha1msg1_epu32(msg[(G + 3) % 4], msg[G % 4]);
  if constexpr (G >= 2 && G <= 17) msg[(G + 2) % 4] = _mm_xor_si128(msg[(G + 2) % 4], msg[G % 4]);
}

template <int... G>
KORV_SHA_TARGET inline __attribute__((always_inline)) void Groups(__m128i& abcd, __m128i& previous,
                                                                   __m128i (&msg)[4],
                                                                   std::integer_sequence<int, G...>) {
  (Group<G + 1>(abcd, previous, msg), ...);
}

}  // namespace

KORV_SHA_TARGET void BlocksShaExtensions(uint32_t state[5], const uint8_t* data, size_t blocks) {
  cpu::CountFastCall(cpu::Kernel::kSha1Rounds);
  // Block words are big-endian: reverse the 16 bytes of each lane group.
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

  for (; blocks != 0; --blocks, data += 64) {
    const __m128i abcdSave = abcd;
    const __m128i eSave = e0;
    __m128i msg[4];
    for (int i = 0; i < 4; ++i) {
      msg[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
    }
    // Group 0 adds E directly; later groups derive it with sha1nexte.
    __m128i previous = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e0, msg[0]), 0);
    Groups(abcd, previous, msg, std::make_integer_sequence<int, 19>{});
    e0 = _mm_sha1nexte_epu32(previous, eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

}  // namespace korv::sha1

#else

namespace korv::sha1 {
// No SHA extensions off x86: never selected (cpu::Use says no).
void BlocksShaExtensions(uint32_t state[5], const uint8_t* data, size_t blocks) {
  BlocksPortable(state, data, blocks);
}
}  // namespace korv::sha1

#endif
