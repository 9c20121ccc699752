// CRC-32 (and the XOR kernel's paths): the table and the checksum against published values (zlib's crc32
// via Python for the pinned ones) and against a bit-at-a-time reference.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "keys/crc32.h"
#include "tests/support/processor_paths.h"
#include "keys/xor_bytes.h"
#include "platform/cpu_features.h"
#include "services/win_platform.h"

namespace {

// Bit-at-a-time reference used to check the faster code. The register starts as all ones and is
// inverted at the end, so an empty input gives ~0xFFFFFFFF = 0.
uint32_t BitwiseCrc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

class Crc32Test : public ::testing::Test {
 protected:
  // The table is built before any test body runs, so Crc and the direct ComputeCrc32 calls can
  // rely on it.
  void SetUp() override {
    services_.Init(0);
    services_.BuildCrcTable();
  }
  uint32_t Crc(const std::string& s) { return services_.ComputeCrc32(s.data(), uint32_t(s.size())); }
  korv::WinPlatform services_;
};

TEST_F(Crc32Test, KnownAnswers) {
  struct Case { const char* name; std::string data; uint32_t crc; };
  std::string pattern(1000, '\0'), long_pattern(100000, '\0');
  // Same formula as PatternBody in key_fixture.h, so the pinned value is also the CRC of the
  // default 1000-byte key body.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = char((i * 7 + 3) & 0xFF);
  // The pattern repeats every 251 bytes, an odd period that does not line up with power-of-two
  // block sizes.
  for (size_t i = 0; i < long_pattern.size(); ++i) long_pattern[i] = char((i * 131 + 17) % 251);
  const Case cases[] = {
      {"check value", "123456789", 0xCBF43926u},
      {"empty", "", 0},
      {"one zero byte", std::string(1, '\0'), 0xD202EF8Du},
      {"sentence", "The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {"key body pattern", pattern, 0x17BC2A46u},
      {"100000 bytes", long_pattern, 0x8E36A609u},
  };
  for (const Case& c : cases) EXPECT_EQ(Crc(c.data), c.crc) << c.name;
}

TEST_F(Crc32Test, TableIsTheReflectedStandardTable) {
  // Entry i is the CRC step of the single byte i from a zero register.
  std::vector<uint32_t> table(256);
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    table[i] = c;
  }
  // crcTable is internal; the single-byte CRCs expose it: crc(b) = ~(T[~b & 0xFF] ^ 0x00FFFFFF).
  for (uint32_t b = 0; b < 256; ++b) {
    const uint8_t byte = uint8_t(b);
    // For b = 0 the index is 0xFF: T[255] = 0x2D02EF8D, XOR 0x00FFFFFF gives 0x2DFD1072, and its
    // inverse is 0xD202EF8D, the "one zero byte" answer above. As b runs over 0 to 255, b ^ 0xFF
    // visits each table entry once.
    EXPECT_EQ(services_.ComputeCrc32(&byte, 1), ~(table[(b ^ 0xFF) & 0xFF] ^ 0x00FFFFFFu)) << b;
  }
  EXPECT_EQ(table[1], 0x77073096u);
  EXPECT_EQ(table[255], 0x2D02EF8Du);
}

TEST_F(Crc32Test, EveryPathMatchesBitwiseAtEveryLengthAndAlignment) {
  std::mt19937 rng(7);
  std::vector<uint8_t> buf(4200 + 16);
  for (auto& b : buf) b = uint8_t(rng());
  // 128-bit folding where AVX2 is held back, 256-bit where it is allowed;
  // lengths around both step sizes (64 and 128 bytes) and the 16-byte tail.
  for (const korvtest::ProcessorPath& path : korvtest::ProcessorPaths()) {
    korvtest::OnPath on(path);
    for (size_t offset = 0; offset < 16; ++offset)
      for (size_t n : {0, 1, 15, 16, 17, 63, 64, 65, 71, 127, 128, 129, 255, 256, 257, 271, 272, 383, 384, 400,
                       511, 512, 513, 1000, 4096, 4111})
        ASSERT_EQ(services_.ComputeCrc32(buf.data() + offset, uint32_t(n)), BitwiseCrc(buf.data() + offset, n))
            << path.name << " offset " << offset << " length " << n;
  }
}

TEST(XorInto, EveryPathMatchesTheBytewiseXor) {
  std::mt19937 rng(11);
  std::vector<uint8_t> a(700), b(700);
  for (auto& x : a) x = uint8_t(rng());
  for (auto& x : b) x = uint8_t(rng());
  for (bool portable : {true, false}) {
    korv::cpu::ForcePortable(portable);
    for (size_t offset : {0, 1, 5})
      for (size_t n : {0, 1, 31, 32, 63, 64, 127, 128, 129, 500, 690}) {
        std::vector<uint8_t> out(a), expect(a);
        for (size_t i = 0; i < n; ++i) expect[offset + i] ^= b[i + 3];
        korv::XorInto(out.data() + offset, b.data() + 3, uint32_t(n));
        ASSERT_EQ(out, expect) << (portable ? "portable" : "fast") << " offset " << offset << " n " << n;
      }
  }
  korv::cpu::ForcePortable(false);
}

TEST(ReflectBits, ReversesTheLowBitsOnly) {
  struct Case { uint32_t value; int bits; uint32_t out; };
  const Case cases[] = {
      {0x01, 8, 0x80},        {0x80, 8, 0x01},       {0xF0, 8, 0x0F},
      {0x1FF, 8, 0xFF},       // bit 8 lies outside the eight
      {0x01, 32, 0x80000000}, {0x04C11DB7, 32, 0xEDB88320}, {0xFFFFFFFF, 32, 0xFFFFFFFF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(korv::ReflectBits(c.value, c.bits), c.out) << std::hex << c.value << "/" << c.bits;
}

}  // namespace
