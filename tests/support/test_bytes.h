// Bytes the tests build on their own, independently of the library: stored
// integers (big-endian in the system's files and blocks) and key bodies.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvtest {

inline void Put32(std::string& s, size_t at, uint32_t v) {
  s[at] = char(v >> 24);
  s[at + 1] = char(v >> 16);
  s[at + 2] = char(v >> 8);
  s[at + 3] = char(v);
}

inline uint32_t Get32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

// A body of n bytes that is easy to tell apart from its neighbours.
inline std::string PatternBody(size_t n, uint32_t seed) {
  std::string b(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = char(x >> 16);
  }
  return b;
}

// Base64 of RFC 2045 in lines of 76 characters, each ended by CR LF.
inline std::string Base64Lines(const std::string& data) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out, line;
  for (size_t i = 0; i < data.size(); i += 3) {
    const size_t n = data.size() - i < 3 ? data.size() - i : 3;
    uint32_t group = uint32_t(uint8_t(data[i])) << 16;
    if (n > 1) group |= uint32_t(uint8_t(data[i + 1])) << 8;
    if (n > 2) group |= uint32_t(uint8_t(data[i + 2]));
    for (size_t k = 0; k < 4; ++k) line += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
    if (line.size() == 76) {
      out += line + "\r\n";
      line.clear();
    }
  }
  if (!line.empty()) out += line + "\r\n";
  return out;
}

// The bytes as upper-case hexadecimal text, as the plug-in's test hooks
// take a pattern.
inline std::string UpperHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

}  // namespace korvtest
