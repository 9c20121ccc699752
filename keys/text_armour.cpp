// "#BINASCII1#" armour. Body: the count as 8 hex digits, four symbols per
// three data bytes (lowest six bits first, a short last group padded with
// zero bytes, no filler character), the check as 8 hex digits; cut into
// lines of 60 characters.
#include <array>
#include <cstring>

#include "keys/armour_stream.h"
#include "keys/fast_kernels.h"
#include "keys/text_armour.h"
#include "keys/xor_fold.h"
#include "platform/cpu_features.h"
#include "platform/owned_buffer.h"
#include "platform/platform.h"
#include "platform/result_codes.h"
#include "platform/secure_wipe.h"

namespace korv {

namespace {

constexpr uint8_t kNotSymbol = 255;

constexpr std::array<uint8_t, 256> MakeReverseTable() {
  std::array<uint8_t, 256> t{};
  for (auto& e : t) e = kNotSymbol;
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(kArmourAlphabet[i])] = i;
  return t;
}

constexpr std::array<uint8_t, 256> kReverse = MakeReverseTable();

constexpr bool AlphabetIsSound() {
  for (int i = 0; i < 64; ++i) {
    const auto c = static_cast<uint8_t>(kArmourAlphabet[i]);
    if (c < 33 || c > 126 || c == '#') return false;
    for (int j = 0; j < i; ++j)
      if (kArmourAlphabet[j] == kArmourAlphabet[i]) return false;
  }
  for (int i = 0; i < 16; ++i)
    if (kArmourAlphabet[i] != "0123456789ABCDEF"[i]) return false;
  return true;
}
static_assert(AlphabetIsSound(), "64 distinct printable characters, hex digits first, no '#'");

// The check starts at 0xFFFFFFFF; each byte is XORed into the low eight
// bits. It is gathered a stretch at a time while the coders pass over the
// bytes (still in the cache), not in a pass of its own.
constexpr uint32_t CheckOf(uint8_t folded) { return 0xFFFFFFFFu ^ folded; }
constexpr size_t kCheckStretch = 16 * 1024;
// In place, the writing stays behind the bytes still to be folded and read.
static_assert(kArmourInPlaceSlack >= kCheckStretch + 4 * kArmourLineLength + 128);

constexpr uint32_t kBeginLength = 11;  // "#BINASCII1#"
constexpr uint32_t kEndLength = 14;    // "#ENDBINASCII1#"

// The widest family of the armour's coders that may run. Each call picks it
// once; the coders' loops are made for each width.
enum class Width { kScalar, kSimd, kWide, kWidest };

Width ArmourWidth() {
  if (cpu::Use(cpu::Kernel::kArmour512)) return Width::kWidest;
  if (cpu::Use(cpu::Kernel::kArmourWide)) return Width::kWide;
  if (cpu::Use(cpu::Kernel::kArmour)) return Width::kSimd;
  return Width::kScalar;
}

}  // namespace

// Where the encoder stands in the data and in the text while it writes the
// body. The body's line breaks never split a group: the count takes 8
// characters, each group 4, and a line 60, so every group starts at a column
// that is a multiple of 4.
namespace armour_detail {
struct Encoder {
  const uint8_t* in;        // the next byte to encode
  const uint8_t* end;       // past the data
  const uint8_t* foldedTo;  // the bytes before it are in `folded`
  uint8_t folded;
  uint8_t* w;  // the next text byte
  const char* lineEnd;
  uint32_t le;          // lineEnd's length
  uint32_t column;      // characters on the current line
  uint64_t groupsLeft;  // groups still to write
  uint32_t shortBytes;  // the data bytes of a short last group, or 0

  uint64_t Left() const { return uint64_t(end - in); }
  void Put(const void* p, uint32_t n) {
    std::memcpy(w, p, n);
    w += n;
  }
  // The check of the bytes up to `to`, for a kernel that gives the check of
  // the bytes it reads.
  void FoldTo(const uint8_t* to) {
    folded ^= XorFold(foldedTo, size_t(to - foldedTo));
    foldedTo = to;
  }
  // Bytes coded without their check are folded a stretch at a time.
  void FoldDue() {
    if (size_t(in - foldedTo) >= kCheckStretch) FoldTo(in);
  }
};
}  // namespace armour_detail
using armour_detail::Encoder;

namespace {

// At the end of a line: whole lines of 15 groups, each with the line end
// before it, while the short last group and 7 readable bytes stay behind.
// The kernel gives the check of its bytes. False when it wrote no line.
template <Width W>
bool EncodeLines(Encoder& e) {
  if constexpr (W == Width::kWidest || W == Width::kWide) {
    if (e.groupsLeft <= 15 || e.le > 4) return false;
    const uint64_t left = e.Left();
    uint64_t lines = (e.groupsLeft - 1) / 15;
    const uint64_t readable = left >= 52 ? (left - 7) / 45 : 0;
    if (lines > readable) lines = readable;
    if (lines == 0) return false;
    e.FoldTo(e.in);
    const auto count = static_cast<uint32_t>(lines);
    e.folded ^= W == Width::kWidest ? fast::ArmourEncodeLines512(e.in, count, e.lineEnd, e.le, e.w)
                                    : fast::ArmourEncodeLines(e.in, count, e.lineEnd, e.le, e.w);
    e.in += 45 * lines;
    e.foldedTo = e.in;
    e.w += (e.le + 60) * lines;
    e.groupsLeft -= 15 * lines;
    return true;
  } else {
    return false;
  }
}

// One group of three bytes as four symbols, lowest six bits first.
inline void PutGroup(uint32_t v, uint8_t* w) {
  w[0] = uint8_t(kArmourAlphabet[v & 63]);
  w[1] = uint8_t(kArmourAlphabet[(v >> 6) & 63]);
  w[2] = uint8_t(kArmourAlphabet[(v >> 12) & 63]);
  w[3] = uint8_t(kArmourAlphabet[v >> 18]);
}

// `whole` complete groups on the current line: the kernel of width W as far
// as it may read, then one group at a time.
template <Width W>
void EncodeGroups(Encoder& e, uint64_t whole) {
  if constexpr (W == Width::kWidest) {
    if (whole >= 16) {
      // Sixteen groups at a time, 48 bytes read exactly.
      uint64_t units = whole / 16;
      const uint64_t readable = e.Left() / 48;
      if (units > readable) units = readable;
      e.FoldTo(e.in);
      e.folded ^= fast::ArmourEncodeUnits512(e.in, static_cast<uint32_t>(units), e.w);
      e.in += 48 * units;
      e.foldedTo = e.in;
      e.w += 64 * units;
      whole -= 16 * units;
    }
  } else if constexpr (W == Width::kWide) {
    if (whole >= 8) {
      // Eight groups at a time while 28 bytes can be read.
      uint64_t units = whole / 8;
      const uint64_t left = e.Left();
      const uint64_t readable = left >= 28 ? (left - 4) / 24 : 0;
      if (units > readable) units = readable;
      e.FoldTo(e.in);
      e.folded ^= fast::ArmourEncodeUnitsWide(e.in, static_cast<uint32_t>(units), e.w);
      e.in += 24 * units;
      e.foldedTo = e.in;
      e.w += 32 * units;
      whole -= 8 * units;
    }
  } else if constexpr (W == Width::kSimd) {
    if (whole >= 4) {
      // Four groups at a time while 16 bytes can be read.
      uint64_t units = whole / 4;
      const uint64_t left = e.Left();
      const uint64_t readable = left >= 16 ? (left - 4) / 12 : 0;
      if (units > readable) units = readable;
      fast::ArmourEncodeUnits(e.in, static_cast<uint32_t>(units), e.w);
      e.in += 12 * units;
      e.w += 16 * units;
      whole -= 4 * units;
    }
  }
  const uint8_t* in = e.in;
  uint8_t* w = e.w;
  for (; whole > 0; --whole, in += 3, w += 4) PutGroup((uint32_t(in[0]) << 16) | (uint32_t(in[1]) << 8) | in[2], w);
  e.in = in;
  e.w = w;
}

// The last group of all when it is short, completed with zero bytes.
void EncodeShortGroup(Encoder& e) {
  uint32_t v = uint32_t(e.in[0]) << 16;
  if (e.shortBytes == 2) v |= uint32_t(e.in[1]) << 8;
  PutGroup(v, e.w);
  e.w += 4;
}

// The groups after the count, line by line.
template <Width W>
void EncodeBody(Encoder& e) {
  while (e.groupsLeft > 0) {
    if (e.column == kArmourLineLength) {
      if (EncodeLines<W>(e)) continue;  // at the end of a line again
      e.Put(e.lineEnd, e.le);
      e.column = 0;
    }
    uint64_t run = (kArmourLineLength - e.column) / 4;
    if (run > e.groupsLeft) run = e.groupsLeft;
    e.groupsLeft -= run;
    e.column += static_cast<uint32_t>(run) * 4;
    const bool shortEnd = e.groupsLeft == 0 && e.shortBytes != 0;
    EncodeGroups<W>(e, shortEnd ? run - 1 : run);
    if (shortEnd) EncodeShortGroup(e);
    e.FoldDue();
  }
}

// The begin marker and the count's eight digits.
void EncodeHead(Platform* services, Encoder& e, uint32_t count) {
  char hex[8];
  char* cursor = hex;
  services->PutHex8(count, &cursor);
  e.Put(kArmourBegin, kBeginLength);
  e.Put(e.lineEnd, e.le);
  e.Put(hex, 8);
}

// The groups of the bytes from e.in to e.end on the coders of `width`,
// every byte folded into the check.
void EncodeBodyOn(Width width, Encoder& e) {
  switch (width) {
    case Width::kWidest: EncodeBody<Width::kWidest>(e); break;
    case Width::kWide: EncodeBody<Width::kWide>(e); break;
    case Width::kSimd: EncodeBody<Width::kSimd>(e); break;
    case Width::kScalar: EncodeBody<Width::kScalar>(e); break;
  }
  e.FoldTo(e.end);
}

// The check's eight digits, which may straddle a line break, then the end
// marker on a line of its own.
void EncodeTail(Platform* services, Encoder& e) {
  char check[8];
  char* cursor = check;
  services->PutHex8(CheckOf(e.folded), &cursor);
  for (char c : check) {
    if (e.column == kArmourLineLength) {
      e.Put(e.lineEnd, e.le);
      e.column = 0;
    }
    *e.w++ = uint8_t(c);
    ++e.column;
  }
  e.Put(e.lineEnd, e.le);
  e.Put(kArmourEnd, kEndLength);
  e.Put(e.lineEnd, e.le);
}

}  // namespace

int32_t TextArmour::Init(Platform* services) {
  services_ = services;
  return kOk;
}

int32_t TextArmour::Term() { return kOk; }

uint32_t TextArmour::EncodedLength(uint32_t count) {
  const uint64_t groups = (uint64_t(count) + 2) / 3;
  const uint64_t bodyLength = 16 + 4 * groups;
  const uint64_t le = std::strlen(services_->LineEnd());
  const uint64_t lineBreaks = (bodyLength - 1) / kArmourLineLength;
  const uint64_t textLength = kBeginLength + le + bodyLength + lineBreaks * le + le + kEndLength + le;
  return textLength > UINT32_MAX ? 0 : static_cast<uint32_t>(textLength);
}

int32_t TextArmour::Encode(const uint8_t* data, uint32_t count, uint8_t** outText, uint32_t* outLength) {
  *outText = nullptr;
  *outLength = 0;
  const uint32_t textLength = EncodedLength(count);
  if (textLength == 0) return kErrNoMemory;
  // Every byte of the text is written by EncodeInto: no space fill first.
  auto* text = static_cast<uint8_t*>(services_->AllocateForOverwrite(textLength));
  if (text == nullptr) return kErrNoMemory;
  EncodeInto(data, count, text);
  *outText = text;
  *outLength = textLength;
  return kOk;
}

// One pass straight into the text at its final length: the marker, the
// count, the groups, the check of every byte and the end marker.
void TextArmour::EncodeInto(const uint8_t* data, uint32_t count, uint8_t* text) {
  const char* lineEnd = services_->LineEnd();
  Encoder e{data, data + count, data, 0, text, lineEnd, static_cast<uint32_t>(std::strlen(lineEnd)), 8,
            (uint64_t(count) + 2) / 3, count % 3};
  EncodeHead(services_, e, count);
  EncodeBodyOn(ArmourWidth(), e);
  EncodeTail(services_, e);
}

// The stream keeps between stretches what an Encoder holds through the
// whole block: the text's end, the column and the check.
ArmourStream::ArmourStream(Platform* services, uint32_t count, uint8_t* text)
    : services_(services), lineEnd_(services->LineEnd()), text_(text), w_(text) {
  le_ = static_cast<uint32_t>(std::strlen(lineEnd_));
  width_ = static_cast<uint8_t>(ArmourWidth());
  Encoder e = Resume(nullptr, 0, false);
  EncodeHead(services_, e, count);
  Keep(e);
}

Encoder ArmourStream::Resume(const uint8_t* data, uint32_t m, bool last) const {
  return Encoder{data, data + m, data, folded_, w_, lineEnd_, le_, column_, (uint64_t(m) + 2) / 3, last ? m % 3 : 0};
}

void ArmourStream::Keep(const Encoder& e) {
  folded_ = e.folded;
  w_ = e.w;
  column_ = e.column;
}

void ArmourStream::Feed(const uint8_t* data, uint32_t n) {
  if (pendingCount_ > 0) {
    const uint32_t take = 3 - pendingCount_ < n ? 3 - pendingCount_ : n;
    std::memcpy(pending_ + pendingCount_, data, take);
    pendingCount_ += take;
    data += take;
    n -= take;
    if (pendingCount_ < 3) return;
    Groups(pending_, 3, false);
    pendingCount_ = 0;
  }
  const uint32_t whole = n / 3 * 3;
  Groups(data, whole, false);
  pendingCount_ = n - whole;
  std::memcpy(pending_, data + whole, pendingCount_);
}

void ArmourStream::Groups(const uint8_t* data, uint32_t m, bool last) {
  Encoder e = Resume(data, m, last);
  EncodeBodyOn(static_cast<Width>(width_), e);
  Keep(e);
}

uint32_t ArmourStream::Finish() {
  if (pendingCount_ > 0) {
    Groups(pending_, pendingCount_, true);
    pendingCount_ = 0;
  }
  Encoder e = Resume(nullptr, 0, false);
  EncodeTail(services_, e);
  Keep(e);
  return static_cast<uint32_t>(w_ - text_);
}

namespace {

// The symbol values of the alphabet characters among n text bytes, in
// order, into out (room for n); returns how many.
template <Width W>
uint32_t CollectSymbols(const uint8_t* in, uint32_t n, uint8_t* out) {
  uint32_t count = 0;
  uint32_t i = 0;
  if constexpr (W == Width::kWidest) {
    count = fast::ArmourCollectBlocks512(in, n / 64, out);
    i = n / 64 * 64;
  } else if constexpr (W == Width::kWide) {
    count = fast::ArmourCollectBlocksWide(in, n / 32, out);
    i = n / 32 * 32;
  } else if constexpr (W == Width::kSimd) {
    count = fast::ArmourCollectBlocks(in, n / 16, out);
    i = n / 16 * 16;
  }
  for (; i < n; ++i) {
    const uint8_t value = kReverse[in[i]];
    out[count] = value;
    count += value != kNotSymbol;
  }
  return count;
}

template <Width W>
uint64_t CountSymbols(const uint8_t* in, uint32_t n) {
  uint64_t count = 0;
  uint32_t i = 0;
  if constexpr (W == Width::kWidest) {
    count = fast::ArmourCountBlocks512(in, n / 64);
    i = n / 64 * 64;
  } else if constexpr (W == Width::kWide) {
    count = fast::ArmourCountBlocksWide(in, n / 32);
    i = n / 32 * 32;
  }
  for (; i < n; ++i) count += kReverse[in[i]] != kNotSymbol;
  return count;
}

// Text bytes whose symbols are collected at a time: their symbols and the
// bytes they decode to stay in the processor's cache.
constexpr uint32_t kDecodeStretch = 32 * 1024;

// The body as the encoder lays it out: after the begin marker a line end,
// the first line (the count's 8 symbols and 13 groups), then line end and
// line of 15 groups again and again. Any line end of 1 to 4 bytes outside
// the alphabet counts, as long as it is the same everywhere and holds no
// "#" (so no end marker can start among the lines).
struct RegularLines {
  uint32_t lineEndLength = 0;
  uint32_t lineEndWord = 0;  // its bytes, in memory order, the rest zero
};

// Whether span[0, room) opens with a line end, 60 alphabet characters and
// the same line end again.
bool OpensWithRegularLines(const uint8_t* span, uint32_t room, RegularLines* lines) {
  uint32_t le = 0;
  while (le < room && le <= 4 && kReverse[span[le]] == kNotSymbol) {
    if (span[le] == '#') return false;
    ++le;
  }
  if (le == 0 || le > 4 || room < 2 * le + kArmourLineLength) return false;
  for (uint32_t i = 0; i < kArmourLineLength; ++i)
    if (kReverse[span[le + i]] == kNotSymbol) return false;
  if (std::memcmp(span, span + le + kArmourLineLength, le) != 0) return false;
  uint8_t bytes[4] = {0, 0, 0, 0};
  std::memcpy(bytes, span, le);
  lines->lineEndLength = le;
  std::memcpy(&lines->lineEndWord, bytes, 4);
  return true;
}

// Whether the body after the begin marker at `begin`, in a NUL-terminated
// text, opens with regular lines (OpensWithRegularLines on the bytes it
// looks at, all before the terminator) and no end marker starts on the
// begin marker's last "#".
bool OpensWithRegularLinesToTerminator(const char* begin) {
  constexpr size_t kOpening = 2 * 4 + kArmourLineLength;  // what OpensWithRegularLines looks at
  const char* span = begin + kBeginLength;
  RegularLines lines;
  return std::strncmp(span - 1, kArmourEnd, kEndLength) != 0 && strnlen(span, kOpening) == kOpening &&
         OpensWithRegularLines(reinterpret_cast<const uint8_t*>(span), kOpening, &lines);
}

// The first line's 13 groups (the 52 characters after the count) -> 39
// bytes; returns their check.
uint8_t DecodeFirstLine(const uint8_t* chars, uint8_t* out) {
  for (int g = 0; g < 13; ++g, chars += 4, out += 3) {
    const uint32_t v = uint32_t(kReverse[chars[0]]) | (uint32_t(kReverse[chars[1]]) << 6) |
                       (uint32_t(kReverse[chars[2]]) << 12) | (uint32_t(kReverse[chars[3]]) << 18);
    out[0] = static_cast<uint8_t>(v >> 16);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v);
  }
  return XorFold(out - 39, 39);
}

// Lines decoded between two tellings of the bytes made (180 KB).
constexpr uint32_t kLinesTold = 4096;

// Past this many bytes into a text the positions of FindFirst are no
// longer sound.
constexpr size_t kFar = size_t(INT32_MAX) - 64;

// Decoding a text to its terminator, a buffer for a stated count up to
// this is taken before the text is known to carry it (DecodeBytes hands it
// back when it does not).
constexpr uint32_t kCountTakenOnTrust = 64u << 20;

// The decoder's state over one span: where its end is, the count, the
// symbols of the stretch at hand and the bytes made so far.
struct Decoder {
  Platform* services;
  const uint8_t* span;
  // Open: the rest of the text until the end marker is found (first looked
  // for past the regular lines decoded first). No end marker starts before
  // span, and span opens with a line end and a line of 60 symbols, so the
  // span holds 16 symbols whatever follows. Every answer that depends on
  // the span's end waits until it is known.
  uint32_t spanLength;
  uint32_t room;  // the span's length as given, which the end never passes
  bool endKnown;
  // Open on a NUL-terminated text whose length is not known: `room` is a
  // bound, and the span's bytes are looked at only as far as the bytes
  // before them are no NUL, until KnowRoom finds the terminator, past the
  // regular lines.
  bool toTerminator = false;
  // Told of the bytes made as they are (TextArmour::OnBytes), or null.
  const TextArmour::BytesMade* told = nullptr;
  uint32_t n = 0;  // the stated count
  char tail[8] = {};
  uint8_t* sym = nullptr;
  uint8_t* out = nullptr;
  uint32_t textAt = 0;     // text bytes whose symbols were collected
  uint32_t produced = 0;   // bytes written (the last group may pass n)
  uint8_t folded = 0;      // check of out[0, min(produced, n))
  uint32_t have = 0;       // symbols in sym not yet decoded
  uint32_t skip = 8;       // the count's symbols, not data
  uint64_t collected = 0;  // symbols of span[0, textAt)

  // The bytes made so far, final, to the one who is told: the first n at
  // most (the last group may write past them).
  void Tell() const {
    if (told != nullptr && *told) (*told)(out, produced < n ? produced : n, n);
  }

  // The terminator found, from the first byte not yet decoded on: the span
  // ends there (a text that reaches the bound ends at the bound).
  void KnowRoom() {
    if (!toTerminator) return;
    toTerminator = false;
    room = spanLength = textAt + static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(span) + textAt,
                                                               room - textAt));
  }

  bool FindEnd() {
    KnowRoom();
    if (endKnown) return true;
    const int32_t at = services->FindFirst(span + textAt, room - textAt, kArmourEnd);
    if (at < 0) return false;
    spanLength = textAt + static_cast<uint32_t>(at);
    endKnown = true;
    return true;
  }

  // The count and the check: the first and last eight symbols, read as the
  // characters they came from. False with fewer than 16 symbols.
  bool ReadCount() {
    char head[8];
    for (uint32_t k = 0, i = 0; k < 8; ++i) {
      if (i == spanLength) return false;
      if (kReverse[span[i]] != kNotSymbol) head[k++] = char(span[i]);
    }
    const char* cursor = head;
    n = services->GetHex8(&cursor);
    return true;
  }
  bool ReadTail() {
    for (uint32_t i = spanLength, k = 8; k > 0;) {
      if (i == 0) return false;
      if (kReverse[span[--i]] != kNotSymbol) tail[--k] = char(span[i]);
    }
    return true;
  }
  uint32_t StatedCheck() const {
    const char* cursor = tail;
    return services->GetHex8(&cursor);
  }

  // Only whole groups of four symbols make bytes: a stated count beyond what
  // they give would hand out bytes the text never carried. The symbols are
  // counted on the way (the groups decoded, then what is left): a count
  // that no text this long could carry is refused at once (open: none that
  // the rest of the text could carry, the span checked once its end is
  // known).
  bool CountRefused(uint64_t symbolCount) const { return symbolCount < 16 || n > (symbolCount - 16) / 4 * 3; }
  bool CountTooLong() const { return n > spanLength / 4 * 3; }
  // Open, once the end is known: what a span known from the start was
  // refused for before its bytes were made.
  bool SpanRefused() { return !FindEnd() || !ReadTail() || CountTooLong(); }
};

// Regular lines first, in one pass: the first line's 13 groups, then whole
// lines of 15 while their bytes stay within the count (the rest, whatever it
// holds, is left to the stretches) and their text within the span (open:
// the text, as no end marker starts among them).
template <Width W>
void DecodeRegularLines(Decoder& d) {
  if constexpr (W == Width::kWidest) {
    RegularLines lines;
    if (d.n < 39 + 45 || !OpensWithRegularLines(d.span, d.spanLength, &lines)) return;
    const uint32_t step = lines.lineEndLength + kArmourLineLength;
    uint32_t maxLines = (d.n - 39) / 45;
    // To a terminator the lines stop at the first that holds it, which a
    // span of that length would have let them reach (all its lines lie in
    // it, the first too).
    if (!d.toTerminator && maxLines > d.spanLength / step - 1) maxLines = d.spanLength / step - 1;
    d.folded = DecodeFirstLine(d.span + lines.lineEndLength + 8, d.out);
    // A batch of lines at a time when someone is told of the bytes: each
    // batch's bytes go to them while they are in the cache.
    const uint32_t batch = d.told != nullptr ? kLinesTold : maxLines;
    uint32_t decoded = 0;
    for (;;) {
      const uint32_t want = maxLines - decoded < batch ? maxLines - decoded : batch;
      const uint32_t got = fast::ArmourDecodeLines512(d.span + step * (decoded + 1), want, lines.lineEndWord,
                                                      lines.lineEndLength, d.out + 39 + 45 * size_t(decoded),
                                                      &d.folded, d.toTerminator);
      decoded += got;
      d.produced = 39 + 45 * decoded;
      d.Tell();
      if (got < want || decoded == maxLines) break;
    }
    d.textAt = step * (decoded + 1);
    d.collected = uint64_t(kArmourLineLength) * (decoded + 1);
    d.skip = 0;
  }
}

// g groups of the symbols at s into the bytes after those produced: the
// kernel of width W as far as it may write, then one group at a time.
// Returns the symbols after them.
template <Width W>
const uint8_t* DecodeGroups(Decoder& d, const uint8_t* s, uint32_t g) {
  uint8_t* w = d.out + d.produced;
  if constexpr (W == Width::kWidest) {
    // 48 bytes per step, written exactly, all within the first n.
    uint32_t units = g / 16;
    if (48 * units > d.n - d.produced) units = (d.n - d.produced) / 48;
    d.folded ^= fast::ArmourDecodeUnits512(s, units, w);
    s += 64 * size_t(units);
    w += 48 * size_t(units);
    d.produced += 48 * units;
    g -= 16 * units;
  } else if constexpr (W == Width::kWide) {
    // 24 bytes per step, written exactly, all within the first n; the
    // kernel gives their check.
    uint32_t units = g / 8;
    if (24 * units > d.n - d.produced) units = (d.n - d.produced) / 24;
    d.folded ^= fast::ArmourDecodeUnitsWide(s, units, w);
    s += 32 * size_t(units);
    w += 24 * size_t(units);
    d.produced += 24 * units;
    g -= 8 * units;
  } else if constexpr (W == Width::kSimd) {
    if (g >= 4) {
      // Twelve bytes per step, each step writing 16: keep 4 bytes of room.
      uint32_t units = g / 4;
      if (12 * units + 4 > d.n + 3 - d.produced) units = (d.n - 1 - d.produced) / 12;
      fast::ArmourDecodeUnits(s, units, w);
      d.folded ^= XorFold(w, 12 * size_t(units));
      s += 16 * size_t(units);
      w += 12 * size_t(units);
      d.produced += 12 * units;
      g -= 4 * units;
    }
  }
  const uint32_t foldFrom = d.produced;
  for (uint32_t k = g; k > 0; --k, s += 4, w += 3) {
    const uint32_t v = uint32_t(s[0]) | (uint32_t(s[1]) << 6) | (uint32_t(s[2]) << 12) | (uint32_t(s[3]) << 18);
    w[0] = static_cast<uint8_t>(v >> 16);
    w[1] = static_cast<uint8_t>(v >> 8);
    w[2] = static_cast<uint8_t>(v);
  }
  d.produced += 3 * g;
  d.folded ^= XorFold(d.out + foldFrom, (d.produced < d.n ? d.produced : d.n) - foldFrom);
  return s;
}

// The rest of the span a stretch at a time: its symbols collected, then
// decoded in whole groups. When the count is sound, whole groups of the data
// symbols end before the check's eight, so these never read them; when it
// is not, the bytes are thrown away.
template <Width W>
void DecodeStretches(Decoder& d) {
  const uint32_t stretch = d.spanLength < kDecodeStretch ? d.spanLength : kDecodeStretch;
  while (d.produced < d.n && d.textAt < d.spanLength) {
    const uint32_t take = d.spanLength - d.textAt < stretch ? d.spanLength - d.textAt : stretch;
    const uint32_t got = CollectSymbols<W>(d.span + d.textAt, take, d.sym + d.have);
    d.have += got;
    d.collected += got;
    d.textAt += take;
    const uint32_t from = d.skip < d.have ? d.skip : d.have;
    d.skip -= from;
    const uint32_t groupsWanted = (d.n - d.produced + 2) / 3;
    uint32_t groups = (d.have - from) / 4;
    if (groups > groupsWanted) groups = groupsWanted;
    const uint8_t* s = DecodeGroups<W>(d, d.sym + from, groups);
    // The symbols of a group not yet complete wait for the next stretch.
    d.have = static_cast<uint32_t>(d.sym + d.have - s);
    std::memmove(d.sym, s, d.have);
    d.Tell();
  }
}

// The bytes of a span whose count was read, by the coders of width W. The
// answer as DecodeSpan gives it.
template <Width W>
int32_t DecodeBytes(Decoder& d, bool open, uint8_t** outData, uint32_t* outLength) {
  // n + 3 bytes: the last group may write up to two bytes past n. The
  // groups write all of the first n bytes; only the three after them get
  // the spaces of Allocate (some are written over by the last group).
  d.out = static_cast<uint8_t*>(d.services->AllocateForOverwrite(d.n + 3));
  if (d.out == nullptr) {
    // Out of memory, unless the count is refused anyway.
    d.KnowRoom();
    if (open && d.SpanRefused()) return kErrNoArmour;
    return d.CountRefused(CountSymbols<W>(d.span, d.spanLength)) ? kErrNoArmour : kErrNoMemory;
  }
  std::memset(d.out + d.n, ' ', 3);
  DecodeRegularLines<W>(d);
  d.KnowRoom();
  bool refused = open && d.SpanRefused();
  if (!refused) {
    DecodeStretches<W>(d);
    const uint64_t symbolCount = d.collected + CountSymbols<W>(d.span + d.textAt, d.spanLength - d.textAt);
    refused = d.produced < d.n || d.CountRefused(symbolCount);
  }
  if (refused) {
    // Whoever was told of the bytes may have made them secret.
    if (d.told != nullptr) SecureWipe(d.out, d.n + size_t(3));
    d.services->Free(d.out);
    return kErrNoArmour;
  }
  *outData = d.out;
  *outLength = d.n;
  return CheckOf(d.folded) == d.StatedCheck() ? kOk : kErrArmourCheck;
}

}  // namespace

int32_t TextArmour::Decode(const uint8_t* text, uint32_t length, uint8_t** outData, uint32_t* outLength) {
  *outData = nullptr;
  *outLength = 0;
  if (text == nullptr) return kErrNoArmour;
  const int64_t begin = services_->FindFirst(text, length, kArmourBegin);
  if (begin < 0) return kErrNoArmour;
  const uint32_t spanAt = static_cast<uint32_t>(begin) + kBeginLength;
  // An end marker that starts before the body ends by the begin marker's
  // 13th byte on (it may open on the begin marker's last "#"): looked for
  // there first. Then, on a body of regular lines, the rest of the text is
  // searched only past the lines, which hold no "#" (one pass over them).
  const uint32_t near = length - spanAt < kEndLength - 1 ? length : spanAt + kEndLength - 1;
  int64_t end = services_->FindFirst(text, near, kArmourEnd);
  RegularLines lines;
  if (end < 0 && length <= uint32_t(INT32_MAX) && cpu::Use(cpu::Kernel::kArmour512) &&
      OpensWithRegularLines(text + spanAt, length - spanAt, &lines))
    return DecodeSpan(text + spanAt, length - spanAt, true, outData, outLength);
  if (end < 0) end = services_->FindFirst(text, length, kArmourEnd);
  if (end < 0 || end < begin + kBeginLength) return kErrNoArmour;
  return DecodeSpan(text + spanAt, static_cast<uint32_t>(end - spanAt), false, outData, outLength);
}

int32_t TextArmour::DecodeText(const char* text, uint8_t** outData, uint32_t* outLength) {
  *outData = nullptr;
  *outLength = 0;
  if (text == nullptr) return kErrNoArmour;
  // The first of each marker before the terminator, in one pass over the
  // text to the end marker: the candidates are its "#" characters, which
  // the alphabet never uses. Past where the positions of FindFirst stay
  // sound (a text of 2 GB or more), the two searches over the whole text.
  // On a body of regular lines the pass stops at the begin marker: the
  // lines are decoded in the same pass, each looked at only once the text
  // is known to reach it, and past them the terminator and the end marker
  // are looked for, as Decode finds them past the lines.
  const bool linesToTerminator = cpu::Use(cpu::Kernel::kArmour512);
  int64_t begin = -1, end = -1;
  for (const char* p = text; begin < 0 || end < 0;) {
    p = std::strchr(p, '#');
    if (p == nullptr) return kErrNoArmour;  // a marker missing
    const auto at = static_cast<size_t>(p - text);
    if (at > kFar) {
      const size_t length = std::strlen(text);
      return Decode(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(length), outData, outLength);
    }
    if (begin < 0 && std::strncmp(p, kArmourBegin, kBeginLength) == 0) {
      begin = static_cast<int64_t>(at);
      if (linesToTerminator && OpensWithRegularLinesToTerminator(p)) {
        return DecodeSpan(reinterpret_cast<const uint8_t*>(p) + kBeginLength, static_cast<uint32_t>(kFar - at), true,
                          outData, outLength, true);
      }
    } else if (end < 0 && std::strncmp(p, kArmourEnd, kEndLength) == 0) {
      end = static_cast<int64_t>(at);
      if (begin < 0) return kErrNoArmour;  // the first end comes before any begin
    }
    ++p;
  }
  if (end < begin + kBeginLength) return kErrNoArmour;
  return DecodeSpan(reinterpret_cast<const uint8_t*>(text) + begin + kBeginLength,
                    static_cast<uint32_t>(end - (begin + kBeginLength)), false, outData, outLength);
}

int32_t TextArmour::DecodeSpan(const uint8_t* span, uint32_t spanLength, bool open, uint8_t** outData,
                               uint32_t* outLength, bool toTerminator) {
  if (spanLength < 16) return kErrNoArmour;  // cannot hold 16 symbols
  Decoder d{services_, span, spanLength, spanLength, !open};
  d.toTerminator = toTerminator;
  if (bytesMade_) d.told = &bytesMade_;

  // The symbols of a stretch of text at a time (and the few left over from
  // the one before). Read only where it was written: no space fill. The
  // kernels store up to 64 symbols past their count. Sized on the span's
  // length as given, which its end (once known) never passes.
  const uint32_t symbolRoom = (spanLength < kDecodeStretch ? spanLength : kDecodeStretch) + 128;
  OwnedBuffer<> symbols(services_, Bytes::kPublic,
                        static_cast<uint8_t*>(services_->AllocateForOverwrite(symbolRoom)), symbolRoom);
  if (!symbols) return d.FindEnd() ? kErrNoMemory : kErrNoArmour;
  d.sym = symbols.get();
  if (!d.ReadCount()) return kErrNoArmour;  // fewer than 16 symbols
  // A count past this is measured against the text before a buffer of its
  // size is taken: a short text stating a huge count costs no more than
  // the pass over it.
  if (d.n > kCountTakenOnTrust) d.KnowRoom();
  if (d.endKnown && !d.ReadTail()) return kErrNoArmour;
  // Open to a terminator, against the bound here (no span can carry more
  // than that), and against the span once its end is known (SpanRefused),
  // before any answer.
  if (d.CountTooLong()) return kErrNoArmour;
  switch (ArmourWidth()) {
    case Width::kWidest: return DecodeBytes<Width::kWidest>(d, open, outData, outLength);
    case Width::kWide: return DecodeBytes<Width::kWide>(d, open, outData, outLength);
    case Width::kSimd: return DecodeBytes<Width::kSimd>(d, open, outData, outLength);
    case Width::kScalar: break;
  }
  return DecodeBytes<Width::kScalar>(d, open, outData, outLength);
}

}  // namespace korv
