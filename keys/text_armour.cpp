// "#BINASCII1#" armour. Body: the count as 8 hex digits, four symbols per
// three data bytes (lowest six bits first, a short last group padded with
// zero bytes, no filler character), the check as 8 hex digits; cut into
// lines of 60 characters.
#include <array>
#include <cstring>

#include "keys/text_armour.h"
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

// Starts at 0xFFFFFFFF; each byte is XORed into the low eight bits.
uint32_t ArmourCheck(const uint8_t* data, uint32_t count) {
  uint8_t x = 0;
  for (uint32_t i = 0; i < count; ++i) x ^= data[i];
  return 0xFFFFFFFFu ^ x;
}

constexpr uint32_t kBeginLength = 11;  // "#BINASCII1#"
constexpr uint32_t kEndLength = 14;    // "#ENDBINASCII1#"

}  // namespace

int32_t TextArmour::Init(Platform* services) {
  services_ = services;
  return kOk;
}

int32_t TextArmour::Term() { return kOk; }

int32_t TextArmour::Encode(const uint8_t* data, uint32_t count, uint8_t** outText, uint32_t* outLength) {
  *outText = nullptr;
  *outLength = 0;
  const uint32_t check = ArmourCheck(data, count);

  const uint64_t groups = (uint64_t(count) + 2) / 3;
  const uint64_t bodyLength64 = 16 + 4 * groups;
  const char* lineEnd = services_->LineEnd();
  const uint64_t le = std::strlen(lineEnd);
  const uint64_t lineBreaks = (bodyLength64 - 1) / kArmourLineLength;
  const uint64_t textLength64 =
      kBeginLength + le + bodyLength64 + lineBreaks * le + le + kEndLength + le;
  if (textLength64 > UINT32_MAX) return kErrNoMemory;
  const auto bodyLength = static_cast<uint32_t>(bodyLength64);

  auto* body = static_cast<char*>(services_->Allocate(bodyLength));
  if (body == nullptr) return kErrNoMemory;
  char* cursor = body;
  services_->PutHex8(count, &cursor);
  const uint8_t* in = data;
  uint32_t left = count;
  for (; left >= 3; left -= 3, in += 3, cursor += 4) {
    const uint32_t v = (uint32_t(in[0]) << 16) | (uint32_t(in[1]) << 8) | in[2];
    cursor[0] = kArmourAlphabet[v & 63];
    cursor[1] = kArmourAlphabet[(v >> 6) & 63];
    cursor[2] = kArmourAlphabet[(v >> 12) & 63];
    cursor[3] = kArmourAlphabet[v >> 18];
  }
  if (left > 0) {
    uint32_t v = uint32_t(in[0]) << 16;
    if (left == 2) v |= uint32_t(in[1]) << 8;
    cursor[0] = kArmourAlphabet[v & 63];
    cursor[1] = kArmourAlphabet[(v >> 6) & 63];
    cursor[2] = kArmourAlphabet[(v >> 12) & 63];
    cursor[3] = kArmourAlphabet[v >> 18];
    cursor += 4;
  }
  services_->PutHex8(check, &cursor);

  auto* text = static_cast<uint8_t*>(services_->Allocate(static_cast<uint32_t>(textLength64)));
  if (text == nullptr) {
    services_->Free(body);
    return kErrNoMemory;
  }
  uint8_t* out = text;
  auto put = [&out](const void* p, uint64_t n) {
    std::memcpy(out, p, n);
    out += n;
  };
  put(kArmourBegin, kBeginLength);
  put(lineEnd, le);
  for (uint32_t at = 0; at < bodyLength; at += kArmourLineLength) {
    if (at > 0) put(lineEnd, le);
    const uint32_t n = bodyLength - at < kArmourLineLength ? bodyLength - at : kArmourLineLength;
    put(body + at, n);
  }
  put(lineEnd, le);
  put(kArmourEnd, kEndLength);
  put(lineEnd, le);

  services_->Free(body);
  *outText = text;
  *outLength = static_cast<uint32_t>(textLength64);
  return kOk;
}

int32_t TextArmour::Decode(const uint8_t* text, uint32_t length, uint8_t** outData, uint32_t* outLength) {
  *outData = nullptr;
  *outLength = 0;
  if (text == nullptr) return kErrNoArmour;
  const int32_t begin = services_->FindFirst(text, length, kArmourBegin);
  const int32_t end = services_->FindFirst(text, length, kArmourEnd);
  if (begin < 0 || end < 0 || uint32_t(end) < uint32_t(begin) + kBeginLength) return kErrNoArmour;

  const uint8_t* span = text + begin + kBeginLength;
  const uint32_t spanLength = uint32_t(end) - (uint32_t(begin) + kBeginLength);
  if (spanLength < 16) return kErrNoArmour;  // cannot hold 16 symbols

  auto* symbols = static_cast<char*>(services_->Allocate(spanLength));
  if (symbols == nullptr) return kErrNoMemory;
  uint32_t symbolCount = 0;
  for (uint32_t i = 0; i < spanLength; ++i) {
    symbols[symbolCount] = static_cast<char>(span[i]);
    symbolCount += kReverse[span[i]] != kNotSymbol;
  }
  if (symbolCount < 16) {
    services_->Free(symbols);
    return kErrNoArmour;
  }

  const char* cursor = symbols;
  const uint32_t n = services_->GetHex8(&cursor);
  // Only whole groups of four symbols make bytes: a stated count beyond what
  // they give would hand out bytes the text never carried.
  const uint32_t dataSymbols = symbolCount - 16;
  if (n > dataSymbols / 4 * 3) {
    services_->Free(symbols);
    return kErrNoArmour;
  }

  // n + 3 bytes: the last group may write up to two bytes past n.
  auto* out = static_cast<uint8_t*>(services_->Allocate(n + 3));
  if (out == nullptr) {
    services_->Free(symbols);
    return kErrNoMemory;
  }
  const auto* s = reinterpret_cast<const uint8_t*>(symbols + 8);
  for (uint32_t produced = 0; produced < n; produced += 3, s += 4) {
    const uint32_t v = uint32_t(kReverse[s[0]]) | (uint32_t(kReverse[s[1]]) << 6) |
                       (uint32_t(kReverse[s[2]]) << 12) | (uint32_t(kReverse[s[3]]) << 18);
    out[produced] = static_cast<uint8_t>(v >> 16);
    out[produced + 1] = static_cast<uint8_t>(v >> 8);
    out[produced + 2] = static_cast<uint8_t>(v);
  }
  const char* checkCursor = symbols + symbolCount - 8;
  const uint32_t stated = services_->GetHex8(&checkCursor);
  services_->Free(symbols);

  *outData = out;
  *outLength = n;
  return ArmourCheck(out, n) == stated ? kOk : kErrArmourCheck;
}

}  // namespace korv
