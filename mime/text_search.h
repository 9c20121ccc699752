// Case-blind substring search in linear time, the engine under FindNoCase
// and the splitter's HTML and S/MIME tests. Mail comes from anyone, so a
// search must never cost more than a constant times the bytes it looks at:
// the matcher is Knuth-Morris-Pratt over ASCII-folded bytes. While no partial match is
// pending it skips ahead: with memchr on a byte of the needle that mail
// bodies seldom hold (one outside base64 and line ends), else eight bytes
// at a time on two bytes of the needle at once (its first such byte and
// its last), so needles like LF LF or "multipart/" do not stop at every
// line of a base64 body.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korv::mime {

// ASCII letters to upper case; every other byte unchanged.
inline uint8_t FoldAscii(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

// The same bytes but for the case of ASCII letters (header names, charset
// labels, boundaries).
inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(static_cast<uint8_t>(a[i])) != FoldAscii(static_cast<uint8_t>(b[i]))) return false;
  return true;
}

class NoCaseNeedle {
 public:
  // Longest needle the matcher takes (a closing delimiter is at most 252).
  static constexpr size_t kMaxLength = 256;

  // Needles longer than kMaxLength are cut; callers check Fits() first.
  explicit NoCaseNeedle(std::string_view needle);
  static bool Fits(std::string_view needle) { return needle.size() <= kMaxLength; }

  size_t size() const { return length_; }

  // First match that starts at or after `start` and ends at or before `end`
  // (end <= text.size()); -1 when there is none.
  int64_t Find(std::string_view text, size_t start, size_t end) const;
  int64_t Find(std::string_view text, size_t start) const { return Find(text, start, text.size()); }

  // Resumable scan: (*i, *matched) is the matcher's state; returns the start
  // of the next match (its state then continues after it, so overlapping
  // matches are found too) or -1 at `end`.
  int64_t Next(std::string_view text, size_t* i, size_t* matched, size_t end) const;

 private:
  size_t SkipToCandidate(const uint8_t* t, size_t i, size_t end) const;

  uint8_t folded_[kMaxLength] = {};
  uint16_t border_[kMaxLength + 1] = {};  // border_[q]: longest proper border of folded_[0, q)
  size_t length_ = 0;
  size_t anchor_ = 0;  // offset of the byte the skip looks for
  bool anchorIsLetter_ = false;
  bool pairSkip_ = false;  // skip on anchor_ and second_ together
  size_t second_ = 0;      // offset of the other byte of the pair
  bool secondIsLetter_ = false;
};

}  // namespace korv::mime
