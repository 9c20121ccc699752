// "#BINASCII1#" armour. Body: the count as 8 hex digits, four symbols per
// three data bytes (lowest six bits first, a short last group padded with
// zero bytes, no filler character), the check as 8 hex digits; cut into
// lines of 60 characters.
#include <array>
#include <cstring>

#include "keys/fast_kernels.h"
#include "keys/text_armour.h"
#include "platform/cpu_features.h"
#include "platform/owned_buffer.h"
#include "platform/platform.h"
#include "platform/result_codes.h"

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

// The XOR of count bytes: eight bytes at a time into words, then their
// bytes folded together.
uint8_t XorFold(const uint8_t* data, size_t count) {
  uint64_t words[4] = {0, 0, 0, 0};
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    uint64_t w[4];
    std::memcpy(w, data + i, 32);
    for (int k = 0; k < 4; ++k) words[k] ^= w[k];
  }
  uint64_t x = words[0] ^ words[1] ^ words[2] ^ words[3];
  x ^= x >> 32;
  x ^= x >> 16;
  x ^= x >> 8;
  auto folded = static_cast<uint8_t>(x);
  for (; i < count; ++i) folded ^= data[i];
  return folded;
}

// The check starts at 0xFFFFFFFF; each byte is XORed into the low eight
// bits. It is gathered a stretch at a time while the coders pass over the
// bytes (still in the cache), not in a pass of its own.
constexpr uint32_t CheckOf(uint8_t folded) { return 0xFFFFFFFFu ^ folded; }
constexpr size_t kCheckStretch = 16 * 1024;
// In place, the writing stays behind the bytes still to be folded and read.
static_assert(kArmourInPlaceSlack >= kCheckStretch + 4 * kArmourLineLength + 128);

constexpr uint32_t kBeginLength = 11;  // "#BINASCII1#"
constexpr uint32_t kEndLength = 14;    // "#ENDBINASCII1#"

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

void TextArmour::EncodeInto(const uint8_t* data, uint32_t count, uint8_t* text) {
  uint8_t folded = 0;
  const uint8_t* foldedTo = data;  // bytes before it are in `folded`
  const uint64_t groups = (uint64_t(count) + 2) / 3;
  const char* lineEnd = services_->LineEnd();
  const uint32_t le = static_cast<uint32_t>(std::strlen(lineEnd));

  // One pass straight into the text at its final length. The body's line
  // breaks never split a group: the count takes 8 characters, each group 4,
  // and a line 60, so every group starts at a column that is a multiple of 4.
  uint8_t* w = text;
  auto put = [&w](const void* p, uint32_t n) {
    std::memcpy(w, p, n);
    w += n;
  };
  char hex[8];
  auto hex8 = [this, &hex](uint32_t value) {
    char* cursor = hex;
    services_->PutHex8(value, &cursor);
  };
  put(kArmourBegin, kBeginLength);
  put(lineEnd, le);

  hex8(count);
  put(hex, 8);
  uint32_t column = 8;
  const uint8_t* in = data;
  const bool widest = cpu::Use(cpu::Kernel::kArmour512);
  const bool wide = !widest && cpu::Use(cpu::Kernel::kArmourWide);
  const bool simd = !widest && !wide && cpu::Use(cpu::Kernel::kArmour);
  uint64_t groupsLeft = groups;
  auto foldDue = [&] {
    if (size_t(in - foldedTo) >= kCheckStretch) {
      folded ^= XorFold(foldedTo, size_t(in - foldedTo));
      foldedTo = in;
    }
  };
  while (groupsLeft > 0) {
    if (column == kArmourLineLength) {
      // Whole lines of 15 groups, each with the line end before it, while
      // the short last group and 7 readable bytes stay behind. The kernel
      // gives the check of its bytes.
      if ((widest || wide) && groupsLeft > 15 && le <= 4) {
        const uint64_t left = uint64_t(data + count - in);
        uint64_t lines = (groupsLeft - 1) / 15;
        const uint64_t readable = left >= 52 ? (left - 7) / 45 : 0;
        if (lines > readable) lines = readable;
        if (lines > 0) {
          folded ^= XorFold(foldedTo, size_t(in - foldedTo));
          folded ^= widest ? fast::ArmourEncodeLines512(in, static_cast<uint32_t>(lines), lineEnd, le, w)
                           : fast::ArmourEncodeLines(in, static_cast<uint32_t>(lines), lineEnd, le, w);
          in += 45 * lines;
          foldedTo = in;
          w += (le + 60) * lines;
          groupsLeft -= 15 * lines;
          continue;  // at the end of a line again
        }
      }
      put(lineEnd, le);
      column = 0;
    }
    uint64_t run = (kArmourLineLength - column) / 4;
    if (run > groupsLeft) run = groupsLeft;
    groupsLeft -= run;
    column += static_cast<uint32_t>(run) * 4;
    // The last group of all may be short; it is completed with zero bytes.
    const bool shortEnd = groupsLeft == 0 && count % 3 != 0;
    uint64_t whole = shortEnd ? run - 1 : run;
    if (widest && whole >= 16) {
      // Sixteen groups at a time, 48 bytes read exactly.
      uint64_t units = whole / 16;
      const uint64_t readable = uint64_t(data + count - in) / 48;
      if (units > readable) units = readable;
      folded ^= XorFold(foldedTo, size_t(in - foldedTo));
      folded ^= fast::ArmourEncodeUnits512(in, static_cast<uint32_t>(units), w);
      in += 48 * units;
      foldedTo = in;
      w += 64 * units;
      whole -= 16 * units;
    }
    if (wide && whole >= 8) {
      // Eight groups at a time while 28 bytes can be read.
      uint64_t units = whole / 8;
      const uint64_t left = uint64_t(data + count - in);
      const uint64_t readable = left >= 28 ? (left - 4) / 24 : 0;
      if (units > readable) units = readable;
      folded ^= XorFold(foldedTo, size_t(in - foldedTo));
      folded ^= fast::ArmourEncodeUnitsWide(in, static_cast<uint32_t>(units), w);
      in += 24 * units;
      foldedTo = in;
      w += 32 * units;
      whole -= 8 * units;
    }
    if (simd && whole >= 4) {
      // Four groups at a time while 16 bytes can be read.
      uint64_t units = whole / 4;
      const uint64_t readable = (uint64_t(data + count - in) >= 16) ? (uint64_t(data + count - in) - 4) / 12 : 0;
      if (units > readable) units = readable;
      fast::ArmourEncodeUnits(in, static_cast<uint32_t>(units), w);
      in += 12 * units;
      w += 16 * units;
      whole -= 4 * units;
    }
    for (; whole > 0; --whole, in += 3, w += 4) {
      const uint32_t v = (uint32_t(in[0]) << 16) | (uint32_t(in[1]) << 8) | in[2];
      w[0] = uint8_t(kArmourAlphabet[v & 63]);
      w[1] = uint8_t(kArmourAlphabet[(v >> 6) & 63]);
      w[2] = uint8_t(kArmourAlphabet[(v >> 12) & 63]);
      w[3] = uint8_t(kArmourAlphabet[v >> 18]);
    }
    if (shortEnd) {
      uint32_t v = uint32_t(in[0]) << 16;
      if (count % 3 == 2) v |= uint32_t(in[1]) << 8;
      w[0] = uint8_t(kArmourAlphabet[v & 63]);
      w[1] = uint8_t(kArmourAlphabet[(v >> 6) & 63]);
      w[2] = uint8_t(kArmourAlphabet[(v >> 12) & 63]);
      w[3] = uint8_t(kArmourAlphabet[v >> 18]);
      w += 4;
    }
    foldDue();
  }
  folded ^= XorFold(foldedTo, size_t(data + count - foldedTo));
  hex8(CheckOf(folded));
  for (char c : hex) {  // the check may straddle a line break
    if (column == kArmourLineLength) {
      put(lineEnd, le);
      column = 0;
    }
    *w++ = uint8_t(c);
    ++column;
  }
  put(lineEnd, le);
  put(kArmourEnd, kEndLength);
  put(lineEnd, le);
}

namespace {

// The symbol values of the alphabet characters among n text bytes, in
// order, into out (room for n); returns how many.
uint32_t CollectSymbols(const uint8_t* in, uint32_t n, uint8_t* out, bool widest, bool wide, bool simd) {
  uint32_t count = 0;
  uint32_t i = 0;
  if (widest) {
    count = fast::ArmourCollectBlocks512(in, n / 64, out);
    i = n / 64 * 64;
  } else if (wide) {
    count = fast::ArmourCollectBlocksWide(in, n / 32, out);
    i = n / 32 * 32;
  } else if (simd) {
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

uint64_t CountSymbols(const uint8_t* in, uint32_t n, bool widest, bool wide) {
  uint64_t count = 0;
  uint32_t i = 0;
  if (widest) {
    count = fast::ArmourCountBlocks512(in, n / 64);
    i = n / 64 * 64;
  } else if (wide) {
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
  constexpr size_t kFar = size_t(INT32_MAX) - 64;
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
                               uint32_t* outLength) {
  if (spanLength < 16) return kErrNoArmour;  // cannot hold 16 symbols
  // Open: spanLength is the rest of the text until the end marker is found
  // (first looked for past the regular lines decoded first). No end marker
  // starts before span, and span opens with a line end and a line of 60
  // symbols, so the span holds 16 symbols whatever follows. Every answer
  // that depends on the span's end waits until it is known.
  const uint32_t room = spanLength;
  bool endKnown = !open;
  uint32_t textAt = 0;
  auto findEnd = [&] {
    if (!endKnown) {
      const int32_t at = services_->FindFirst(span + textAt, room - textAt, kArmourEnd);
      if (at < 0) return false;
      spanLength = textAt + static_cast<uint32_t>(at);
      endKnown = true;
    }
    return true;
  };

  // The symbols of a stretch of text at a time (and the few left over from
  // the one before). Read only where it was written: no space fill. The
  // kernels store up to 64 symbols past their count. Sized on `room`,
  // which the span's length (once known) never passes.
  const uint32_t symbolRoom = (room < kDecodeStretch ? room : kDecodeStretch) + 128;
  OwnedBuffer<> symbols(services_, Bytes::kPublic,
                        static_cast<uint8_t*>(services_->AllocateForOverwrite(symbolRoom)), symbolRoom);
  if (!symbols) return findEnd() ? kErrNoMemory : kErrNoArmour;
  uint8_t* sym = symbols.get();
  const bool widest = cpu::Use(cpu::Kernel::kArmour512);
  const bool wide = !widest && cpu::Use(cpu::Kernel::kArmourWide);
  const bool simd = !widest && !wide && cpu::Use(cpu::Kernel::kArmour);

  // The count and the check: the first and last eight symbols, read as the
  // characters they came from.
  char head[8], tail[8];
  uint32_t headEnd = 0;  // text bytes up to the count's eighth symbol
  for (uint32_t k = 0; k < 8; ++headEnd) {
    if (headEnd == spanLength) return kErrNoArmour;  // fewer than 16 symbols
    if (kReverse[span[headEnd]] != kNotSymbol) head[k++] = char(span[headEnd]);
  }
  auto readTail = [&] {
    for (uint32_t i = spanLength, k = 8; k > 0;) {
      if (i == 0) return false;
      if (kReverse[span[--i]] != kNotSymbol) tail[--k] = char(span[i]);
    }
    return true;
  };
  if (endKnown && !readTail()) return kErrNoArmour;
  auto hex8 = [this](const char* digits) {
    const char* cursor = digits;
    return services_->GetHex8(&cursor);
  };
  const uint32_t n = hex8(head);
  // Only whole groups of four symbols make bytes: a stated count beyond what
  // they give would hand out bytes the text never carried. The symbols are
  // counted on the way (the groups decoded, then what is left): a count
  // that no text this long could carry is refused at once (open: none that
  // the rest of the text could carry, the span checked once its end is
  // known).
  auto countRefused = [&](uint64_t symbolCount) { return symbolCount < 16 || n > (symbolCount - 16) / 4 * 3; };
  if (n > spanLength / 4 * 3) return kErrNoArmour;
  // Open, once the end is known: what the lines above gave for a span
  // known from the start.
  auto spanRefused = [&] { return !findEnd() || !readTail() || n > spanLength / 4 * 3; };

  // Pass 2. n + 3 bytes: the last group may write up to two bytes past n.
  // The groups write all of the first n bytes; only the three after them
  // get the spaces of Allocate (some are written over by the last group).
  auto* out = static_cast<uint8_t*>(services_->AllocateForOverwrite(n + 3));
  if (out == nullptr) {
    // Out of memory, unless the count is refused anyway.
    if (open && spanRefused()) return kErrNoArmour;
    return countRefused(CountSymbols(span, spanLength, widest, wide)) ? kErrNoArmour : kErrNoMemory;
  }
  std::memset(out + n, ' ', 3);
  uint32_t produced = 0;  // bytes written (the last group may pass n)
  uint8_t folded = 0;     // check of out[0, min(produced, n))
  uint32_t have = 0;      // symbols in sym not yet decoded
  uint32_t skip = 8;      // the count's symbols, not data
  uint64_t collected = 0;  // symbols of span[0, textAt)

  // Regular lines first, in one pass: the first line's 13 groups, then
  // whole lines of 15 while their bytes stay within the count (the rest,
  // whatever it holds, is left to the stretches below) and their text
  // within the span (open: the text, as no end marker starts among them).
  RegularLines lines;
  if (widest && n >= 39 + 45 && OpensWithRegularLines(span, spanLength, &lines)) {
    const uint32_t step = lines.lineEndLength + kArmourLineLength;
    uint32_t maxLines = (n - 39) / 45;
    if (maxLines > spanLength / step - 1) maxLines = spanLength / step - 1;
    folded = DecodeFirstLine(span + lines.lineEndLength + 8, out);
    const uint32_t decoded =
        fast::ArmourDecodeLines512(span + step, maxLines, lines.lineEndWord, lines.lineEndLength, out + 39, &folded);
    produced = 39 + 45 * decoded;
    textAt = step * (decoded + 1);
    collected = uint64_t(kArmourLineLength) * (decoded + 1);
    skip = 0;
  }
  if (open && spanRefused()) {
    services_->Free(out);
    return kErrNoArmour;
  }

  // When the count is sound, whole groups of the data symbols end before
  // the check's eight, so these never read them; when it is not, the bytes
  // are thrown away below.
  const uint32_t stretch = spanLength < kDecodeStretch ? spanLength : kDecodeStretch;
  while (produced < n && textAt < spanLength) {
    const uint32_t take = spanLength - textAt < stretch ? spanLength - textAt : stretch;
    const uint32_t got = CollectSymbols(span + textAt, take, sym + have, widest, wide, simd);
    have += got;
    collected += got;
    textAt += take;
    uint32_t from = skip < have ? skip : have;
    skip -= from;
    const uint32_t groupsWanted = (n - produced + 2) / 3;
    uint32_t groups = (have - from) / 4;
    if (groups > groupsWanted) groups = groupsWanted;
    const uint8_t* s = sym + from;
    uint8_t* w = out + produced;
    uint32_t g = groups;
    if (widest) {
      // 48 bytes per step, written exactly, all within the first n.
      uint32_t units = g / 16;
      if (48 * units > n - produced) units = (n - produced) / 48;
      folded ^= fast::ArmourDecodeUnits512(s, units, w);
      s += 64 * size_t(units);
      w += 48 * size_t(units);
      produced += 48 * units;
      g -= 16 * units;
    }
    if (wide) {
      // 24 bytes per step, written exactly, all within the first n; the
      // kernel gives their check.
      uint32_t units = g / 8;
      if (24 * units > n - produced) units = (n - produced) / 24;
      folded ^= fast::ArmourDecodeUnitsWide(s, units, w);
      s += 32 * size_t(units);
      w += 24 * size_t(units);
      produced += 24 * units;
      g -= 8 * units;
    } else if (simd && g >= 4) {
      // Twelve bytes per step, each step writing 16: keep 4 bytes of room.
      uint32_t units = g / 4;
      if (12 * units + 4 > n + 3 - produced) units = (n - 1 - produced) / 12;
      fast::ArmourDecodeUnits(s, units, w);
      folded ^= XorFold(w, 12 * size_t(units));
      s += 16 * size_t(units);
      w += 12 * size_t(units);
      produced += 12 * units;
      g -= 4 * units;
    }
    const uint32_t foldFrom = produced;
    for (; g > 0; --g, produced += 3, s += 4, w += 3) {
      const uint32_t v = uint32_t(s[0]) | (uint32_t(s[1]) << 6) | (uint32_t(s[2]) << 12) | (uint32_t(s[3]) << 18);
      w[0] = static_cast<uint8_t>(v >> 16);
      w[1] = static_cast<uint8_t>(v >> 8);
      w[2] = static_cast<uint8_t>(v);
    }
    folded ^= XorFold(out + foldFrom, (produced < n ? produced : n) - foldFrom);
    // The symbols of a group not yet complete wait for the next stretch.
    have = static_cast<uint32_t>(sym + have - s);
    std::memmove(sym, s, have);
  }
  const uint64_t symbolCount = collected + CountSymbols(span + textAt, spanLength - textAt, widest, wide);
  if (produced < n || countRefused(symbolCount)) {
    services_->Free(out);
    return kErrNoArmour;
  }
  const uint32_t stated = hex8(tail);

  *outData = out;
  *outLength = n;
  return CheckOf(folded) == stated ? kOk : kErrArmourCheck;
}

}  // namespace korv
