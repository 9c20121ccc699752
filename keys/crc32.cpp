// CRC-32 of ISO 3309 / IEEE 802.3 (reflected polynomial 0xEDB88320, initial
// value and final XOR 0xFFFFFFFF) over a 256-entry table (the services
// object's crcTable).
//
// BuildCrcTable fills the table the classic way (reflect, shift the
// unreflected polynomial 0x04C11DB7, reflect back). ComputeCrc32 runs the
// bulk of its input sixteen bytes at a time through fifteen more tables
// derived from the same polynomial at compile time (slicing-by-16); the
// head, the tail and short inputs take the byte-at-a-time step over the table.
// Where the processor multiplies carry-less, long inputs are folded 64 bytes
// at a time instead (keys/crc32_pclmul.cpp), or 128 where it does so on
// 256-bit registers (keys/crc32_vpclmul.cpp). All paths give the same value
// for every input; tests hold them to it.
#include <array>
#include <cstring>

#include "keys/crc32.h"
#include "keys/fast_kernels.h"
#include "platform/cpu_features.h"

namespace korv {

namespace {

constexpr uint32_t kReflectedPolynomial = 0xEDB88320u;
constexpr uint32_t kPolynomial = 0x04C11DB7u;

using SliceTables = std::array<std::array<uint32_t, 256>, 16>;

constexpr SliceTables MakeSliceTables() {
  SliceTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kReflectedPolynomial : c >> 1;
    t[0][i] = c;
  }
  // t[k][i]: the CRC step of byte i followed by k zero bytes.
  for (int k = 1; k < 16; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr SliceTables kSlice = MakeSliceTables();

inline uint32_t Load32Le(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

uint32_t ReflectBits(uint32_t value, int bits) {
  uint32_t out = 0;
  for (int i = 0; i < bits && i < 32; ++i)
    if (value & (1u << i)) out |= 1u << (bits - 1 - i);
  return out;
}

void BuildCrcTable(uint32_t table[256]) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = ReflectBits(i, 8) << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ kPolynomial : c << 1;
    table[i] = ReflectBits(c, 32);
  }
}

uint32_t ComputeCrc32(const uint32_t table[256], const void* data, uint32_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t crc = 0xFFFFFFFFu;
  if (count >= 256 && cpu::Use(cpu::Kernel::kCrc32Wide)) {
    const uint32_t folded = count & ~15u;
    crc = fast::CrcFoldWide(crc, p, folded, table);
    p += folded;
    count -= folded;
  } else if (count >= 256 && cpu::Use(cpu::Kernel::kCrc32Fold)) {
    const uint32_t folded = count & ~15u;
    crc = fast::CrcFold(crc, p, folded, table);
    p += folded;
    count -= folded;
  } else if (count >= 64) {
    // Bring p to an 8-byte boundary so the sixteen-byte loads stay cheap.
    while (reinterpret_cast<uintptr_t>(p) & 7) {
      crc = (crc >> 8) ^ table[(crc ^ *p++) & 0xFF];
      --count;
    }
    while (count >= 16) {
      const uint32_t a = Load32Le(p) ^ crc;
      const uint32_t b = Load32Le(p + 4);
      const uint32_t c = Load32Le(p + 8);
      const uint32_t d = Load32Le(p + 12);
      crc = kSlice[15][a & 0xFF] ^ kSlice[14][(a >> 8) & 0xFF] ^ kSlice[13][(a >> 16) & 0xFF] ^
            kSlice[12][a >> 24] ^ kSlice[11][b & 0xFF] ^ kSlice[10][(b >> 8) & 0xFF] ^
            kSlice[9][(b >> 16) & 0xFF] ^ kSlice[8][b >> 24] ^ kSlice[7][c & 0xFF] ^
            kSlice[6][(c >> 8) & 0xFF] ^ kSlice[5][(c >> 16) & 0xFF] ^ kSlice[4][c >> 24] ^
            kSlice[3][d & 0xFF] ^ kSlice[2][(d >> 8) & 0xFF] ^ kSlice[1][(d >> 16) & 0xFF] ^
            kSlice[0][d >> 24];
      p += 16;
      count -= 16;
    }
  }
  while (count--) crc = (crc >> 8) ^ table[(crc ^ *p++) & 0xFF];
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace korv
