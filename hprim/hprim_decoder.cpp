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

// The run-length code, walked once to size the text and once to write it.
// emit(byte, count) is called for every literal (count 1) and every run.
// A run cut off by the end of the body (0x02 last, or 0x02 v last) is a
// malformed record: the walk ends there and the partial run stands for
// nothing, so no byte past the body is ever read.
template <typename Emit>
void WalkRuns(const uint8_t* data, uint32_t length, Emit&& emit) {
  uint32_t i = 0;
  while (i < length) {
    const uint8_t b = data[i];
    if (b != kHprimRunMark) {
      emit(b, 1u);
      ++i;
      continue;
    }
    if (length - i < 2) return;
    const uint8_t value = data[i + 1];
    if (value == 0) {  // 0x02 0x00: nothing, two bytes
      i += 2;
      continue;
    }
    if (length - i < 3) return;
    emit(value, static_cast<uint32_t>(data[i + 2]));
    i += 3;
  }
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

constexpr char kLabBegin[] = "****LAB****";
constexpr char kLabEnd[] = "****FIN****";
constexpr uint32_t kLabMarkerBytes = sizeof(kLabBegin) - 1;

// True when `marker` starts at text[i] and at least one byte follows it.
bool MarkerAt(const uint8_t* text, uint32_t length, uint32_t i, const char* marker) {
  return length - i > kLabMarkerBytes && std::memcmp(text + i, marker, kLabMarkerBytes) == 0;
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

int32_t HprimDecoder::DescrambleAndExpand(const uint8_t* body, uint32_t length, const char* key,
                                          int32_t asciiMode, uint8_t** text, uint32_t* textLength) {
  *text = nullptr;
  *textLength = 0;
  // Keys are held in 99 bytes; a longer key is cut, not refused, so a
  // caller's over-long key decodes as its first 99 bytes would.
  const size_t keyLength = key != nullptr ? strnlen(key, kHprimMaxKeyBytes) : 0;

  OwnedBuffer<> plain(services_, Bytes::kPublic);
  if (length != 0) {
    plain.reset(static_cast<uint8_t*>(services_->Allocate(length)), length);
    if (!plain) return kErrNoMemory;
    if (keyLength == 0) {
      std::memcpy(plain.get(), body, length);
    } else {
      size_t k = 0;  // i modulo the key length, without a division per byte
      for (uint32_t i = 0; i < length; ++i) {
        plain.get()[i] = body[i] ^ static_cast<uint8_t>(key[k]);
        if (++k == keyLength) k = 0;
      }
    }
  }

  // First pass: the exact size of the expansion.
  uint64_t expanded = 0;
  WalkRuns(plain.get(), length, [&](uint8_t, uint32_t count) { expanded += count; });
  // The last byte of the expansion is not part of the text.
  const uint64_t keep = expanded != 0 ? expanded - 1 : 0;
  if (keep >= UINT32_MAX) return kErrNoMemory;

  OwnedBuffer<> raw(services_, Bytes::kPublic, NewText(static_cast<uint32_t>(keep)),
                    static_cast<uint32_t>(keep) + 1);
  if (!raw) return kErrNoMemory;
  uint32_t written = 0;
  const uint32_t limit = static_cast<uint32_t>(keep);
  WalkRuns(plain.get(), length, [&](uint8_t b, uint32_t count) {
    const uint32_t room = limit - written;  // written <= limit here
    if (count == 1 && room != 0) {  // literals: most bytes of a report
      raw.get()[written++] = b;
      return;
    }
    const uint32_t n = count < room ? count : room;
    std::memset(raw.get() + written, b, n);
    written += n;
  });
  // The text ends at its first NUL byte.
  const void* nul = std::memchr(raw.get(), 0, written);
  const uint32_t textBytes =
      nul != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - raw.get()) : written;
  return ConvertReportText(raw.get(), textBytes, asciiMode, text, textLength);
}

int32_t HprimDecoder::ConvertReportText(const uint8_t* text, uint32_t length, int32_t asciiMode,
                                        uint8_t** out, uint32_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  OwnedBuffer<> trimmed(services_, Bytes::kPublic);
  const int32_t code = TrimLineEndSpaces(text, length, trimmed.out(), trimmed.outLength());
  const uint32_t trimmedLength = trimmed.length();
  if (code != kOk) return code;
  switch (static_cast<int16_t>(asciiMode)) {
    case 0:
    case 2:
    case 3:
      return EightBitToMac(trimmed.get(), trimmedLength, out, outLength);
    case 1:
      return FrenchSevenBitToMac(trimmed.get(), trimmedLength, out, outLength);
    default:  // no conversion, line ends included
      *out = trimmed.release();
      *outLength = trimmedLength;
      return kOk;
  }
}

int32_t HprimDecoder::TrimLineEndSpaces(const uint8_t* text, uint32_t length, uint8_t** out,
                                        uint32_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  uint8_t* result = NewText(length);
  if (result == nullptr) return kErrNoMemory;
  uint32_t n = 0;
  uint32_t i = 0;
  while (i < length) {
    if (text[i] != ' ') {
      result[n++] = text[i++];
      continue;
    }
    uint32_t end = i;
    while (end < length && text[end] == ' ') ++end;
    const bool beforeLineEnd = end < length && (text[end] == kCR || text[end] == kLF);
    if (!beforeLineEnd) {
      std::memset(result + n, ' ', end - i);
      n += end - i;
    }
    i = end;
  }
  result[n] = 0;
  *out = result;
  *outLength = n;
  return kOk;
}

int32_t HprimDecoder::EightBitToMac(const uint8_t* text, uint32_t length, uint8_t** out,
                                    uint32_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  uint8_t* result = NewText(length);
  if (result == nullptr) return kErrNoMemory;
  uint32_t n = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (text[i] == kCR && i + 1 < length && text[i + 1] == kLF) {
      result[n++] = kCR;  // CR LF -> CR
      ++i;
    } else {
      result[n++] = kEightBit.Map(text[i]);
    }
  }
  result[n] = 0;
  *out = result;
  *outLength = n;
  return kOk;
}

int32_t HprimDecoder::FrenchSevenBitToMac(const uint8_t* text, uint32_t length, uint8_t** out,
                                          uint32_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  uint8_t* result = NewText(length);
  if (result == nullptr) return kErrNoMemory;
  uint32_t n = 0;
  bool inLabSection = false;
  for (uint32_t i = 0; i < length; ++i) {
    if (MarkerAt(text, length, i, kLabBegin)) inLabSection = true;
    if (MarkerAt(text, length, i, kLabEnd)) inLabSection = false;
    const uint8_t b = text[i];
    if (b == kCR && i + 1 < length && text[i + 1] == kLF) {
      result[n++] = kCR;
      ++i;
    } else if (b == '|') {
      result[n++] = inLabSection ? '|' : 0x9D;
    } else {
      result[n++] = kFrenchSevenBit.Map(b);
    }
  }
  result[n] = 0;
  *out = result;
  *outLength = n;
  return kOk;
}

}  // namespace korv
