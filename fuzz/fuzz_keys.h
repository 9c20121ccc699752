// Key folders for the harnesses that reach the key store: key file images
// built from the stored layout, written and read back byte for byte.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzzkeys {

// Stored integers are big-endian.
inline void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (24 - 8 * i));
}

// A version-1 key file of `year` for `owner`: the header states `stated`
// key bytes, the body holds `length` bytes i * multiplier + offset.
inline std::string KeyFileBytes(const std::string& owner, int year, uint32_t length, uint32_t stated,
                                uint32_t multiplier, uint32_t offset) {
  std::string k(224 + length, '\0');
  Put32(k, 0, 1);
  Put32(k, 4, uint32_t(year));
  Put32(k, 44, uint32_t(owner.size()));
  std::memcpy(&k[48], owner.data(), owner.size());
  Put32(k, 88, stated);
  for (uint32_t i = 0; i < length; ++i) k[224 + i] = char(i * multiplier + offset);
  return k;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

inline std::string ReadFile(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[1024];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
  }
  return bytes;
}

}  // namespace fuzzkeys
