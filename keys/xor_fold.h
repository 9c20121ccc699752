// The XOR of a run of bytes folded to one byte: the armour's check, which
// both armour encoders (whole block and a stretch at a time) and the decoder
// fold the same way.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korv {

// The XOR of count bytes: eight bytes at a time into words, then their
// bytes folded together.
inline uint8_t XorFold(const uint8_t* data, size_t count) {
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

}  // namespace korv
