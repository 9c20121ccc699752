// The services object on arbitrary bytes: the Macintosh/Windows text
// conversions of received texts, the marker searches, bounded reads and
// hexadecimal numbers, and SHA-1 fed in pieces on every engine.
//
// Input: byte 0 picks a cut point for split feeding and a search pattern
// length; the rest is the text. Each conversion runs on a heap block of
// exactly the text's length, so any read or write past it is caught.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cpu_features.h"
#include "platform/sha1.h"
#include "services/win_platform.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

size_t Count(const uint8_t* data, size_t n, uint8_t byte) {
  size_t c = 0;
  for (size_t i = 0; i < n; ++i) c += data[i] == byte;
  return c;
}

void Convert(korv::WinPlatform& services, const uint8_t* text, uint32_t n, bool toWindows) {
  auto* buffer = static_cast<uint8_t*>(services.Allocate(n));
  if (n != 0) {
    Check(buffer != nullptr);
    std::memcpy(buffer, text, n);
  }
  uint32_t length = n;
  const int32_t rc = toWindows ? services.MacToWindows(&buffer, &length) : services.WindowsToMac(&buffer, &length);
  Check(rc == 0);
  if (toWindows) {
    // One more byte per CR, and every CR of the output is followed by LF.
    Check(length == n + Count(text, n, '\r'));
    for (uint32_t i = 0; i < length; ++i) {
      if (buffer[i] == '\r') Check(i + 1 < length && buffer[i + 1] == '\n');
    }
  } else {
    Check(length == n - Count(text, n, '\n'));
    Check(Count(buffer, length, '\n') == 0);
  }
  // ASCII other than the line ends passes unchanged, in order.
  std::string inAscii, outAscii;
  for (uint32_t i = 0; i < n; ++i)
    if (text[i] < 0x80 && text[i] != '\r' && text[i] != '\n') inAscii += char(text[i]);
  for (uint32_t i = 0; i < length; ++i)
    if (buffer[i] < 0x80 && buffer[i] != '\r' && buffer[i] != '\n') outAscii += char(buffer[i]);
  // Some high codes fold to ASCII, so the input's ASCII is a subsequence.
  size_t matched = 0;
  for (char c : outAscii)
    if (matched < inAscii.size() && inAscii[matched] == c) ++matched;
  Check(matched == inAscii.size());
  services.Release(reinterpret_cast<void**>(&buffer), length);
}

void Digests(const uint8_t* text, uint32_t n, uint32_t cut) {
  uint8_t whole[20];
  korv::cpu::ForcePortable(true);
  korv::Sha1(text, n, whole);
  for (bool portable : {true, false}) {
    korv::cpu::ForcePortable(portable);
    korv::Sha1Context ctx;
    korv::Sha1Init(&ctx);
    korv::Sha1Update(&ctx, text, cut);
    korv::Sha1Update(&ctx, text + cut, n - cut);
    uint8_t split[20];
    korv::Sha1Final(&ctx, split);
    Check(std::memcmp(whole, split, 20) == 0);
  }
}

void Searches(korv::WinPlatform& services, const uint8_t* text, uint32_t n, uint32_t patternLength) {
  // A pattern taken from the text itself (up to its first NUL).
  std::string pattern(reinterpret_cast<const char*>(text), patternLength <= n ? patternLength : n);
  pattern = pattern.c_str();
  const std::vector<uint8_t> exact(text, text + n);
  const int32_t first = services.FindFirst(exact.data(), n, pattern.c_str());
  const int32_t last = services.FindLast(exact.data(), n, pattern.c_str());
  Check(first <= last);
  if (first >= 0) {
    Check(uint32_t(first) + pattern.size() <= n && std::memcmp(text + first, pattern.data(), pattern.size()) == 0);
    Check(uint32_t(last) + pattern.size() <= n && std::memcmp(text + last, pattern.data(), pattern.size()) == 0);
  } else {
    Check(last == -1);
  }
  // Bounded reads walk the text in steps of the pattern length.
  uint32_t position = 0;
  uint8_t sink[256];
  const uint32_t step = patternLength % 256;
  for (int i = 0; i < 64; ++i) {
    const uint32_t before = position;
    services.GetBytes(exact.data(), n, sink, step, &position);
    Check(position == before || (position == before + step && position <= n));
  }
  // Hexadecimal numbers of the text read back through PutHex8.
  for (uint32_t at = 0; at + 8 <= n; at += 8) {
    const char* cursor = reinterpret_cast<const char*>(exact.data()) + at;
    const uint32_t value = services.GetHex8(&cursor);
    char hex[8];
    char* w = hex;
    services.PutHex8(value, &w);
    const char* r = hex;
    Check(services.GetHex8(&r) == value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t control = data[0];
  const uint8_t* text = data + 1;
  const auto n = static_cast<uint32_t>(size - 1);
  korv::WinPlatform services;
  services.Init(0);
  Convert(services, text, n, true);
  Convert(services, text, n, false);
  Digests(text, n, n == 0 ? 0 : control % (n + 1));
  Searches(services, text, n, control % 16);
  return 0;
}
