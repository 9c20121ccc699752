#include "mime/text_search.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korv::mime {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsBase64Symbol(uint8_t c) { return IsLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '/'; }
// Bytes that fill mail bodies: a memchr on them stops at every line.
bool IsCommonInBodies(uint8_t c) { return IsBase64Symbol(c) || c == '\r' || c == '\n' || c == ' '; }

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

uint64_t Load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// High bit of each byte of x that is zero, and of no other byte.
uint64_t ZeroBytes(uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); }

// Bytes of the word equal to c; a letter matches in both cases.
uint64_t EqualBytes(uint64_t word, uint8_t c, bool letter) {
  if (letter) return ZeroBytes((word | (0x20 * kOnes)) ^ (uint64_t{static_cast<uint8_t>(c | 0x20)} * kOnes));
  return ZeroBytes(word ^ (uint64_t{c} * kOnes));
}

bool SameFolded(uint8_t textByte, uint8_t folded) { return FoldAscii(textByte) == folded; }

}  // namespace

NoCaseNeedle::NoCaseNeedle(std::string_view needle) {
  length_ = std::min(needle.size(), kMaxLength);
  for (size_t k = 0; k < length_; ++k) folded_[k] = FoldAscii(static_cast<uint8_t>(needle[k]));

  border_[0] = 0;
  if (length_ > 0) border_[1] = 0;
  for (size_t q = 1; q < length_; ++q) {
    size_t k = border_[q];
    while (k > 0 && folded_[q] != folded_[k]) k = border_[k];
    if (folded_[q] == folded_[k]) ++k;
    border_[q + 1] = static_cast<uint16_t>(k);
  }

  // The skip byte: one that base64 bodies never hold if the needle has one
  // (delimiters, header names), else any non-letter, else the first byte.
  size_t pick = kNone;
  for (size_t k = 0; k < length_ && pick == kNone; ++k)
    if (!IsBase64Symbol(folded_[k])) pick = k;
  for (size_t k = 0; k < length_ && pick == kNone; ++k)
    if (!IsLetter(folded_[k])) pick = k;
  anchor_ = pick == kNone ? 0 : pick;
  anchorIsLetter_ = length_ > 0 && IsLetter(folded_[anchor_]);

  // A needle made only of bytes common in bodies: skip on two of its bytes
  // at once, the anchor and its last byte (or its first, when the anchor is
  // the last).
  if (length_ > 1 && IsCommonInBodies(folded_[anchor_])) {
    pairSkip_ = true;
    second_ = anchor_ == length_ - 1 ? 0 : length_ - 1;
    secondIsLetter_ = IsLetter(folded_[second_]);
  }
}

// First candidate start s >= i (s <= end - length_) whose skip byte matches;
// kNone when there is none. Callers ensure end >= length_ and i <= end - length_.
size_t NoCaseNeedle::SkipToCandidate(const uint8_t* t, size_t i, size_t end) const {
  const uint8_t want = folded_[anchor_];
  if (pairSkip_) {
    const uint8_t other = folded_[second_];
    const size_t reach = std::max(anchor_, second_) + 8;  // bytes one block looks at past s
    size_t s = i;
#if defined(__SSE2__)
    // Sixteen candidates per step. SSE2 is part of every x86-64 processor, so
    // no detection is needed; the 32-bit Windows build is compiled without it
    // and takes the eight-byte steps below.
    const __m128i wantBytes = _mm_set1_epi8(static_cast<char>(anchorIsLetter_ ? want | 0x20 : want));
    const __m128i otherBytes = _mm_set1_epi8(static_cast<char>(secondIsLetter_ ? other | 0x20 : other));
    const __m128i foldWant = _mm_set1_epi8(anchorIsLetter_ ? 0x20 : 0);
    const __m128i foldOther = _mm_set1_epi8(secondIsLetter_ ? 0x20 : 0);
    for (; s + reach + 8 <= end; s += 16) {
      const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + s + anchor_)), foldWant);
      const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + s + second_)), foldOther);
      const int hits = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, wantBytes), _mm_cmpeq_epi8(b, otherBytes)));
      if (hits != 0) return s + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
    }
#endif
    for (; s + reach <= end; s += 8) {
      if ((EqualBytes(Load8(t + s + anchor_), want, anchorIsLetter_) &
           EqualBytes(Load8(t + s + second_), other, secondIsLetter_)) == 0)
        continue;
      for (size_t k = s; k < s + 8; ++k)
        if (SameFolded(t[k + anchor_], want) && SameFolded(t[k + second_], other)) return k;
    }
    for (; s + length_ <= end; ++s)
      if (SameFolded(t[s + anchor_], want) && SameFolded(t[s + second_], other)) return s;
    return kNone;
  }
  const size_t first = i + anchor_;
  const size_t last = end - length_ + anchor_;  // inclusive
  if (!anchorIsLetter_) {
    const void* hit = std::memchr(t + first, want, last - first + 1);
    return hit == nullptr ? kNone : static_cast<size_t>(static_cast<const uint8_t*>(hit) - t) - anchor_;
  }
  const uint8_t lower = static_cast<uint8_t>(want + 32);
  for (size_t k = first; k <= last; ++k)
    if (t[k] == want || t[k] == lower) return k - anchor_;
  return kNone;
}

int64_t NoCaseNeedle::Next(std::string_view text, size_t* i, size_t* matched, size_t end) const {
  const size_t m = length_;
  const auto* t = reinterpret_cast<const uint8_t*>(text.data());
  end = std::min(end, text.size());
  if (m == 0) {  // the empty needle matches everywhere
    if (*i > end) return -1;
    return static_cast<int64_t>((*i)++);
  }
  for (;;) {
    if (*matched == 0) {
      if (end < m || *i > end - m) return -1;
      const size_t s = SkipToCandidate(t, *i, end);
      if (s == kNone) return -1;
      *i = s;
    }
    if (*i >= end) return -1;
    const uint8_t c = FoldAscii(t[*i]);
    size_t q = *matched;
    while (q > 0 && c != folded_[q]) q = border_[q];
    if (c == folded_[q]) ++q;
    ++*i;
    if (q == m) {
      *matched = border_[m];  // overlapping matches stay findable
      return static_cast<int64_t>(*i - m);
    }
    *matched = q;
  }
}

int64_t NoCaseNeedle::Find(std::string_view text, size_t start, size_t end) const {
  size_t i = start;
  size_t matched = 0;
  return Next(text, &i, &matched, end);
}

}  // namespace korv::mime
