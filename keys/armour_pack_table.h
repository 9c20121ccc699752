// The left-packing table of the SSSE3 and AVX2 armour decoders
// (keys/armour_ssse3.cpp, keys/armour_avx2.cpp): for each 8-bit mask of
// the alphabet characters among eight bytes, the positions of its set bits,
// lowest first, then 0x80 (a shuffle index that gives 0), and how many
// there are.
#pragma once
#include <cstdint>

namespace korv::fast {

struct ArmourPackTable {
  alignas(16) uint8_t index[256][8];
  uint8_t count[256];
};

constexpr ArmourPackTable MakeArmourPackTable() {
  ArmourPackTable t{};
  for (int m = 0; m < 256; ++m) {
    int n = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (m & (1 << bit)) t.index[m][n++] = uint8_t(bit);
    for (int k = n; k < 8; ++k) t.index[m][k] = 0x80;
    t.count[m] = uint8_t(n);
  }
  return t;
}

inline constexpr ArmourPackTable kArmourPack = MakeArmourPackTable();

}  // namespace korv::fast
