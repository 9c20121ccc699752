// Case-blind substring search in linear time, the engine under FindNoCase
// and the MIME splitter. Mail comes from anyone, so a search must never
// cost more than a constant times the bytes it looks at: the matcher is
// Knuth-Morris-Pratt over ASCII-folded bytes. While no partial match is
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

// Every occurrence of a needle in a text, in order, overlapping ones
// included, in one linear pass over the text.
class MatchIterator {
 public:
  MatchIterator(const NoCaseNeedle& needle, std::string_view text, size_t from)
      : needle_(needle), text_(text), i_(from) {}
  // Next occurrence, or -1 when there are no more.
  int64_t Next() { return needle_.Next(text_, &i_, &matched_, text_.size()); }

 private:
  const NoCaseNeedle& needle_;
  std::string_view text_;
  size_t i_;
  size_t matched_ = 0;
};

// "First occurrence at or after start", remembered: when queries come with
// non-decreasing starts (a walk over the parts of a mail), the text is
// scanned about once in all, whatever the answers.
class ForwardFinder {
 public:
  ForwardFinder(const NoCaseNeedle& needle, std::string_view text) : needle_(needle), text_(text) {}
  int64_t FirstFrom(size_t start) {
    if (!known_ || start < from_ || (found_ >= 0 && static_cast<size_t>(found_) < start)) {
      found_ = needle_.Find(text_, start);
      from_ = start;
      known_ = true;
    }
    return found_;
  }

 private:
  const NoCaseNeedle& needle_;
  std::string_view text_;
  bool known_ = false;
  size_t from_ = 0;
  int64_t found_ = -1;
};

// "First occurrence that starts in [start, limit]", remembered: for queries
// whose starts never decrease, each byte of the text is looked at about once
// in all, whatever the limits. A limit at or beyond the text's size means
// "anywhere after start".
class BoundedFinder {
 public:
  static constexpr size_t kAnywhere = static_cast<size_t>(-1);

  BoundedFinder(const NoCaseNeedle& needle, std::string_view text) : needle_(needle), text_(text) {}
  int64_t First(size_t start, size_t limit) {
    if (start < from_ || (found_ >= 0 && static_cast<size_t>(found_) < start)) {
      from_ = clearTo_ = start;  // what was known lies before start
      found_ = -1;
    }
    if (found_ >= 0) return static_cast<size_t>(found_) <= limit ? found_ : -1;
    if (limit < clearTo_) return -1;  // nothing starts in [from_, clearTo_)
    const size_t size = text_.size();
    const size_t end = limit >= size ? size : std::min(size, limit + needle_.size());
    const int64_t f = needle_.Find(text_, std::max(start, clearTo_), end);
    if (f >= 0) {
      found_ = f;
      return f;
    }
    clearTo_ = limit >= size ? size + 1 : limit + 1;
    return -1;
  }

 private:
  const NoCaseNeedle& needle_;
  std::string_view text_;
  size_t from_ = 0;
  size_t clearTo_ = 0;  // no occurrence starts in [from_, clearTo_)
  int64_t found_ = -1;  // first occurrence at or after from_, once known
};

// A bound on the bytes that searches of one operation may look at. Used for
// the searches whose ranges could overlap without end (nested multiparts):
// once spent, such a search reports "not found".
struct ScanBudget {
  uint64_t remaining = 0;

  // Search that charges the bytes it looks at; -1 when not found within the
  // text or within what is left of the budget (the budget is then spent).
  int64_t Find(const NoCaseNeedle& needle, std::string_view text, size_t start);
  // Takes n bytes; false (and nothing left) when fewer remain.
  bool Take(uint64_t n) {
    if (n > remaining) {
      remaining = 0;
      return false;
    }
    remaining -= n;
    return true;
  }
};

}  // namespace korv::mime
