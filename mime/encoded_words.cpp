#include "mime/encoded_words.h"

#include <algorithm>
#include <cstring>

#include "mime/header_search.h"
#include "mime/text_search.h"
#include "mime/transfer_decoding.h"

namespace korv::mime {
namespace {

constexpr size_t kMaxCharsetName = 100;

// Windows-1252 byte of a two-byte sequence, or -1 when it is not mapped.
int MapTwoByteSequence(uint8_t lead, uint8_t next) {
  switch (lead) {
    case 0xC3:
      if (next == 0x9F) return 0xDF;  // sharp s
      if (next == 0xA6) return 0x9C;  // ae, written as the oe of the Windows code page
      if ((next >= 0xA0 && next <= 0xA5) || (next >= 0xA7 && next <= 0xAF) || (next >= 0xB1 && next <= 0xB6) ||
          (next >= 0xB8 && next <= 0xBC))
        return next + 0x40;
      return -1;  // upper-case letters among others stay unmapped
    case 0xC5:
      return next == 0x93 ? 0x9C : -1;  // oe
    case 0xC2:
      return next == 0xB0 || next == 0xB5 ? next : -1;  // degree, micro
    default:
      return -1;
  }
}

}  // namespace

CharsetCode DecodeEncodedWords(std::string_view text, char* out, size_t* outLength) {
  static const NoCaseNeedle kOpen("=?");
  static const NoCaseNeedle kQuestion("?");
  static const NoCaseNeedle kClose("?=");

  const size_t L = text.size();
  CharsetCode code = kCharsetNone;
  size_t i = 0;       // search position
  size_t copied = 0;  // input before this has been dealt with
  size_t o = 0;
  bool ended = false;  // a word decoded to a NUL byte: the output stops there

  auto append = [&](const char* bytes, size_t n) {
    if (ended) return;
    const void* nul = std::memchr(bytes, 0, n);
    if (nul != nullptr) {
      n = static_cast<size_t>(static_cast<const char*>(nul) - bytes);
      ended = true;
    }
    std::memmove(out + o, bytes, n);
    o += n;
  };

  while (i < L) {
    const int64_t s = kOpen.Find(text, i);
    if (s < 0) break;
    const int64_t q1 = kQuestion.Find(text, static_cast<size_t>(s) + 2);
    if (q1 < 0) break;
    const int64_t q2 = kQuestion.Find(text, static_cast<size_t>(q1) + 1);
    const size_t fieldLength = q2 >= 0 ? static_cast<size_t>(q2 - q1 - 1) : 0;
    // Only an upper-case "B" alone selects base64; "b" and everything else is Q.
    const bool base64 = q2 >= 0 && fieldLength == 1 && text[static_cast<size_t>(q1) + 1] == 'B';

    // The name is read before the closing marker is sought, so an
    // unterminated word still sets the code.
    const std::string_view name = text.substr(static_cast<size_t>(s) + 2,
                                              std::min(static_cast<size_t>(q1 - s - 2), kMaxCharsetName));
    if (FindNoCase("iso-8859-1", name, 0) >= 0) {
      code = kCharsetLatin1;
    } else if (FindNoCase("utf-8", name, 0) >= 0) {
      code = kCharsetUtf8;
    }

    const size_t encodedStart = static_cast<size_t>(q1) + fieldLength + 2;
    if (encodedStart > L) break;
    const int64_t e = kClose.Find(text, encodedStart);
    if (e < 0) break;

    append(text.data() + copied, static_cast<size_t>(s) - copied);
    if (!ended) {
      // The decoded word is never longer than its encoded text, which lies
      // after o in the input, so it fits in what is left of out.
      const char* encoded = text.data() + encodedStart;
      const size_t encodedLength = static_cast<size_t>(e) - encodedStart;
      auto* dest = reinterpret_cast<uint8_t*>(out + o);
      size_t n = 0;
      if (base64) {
        Base64DecodeState state;
        int32_t invalid = 0;  // ignored
        n = encodedLength;
        Base64Decode(encoded, encodedLength, dest, &n, &state, &invalid);
      } else {
        QuotedPrintableDecode(encoded, encodedLength, dest, &n);  // "_" stays "_"
      }
      append(out + o, n);
    }
    copied = i = static_cast<size_t>(e) + 2;
  }
  if (copied < L) append(text.data() + copied, L - copied);
  out[o] = '\0';
  if (outLength != nullptr) *outLength = o;
  return code;
}

size_t Utf8ToWindows(const uint8_t* text, size_t length, uint8_t* out) {
  size_t o = 0;
  for (size_t i = 0; i < length;) {
    const uint8_t c = text[i];
    if (c == 0xC2 || c == 0xC3 || c == 0xC5) {
      const int mapped = i + 1 < length ? MapTwoByteSequence(c, text[i + 1]) : -1;
      if (mapped >= 0) {
        out[o++] = static_cast<uint8_t>(mapped);
        i += 2;
      } else {
        ++i;  // the lead byte is dropped; the next byte is taken by itself
      }
      continue;
    }
    out[o++] = c;
    ++i;
  }
  out[o] = 0;
  return o;
}

}  // namespace korv::mime
