#include "mime/transfer_decoding.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "mime/base64_simd.h"
#include "platform/cpu_features.h"
#include "platform/result_codes.h"

namespace korv::mime {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int16_t kPad = -3;      // "="
constexpr int16_t kInvalid = -2;  // counted, otherwise skipped
constexpr int16_t kIgnored = -1;  // TAB, LF, CR, space

constexpr std::array<int16_t, 256> MakeDecodeTable() {
  std::array<int16_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (int16_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  table['='] = kPad;
  table['\t'] = kIgnored;
  table['\n'] = kIgnored;
  table['\r'] = kIgnored;
  table[' '] = kIgnored;
  return table;
}

constexpr std::array<int16_t, 256> kDecodeTable = MakeDecodeTable();

// The same table four times, each value already in its place of a 24-bit
// group; anything but an alphabet character sets the top byte.
constexpr uint32_t kNotAlphabet = 0xFF000000u;
constexpr std::array<uint32_t, 256> MakeShiftedTable(int shift) {
  std::array<uint32_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const int16_t v = kDecodeTable[static_cast<size_t>(c)];
    table[static_cast<size_t>(c)] = v < 0 ? kNotAlphabet : static_cast<uint32_t>(v) << shift;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kGroup0 = MakeShiftedTable(18);
constexpr std::array<uint32_t, 256> kGroup1 = MakeShiftedTable(12);
constexpr std::array<uint32_t, 256> kGroup2 = MakeShiftedTable(6);
constexpr std::array<uint32_t, 256> kGroup3 = MakeShiftedTable(0);

}  // namespace

// ----------------------------------------------------------------- base64 out

int32_t Base64Encode(const uint8_t* data, size_t length, char* out, size_t capacity, size_t* outLength) {
  const size_t encoded = (length + 2) / 3 * 4;
  if (outLength != nullptr) *outLength = encoded;  // also when the call fails
  if (capacity < encoded) return kErrOutputTooSmall;

  size_t o = 0;
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out[o++] = kAlphabet[(group >> 18) & 63];
    out[o++] = kAlphabet[(group >> 12) & 63];
    out[o++] = kAlphabet[(group >> 6) & 63];
    out[o++] = kAlphabet[group & 63];
  }
  const size_t rest = length - i;
  if (rest != 0) {
    const uint32_t group = (uint32_t{data[i]} << 16) | (rest == 2 ? uint32_t{data[i + 1]} << 8 : 0u);
    out[o++] = kAlphabet[(group >> 18) & 63];
    out[o++] = kAlphabet[(group >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    out[o++] = '=';
  }
  if (encoded < capacity) out[encoded] = '\0';
  return kOk;
}

// ------------------------------------------------------------------ base64 in

int32_t Base64Decode(const char* text, size_t length, uint8_t* out, size_t* capacity, Base64DecodeState* state,
                     int32_t* invalidCount) {
  // Work on copies: a call that runs out of room leaves everything as it was.
  int32_t position = state->position;
  int32_t pendingPad = state->pendingPad;
  uint8_t partial = state->partial;
  int32_t invalid = 0;
  const size_t room = *capacity;
  size_t written = 0;

  if (length == 0) {
    // Finishing call: a correctly padded stream gives 0, a stream that
    // stopped short of its padding a positive count.
    switch (position) {
      case 0: invalid = pendingPad; break;
      case 1: invalid = 1 + pendingPad; break;
      case 2: invalid = std::abs(pendingPad - 2); break;
      default: invalid = std::abs(pendingPad - 1); break;
    }
  }

  const auto* in = reinterpret_cast<const uint8_t*>(text);
  size_t i = 0;
  while (i < length) {
    // Whole groups of four alphabet characters, the common case: a run of
    // them between two line breaks is decoded in one loop.
    if (position == 0 && pendingPad == 0) {
      const size_t runStart = i;
      if (length - i >= 64 && cpu::Use(cpu::Kernel::kBase64Wide)) {
        size_t made = 0;
        i += Base64DecodeGroupsWide(in + i, length - i, out + written, room - written, &made);
        written += made;
      }
      while (length - i >= 4 && room - written >= 3) {
        const uint32_t group = kGroup0[in[i]] | kGroup1[in[i + 1]] | kGroup2[in[i + 2]] | kGroup3[in[i + 3]];
        if ((group & kNotAlphabet) != 0) break;
        out[written] = static_cast<uint8_t>(group >> 16);
        out[written + 1] = static_cast<uint8_t>(group >> 8);
        out[written + 2] = static_cast<uint8_t>(group);
        written += 3;
        i += 4;
      }
      if (i != runStart) {
        partial = static_cast<uint8_t>((kDecodeTable[in[i - 2]] & 3) << 6);  // as the byte-wise steps leave it
        continue;
      }
    }
    const int16_t v = kDecodeTable[in[i++]];
    if (v == kPad) {
      ++pendingPad;
      continue;
    }
    if (v == kInvalid) {
      ++invalid;
      continue;
    }
    if (v == kIgnored) continue;
    if (pendingPad != 0) {  // "=" followed by more data is invalid; no realignment
      invalid += pendingPad;
      pendingPad = 0;
    }
    if (position == 0) {
      partial = static_cast<uint8_t>(v << 2);
      position = 1;
      continue;
    }
    if (written == room) return kBase64OutputFull;
    switch (position) {
      case 1:
        out[written++] = static_cast<uint8_t>(partial | (v >> 4));
        partial = static_cast<uint8_t>((v & 15) << 4);
        position = 2;
        break;
      case 2:
        out[written++] = static_cast<uint8_t>(partial | (v >> 2));
        partial = static_cast<uint8_t>((v & 3) << 6);
        position = 3;
        break;
      default:
        out[written++] = static_cast<uint8_t>(partial | v);
        position = 0;
        break;
    }
  }

  *capacity = written;
  state->position = static_cast<int16_t>(position);
  state->pendingPad = pendingPad;
  state->partial = partial;
  state->invalidTotal += invalid;
  *invalidCount = invalid;
  return kOk;
}

// ----------------------------------------------------------- quoted-printable

uint8_t HexPairValue(char first, char second) {
  auto value = [](char ch) -> unsigned {
    const unsigned c = static_cast<uint8_t>(ch);
    return c >= 'A' && c <= 'F' ? c - 55 : c - 48;  // wraps for bytes below "0"
  };
  return static_cast<uint8_t>((16 * value(first) + value(second)) & 0xFF);
}

void QuotedPrintableDecode(const char* text, size_t length, uint8_t* out, size_t* outLength) {
  size_t o = 0;
  bool escape = false;
  char collected[2] = {};
  int count = 0;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '=') {  // also restarts an escape in progress
      escape = true;
      count = 0;
      continue;
    }
    if (!escape) {
      out[o++] = static_cast<uint8_t>(c);
      continue;
    }
    collected[count++] = c;
    if (count == 2) {
      if (collected[0] != '\r') out[o++] = HexPairValue(collected[0], collected[1]);  // "=" CR LF: soft break
      escape = false;
      count = 0;
    }
  }
  out[o] = 0;  // an escape still open at the end is dropped
  *outLength = o;
}

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool HexPairAt(const char* text, size_t length, size_t i) {
  return i + 1 < length && HexDigitValue(text[i]) >= 0 && HexDigitValue(text[i + 1]) >= 0;
}

}  // namespace

void QuotedPrintableDecodeMail(const char* text, size_t length, uint8_t* out, size_t* outLength) {
  size_t o = 0;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c != '=') {
      out[o++] = static_cast<uint8_t>(c);
      continue;
    }
    if (i + 1 == length) break;  // a soft break whose line end belongs to the next delimiter line
    const char next = text[i + 1];
    if (next == '\r' || next == '\n') {
      i += next == '\r' && i + 2 < length && text[i + 2] == '\n' ? 2 : 1;
      continue;
    }
    if (HexPairAt(text, length, i + 1)) {
      out[o++] = static_cast<uint8_t>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
      continue;
    }
    out[o++] = '=';  // not an escape: kept as written ("TSH=1.2")
  }
  out[o] = 0;
  *outLength = o;
}

bool CouldBeQuotedPrintable(const char* text, size_t length) {
  for (const char* p = static_cast<const char*>(std::memchr(text, '=', length)); p != nullptr;
       p = static_cast<const char*>(std::memchr(p + 1, '=', length - static_cast<size_t>(p + 1 - text)))) {
    const size_t i = static_cast<size_t>(p - text);
    if (i + 1 == length || text[i + 1] == '\r' || text[i + 1] == '\n') continue;
    if (!HexPairAt(text, length, i + 1)) return false;
  }
  return true;
}

bool IsWholeBase64(const char* text, size_t length) {
  size_t symbols = 0;
  size_t pads = 0;
  for (size_t i = 0; i < length; ++i) {
    const int16_t v = kDecodeTable[static_cast<uint8_t>(text[i])];
    if (v == kIgnored) continue;
    if (v == kInvalid) return false;
    if (v == kPad) {
      if (++pads > 2) return false;
      continue;
    }
    if (pads != 0) return false;  // data after the padding
    ++symbols;
  }
  return symbols != 0 && (symbols + pads) % 4 == 0 && (pads == 0 || symbols % 4 != 0);
}

}  // namespace korv::mime
