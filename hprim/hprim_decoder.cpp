#include "hprim/hprim_decoder.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "platform/owned_buffer.h"
#include "platform/result_codes.h"

namespace korv {
namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;

// The body as the decoder reads it: each byte descrambled as it is taken,
// front to back, so no descrambled copy of the body is ever made.
class DescrambledBody {
 public:
  DescrambledBody(const uint8_t* body, uint32_t length, const char* key, size_t keyLength)
      : body_(body), length_(body != nullptr ? length : 0), key_(key), keyLength_(keyLength) {}
  bool More() const { return at_ < length_; }
  uint8_t Next() {  // More() is true here
    uint8_t b = body_[at_++];
    if (keyLength_ != 0) {
      b ^= static_cast<uint8_t>(key_[k_]);
      if (++k_ == keyLength_) k_ = 0;  // the position modulo the key length, without a division
    }
    return b;
  }

 private:
  const uint8_t* body_;
  uint32_t length_;
  const char* key_;
  size_t keyLength_;
  uint32_t at_ = 0;
  size_t k_ = 0;
};

// The run-length code. emit(byte, count) is called for every literal
// (count 1) and every run of count 1 to 255, and answers false to stop the
// walk. A run cut off by the end of the body (0x02 last, or 0x02 v last) is
// a malformed record: the walk ends there and the partial run stands for
// nothing, so no byte past the body is ever read.
template <typename Emit>
void WalkRuns(DescrambledBody body, Emit&& emit) {
  while (body.More()) {
    const uint8_t b = body.Next();
    if (b != kHprimRunMark) {
      if (!emit(b, 1u)) return;
      continue;
    }
    if (!body.More()) return;
    const uint8_t value = body.Next();
    if (value == 0) continue;  // 0x02 0x00: nothing, two bytes
    if (!body.More()) return;
    const uint8_t count = body.Next();
    if (count != 0 && !emit(value, uint32_t{count})) return;
  }
}

// ------------------------------------------------------------ text stages
// The report text flows through a chain of stages as runs (a byte and a
// count), so that a run of 255 costs one call and no stage ever holds more
// than a few bytes: trimming and conversion need no copy of the text. The
// chain runs twice, once into a counter to size the result exactly, once
// into the result.

class CountingSink {
 public:
  void Put(uint8_t, uint32_t count) { bytes_ += count; }
  void End() {}
  uint64_t bytes() const { return bytes_; }

 private:
  uint64_t bytes_ = 0;
};

class WritingSink {
 public:
  explicit WritingSink(uint8_t* at) : at_(at) {}
  void Put(uint8_t b, uint32_t count) {
    if (count == 1) {
      *at_++ = b;
      return;
    }
    std::memset(at_, b, count);
    at_ += count;
  }
  void End() {}
  uint8_t* at() const { return at_; }

 private:
  uint8_t* at_;
};

// Every run of spaces directly before a CR or an LF is removed; tabs stay.
// Spaces are held back as a count until the next other byte decides.
template <typename Next>
class LineEndTrim {
 public:
  explicit LineEndTrim(Next& next) : next_(next) {}
  void Put(uint8_t b, uint32_t count) {
    if (b == ' ') {
      heldSpaces_ += count;  // at most the text's length: no wrap
      return;
    }
    if (b != kCR && b != kLF && heldSpaces_ != 0) next_.Put(' ', heldSpaces_);
    heldSpaces_ = 0;
    next_.Put(b, count);
  }
  void End() {
    if (heldSpaces_ != 0) next_.Put(' ', heldSpaces_);  // not before a line end: kept
    heldSpaces_ = 0;
    next_.End();
  }

 private:
  Next& next_;
  uint32_t heldSpaces_ = 0;
};

// CR followed by LF becomes a single CR; a CR or an LF alone stays. Gives
// how many of `count` bytes b remain.
class CrLfFold {
 public:
  uint32_t Fold(uint8_t b, uint32_t count) {
    if (b == kLF && afterCR_) --count;  // count >= 1
    afterCR_ = b == kCR;
    return count;
  }

 private:
  bool afterCR_ = false;
};

// Byte for byte replacement tables; a zero entry copies the byte unchanged.
struct ReplacementTable {
  uint8_t to[256] = {};
  constexpr ReplacementTable(std::initializer_list<std::pair<uint8_t, uint8_t>> pairs) {
    for (const auto& [from, replacement] : pairs) to[from] = replacement;
  }
  constexpr uint8_t Map(uint8_t b) const { return to[b] != 0 ? to[b] : b; }
};

// Code page 850 and ISO-8859-1 letters of French reports -> Macintosh Roman.
// 0x96 and 0xFB are the u-circumflex of the two pages; reports expect the
// Macintosh u-diaeresis (0x9F) for both, and the masculine ordinal
// (0xA7, 0xBA) stands for the degree sign.
constexpr ReplacementTable kEightBit{
    {0x82, 0x8E}, {0xE9, 0x8E}, {0x85, 0x88}, {0xE0, 0x88}, {0x86, 0x89}, {0xE2, 0x89},
    {0x87, 0x8D}, {0xE7, 0x8D}, {0x88, 0x90}, {0xEA, 0x90}, {0x89, 0x91}, {0xEB, 0x91},
    {0x8A, 0x8F}, {0xE8, 0x8F}, {0x8C, 0x94}, {0xEE, 0x94}, {0x93, 0x99}, {0xF4, 0x99},
    {0x96, 0x9F}, {0xFB, 0x9F}, {0x97, 0x9D}, {0xF9, 0x9D}, {0xA7, 0xA1}, {0xBA, 0xA1},
    {0xA9, 0x95}, {0xEF, 0x95}, {0xB4, 0xD5}, {0xFC, 0x7C},
};

// The French national variant of 7-bit ASCII -> Macintosh Roman. The
// vertical bar (u-grave) is handled apart: it depends on the lab section.
constexpr ReplacementTable kFrenchSevenBit{
    {0x40, 0x88}, {0x5B, 0xA1}, {0x5C, 0x8D}, {0x5D, 0xA4}, {0x7B, 0x8E}, {0x7D, 0x8F},
};

template <typename Next>
class EightBitStage {
 public:
  explicit EightBitStage(Next& next) : next_(next) {}
  void Put(uint8_t b, uint32_t count) {
    count = lineEnds_.Fold(b, count);
    if (count != 0) next_.Put(kEightBit.Map(b), count);
  }
  void End() { next_.End(); }

 private:
  Next& next_;
  CrLfFold lineEnds_;
};

constexpr char kLabBegin[] = "****LAB****";
constexpr char kLabEnd[] = "****FIN****";
constexpr uint32_t kLabMarkerBytes = sizeof(kLabBegin) - 1;

// The laboratory section starts where "****LAB****" begins and ends where
// "****FIN****" begins, a marker counting only when a byte follows it.
// A marker is recognised here when that following byte arrives, eleven
// bytes late: the marker's own bytes hold no vertical bar, so the section
// flag is the same for every bar as if it had changed where the marker
// begins.
template <typename Next>
class FrenchSevenBitStage {
 public:
  explicit FrenchSevenBitStage(Next& next) : next_(next) {}
  void Put(uint8_t b, uint32_t count) {
    // Byte by byte until the last bytes seen are all b; from then on the
    // window holds no marker, the flag stays, and the rest goes at once.
    while (count != 0 && !(sameAsLast_ >= kRing && last_ == b)) {
      One(b);
      --count;
    }
    if (count == 0) return;
    seen_ += count;
    const uint32_t kept = lineEnds_.Fold(b, count);
    if (kept != 0) next_.Put(Map(b), kept);
  }
  void End() { next_.End(); }

 private:
  static constexpr uint32_t kRing = 16;  // a power of two above the marker length

  uint8_t Map(uint8_t b) const {
    if (b == '|') return inLabSection_ ? '|' : 0x9D;
    return kFrenchSevenBit.Map(b);
  }
  // True when the eleven bytes before the one arriving are `marker`.
  bool WindowIs(const char* marker) const {
    for (uint32_t i = 0; i < kLabMarkerBytes; ++i) {
      if (ring_[(seen_ - kLabMarkerBytes + i) & (kRing - 1)] != static_cast<uint8_t>(marker[i])) return false;
    }
    return true;
  }
  void One(uint8_t b) {
    // Both markers end in "B****" or "N****": exactly four stars before b.
    if (seen_ >= kLabMarkerBytes && trailingStars_ == 4) {
      if (WindowIs(kLabBegin)) inLabSection_ = true;
      if (WindowIs(kLabEnd)) inLabSection_ = false;
    }
    if (lineEnds_.Fold(b, 1) != 0) next_.Put(Map(b), 1);
    ring_[seen_ & (kRing - 1)] = b;
    ++seen_;
    trailingStars_ = b == '*' ? trailingStars_ + (trailingStars_ < 5 ? 1 : 0) : 0;
    sameAsLast_ = b == last_ ? sameAsLast_ + (sameAsLast_ < kRing ? 1 : 0) : 1;
    last_ = b;
  }

  Next& next_;
  CrLfFold lineEnds_;
  bool inLabSection_ = false;
  uint8_t ring_[kRing] = {};
  uint64_t seen_ = 0;           // bytes of the trimmed text so far
  uint32_t trailingStars_ = 0;  // up to 5
  uint32_t sameAsLast_ = 0;     // up to kRing
  uint8_t last_ = 0;
};

// Trim, then the conversion that asciiMode (taken as a 16-bit value) names:
// 0, 2 or 3 the 8-bit table, 1 the French 7-bit variant, any other value
// none (line ends included). feed(stage) puts the text into the first stage
// and ends it.
template <typename Sink, typename Feed>
void ConvertInto(int32_t asciiMode, Sink& sink, Feed&& feed) {
  switch (static_cast<int16_t>(asciiMode)) {
    case 0:
    case 2:
    case 3: {
      EightBitStage<Sink> convert(sink);
      LineEndTrim<EightBitStage<Sink>> trim(convert);
      feed(trim);
      return;
    }
    case 1: {
      FrenchSevenBitStage<Sink> convert(sink);
      LineEndTrim<FrenchSevenBitStage<Sink>> trim(convert);
      feed(trim);
      return;
    }
    default: {
      LineEndTrim<Sink> trim(sink);
      feed(trim);
      return;
    }
  }
}

// A text already in memory, into a stage.
auto FeedText(const uint8_t* text, uint32_t length) {
  return [text, length](auto& stage) {
    for (uint32_t i = 0; i < length; ++i) stage.Put(text[i], 1);
    stage.End();
  };
}

// The expansion of a body into a stage: its first `limit` bytes (the last
// byte of the expansion is not part of the text), up to its first NUL byte.
auto FeedExpansion(DescrambledBody body, uint64_t limit) {
  return [body, limit](auto& stage) {
    uint64_t left = limit;
    WalkRuns(body, [&](uint8_t b, uint32_t count) {
      if (left == 0 || b == 0) return false;  // runs never give 0: only a literal does
      const uint32_t n = count < left ? count : static_cast<uint32_t>(left);
      stage.Put(b, n);
      left -= n;
      return true;
    });
    stage.End();
  };
}

// Bytes of the whole expansion, counted until they pass `bound`.
uint64_t ExpandedBytes(DescrambledBody body, uint64_t bound) {
  uint64_t total = 0;
  WalkRuns(body, [&](uint8_t, uint32_t count) {
    total += count;
    return total <= bound;
  });
  return total;
}

// Decimal value of exactly two characters, read the way strtol reads a text
// (C-locale white space, then a sign, then digits; no digit gives 0).
int32_t TwoDigitNumber(const uint8_t* field) {
  auto isSpace = [](uint8_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  uint32_t i = 0;
  while (i < 2 && isSpace(field[i])) ++i;
  bool negative = false;
  if (i < 2 && (field[i] == '+' || field[i] == '-')) {
    negative = field[i] == '-';
    ++i;
  }
  int32_t value = 0;
  for (; i < 2 && field[i] >= '0' && field[i] <= '9'; ++i) value = value * 10 + (field[i] - '0');
  return negative ? -value : value;
}

// One 40-byte name field as a NUL-terminated text: a NUL byte ends it early.
void CopyNameField(const uint8_t* field, char* out) {
  uint32_t n = 0;
  while (n < kHprimNameBytes && field[n] != 0) {
    out[n] = static_cast<char>(field[n]);
    ++n;
  }
  out[n] = 0;
}

}  // namespace

int32_t HprimDecoder::Init(Platform* services) {
  services_ = services;
  return services_ != nullptr ? kOk : kErrGeneric;
}

void HprimDecoder::Term() { services_ = nullptr; }

uint8_t* HprimDecoder::NewText(uint32_t length) {
  if (length == UINT32_MAX) return nullptr;
  auto* text = static_cast<uint8_t*>(services_->Allocate(length + 1));
  if (text != nullptr) text[length] = 0;
  return text;
}

bool HprimDecoder::IsNameChar(uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' ||
         b == ' ' || b == '-' || b == '.';
}

void HprimDecoder::TrimTrailingSpaces(char* field) {
  size_t n = std::strlen(field);
  while (n > 0 && field[n - 1] == ' ') --n;
  field[n] = 0;
}

int32_t HprimDecoder::ParseHprimRecord(const uint8_t* record, int32_t len, HprimHeader** header,
                                       const uint8_t** body, uint32_t* bodyLength) {
  *header = nullptr;
  *body = nullptr;
  *bodyLength = 0;
  if (len < kHprimMinRecord) return kErrRecordTooShort;
  auto* h = static_cast<HprimHeader*>(services_->Allocate(sizeof(HprimHeader)));
  if (h == nullptr) return kErrNoMemory;

  CopyNameField(record + 0, h->emetteur);
  CopyNameField(record + 40, h->cabinet);
  for (uint32_t i = 0; i < kHprimNameBytes; ++i) {
    const uint8_t b = record[80 + i];
    h->medecin[i] = IsNameChar(b) ? static_cast<char>(b) : '?';
  }
  h->medecin[kHprimNameBytes] = 0;
  h->asciiMode = TwoDigitNumber(record + 120);
  h->secondNumber = TwoDigitNumber(record + 122);
  TrimTrailingSpaces(h->emetteur);
  TrimTrailingSpaces(h->cabinet);
  TrimTrailingSpaces(h->medecin);

  *header = h;
  // A 255-byte record ends before the body offset: its body is empty.
  const uint32_t total = static_cast<uint32_t>(len);
  if (total > kHprimBodyOffset) {
    *body = record + kHprimBodyOffset;
    *bodyLength = total - kHprimBodyOffset;
  }
  return kOk;
}

int32_t HprimDecoder::DecodeReportText(const char* prefix, uint32_t prefixLength, const uint8_t* body,
                                       uint32_t length, const char* key, int32_t asciiMode, uint8_t** text,
                                       uint32_t* textLength) {
  *text = nullptr;
  *textLength = 0;
  // Keys are held in 99 bytes; a longer key is cut, not refused, so a
  // caller's over-long key decodes as its first 99 bytes would.
  const size_t keyLength = key != nullptr ? strnlen(key, kHprimMaxKeyBytes) : 0;
  const DescrambledBody descrambled(body, length, key, keyLength);

  // Refused before anything is allocated: the code turns 3 bytes into 255.
  const uint64_t expanded = ExpandedBytes(descrambled, kHprimMaxExpansion);
  if (expanded > kHprimMaxExpansion) return kErrReportTooLarge;
  const uint64_t limit = expanded != 0 ? expanded - 1 : 0;

  CountingSink counter;
  ConvertInto(asciiMode, counter, FeedExpansion(descrambled, limit));
  const uint64_t total = uint64_t{prefixLength} + counter.bytes();  // <= prefix + 64 MiB
  if (total >= UINT32_MAX) return kErrNoMemory;
  uint8_t* out = NewText(static_cast<uint32_t>(total));
  if (out == nullptr) return kErrNoMemory;
  if (prefixLength != 0) std::memcpy(out, prefix, prefixLength);
  WritingSink writer(out + prefixLength);
  ConvertInto(asciiMode, writer, FeedExpansion(descrambled, limit));
  // Both runs took the same road: the text fills the buffer exactly.
  *text = out;
  *textLength = static_cast<uint32_t>(writer.at() - out);
  return kOk;
}

int32_t HprimDecoder::DescrambleAndExpand(const uint8_t* body, uint32_t length, const char* key,
                                          int32_t asciiMode, uint8_t** text, uint32_t* textLength) {
  return DecodeReportText(nullptr, 0, body, length, key, asciiMode, text, textLength);
}

int32_t HprimDecoder::ConvertReportText(const uint8_t* text, uint32_t length, int32_t asciiMode,
                                        uint8_t** out, uint32_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  uint8_t* result = NewText(length);  // neither step lengthens a text
  if (result == nullptr) return kErrNoMemory;
  WritingSink writer(result);
  ConvertInto(asciiMode, writer, FeedText(text, length));
  *outLength = static_cast<uint32_t>(writer.at() - result);
  result[*outLength] = 0;
  *out = result;
  return kOk;
}

namespace {

// One stage alone over a text in memory, into a new text of at most its
// length.
template <template <typename> class Stage>
int32_t RunStage(uint8_t* result, const uint8_t* text, uint32_t length, uint8_t** out, uint32_t* outLength) {
  if (result == nullptr) return kErrNoMemory;
  WritingSink writer(result);
  Stage<WritingSink> stage(writer);
  FeedText(text, length)(stage);
  *outLength = static_cast<uint32_t>(writer.at() - result);
  result[*outLength] = 0;
  *out = result;
  return kOk;
}

}  // namespace

int32_t HprimDecoder::TrimLineEndSpaces(const uint8_t* text, uint32_t length, uint8_t** out,
                                        uint32_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  return RunStage<LineEndTrim>(NewText(length), text, length, out, outLength);
}

int32_t HprimDecoder::EightBitToMac(const uint8_t* text, uint32_t length, uint8_t** out,
                                    uint32_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  return RunStage<EightBitStage>(NewText(length), text, length, out, outLength);
}

int32_t HprimDecoder::FrenchSevenBitToMac(const uint8_t* text, uint32_t length, uint8_t** out,
                                          uint32_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  return RunStage<FrenchSevenBitStage>(NewText(length), text, length, out, outLength);
}

}  // namespace korv
