// Stored integers of the system's files and blocks are big-endian; the tests
// build and read them byte by byte, independently of the library.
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

}  // namespace korvtest
