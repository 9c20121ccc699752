// SHA-1 against the published known answers and Python's hashlib, on every
// engine this processor has.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/cpu_features.h"
#include "platform/sha1.h"
#include "platform/sha1_engine.h"
#include "tests/platform/python_oracle.h"

namespace korv {
namespace {

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

std::string Digest(const std::string& data) {
  uint8_t d[20];
  Sha1(data.data(), static_cast<uint32_t>(data.size()), d);
  return Hex(d, 20);
}

// Bytes that differ at every position, so a word or byte order slip shows.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7) & 255);
  return s;
}

// The two engines, chosen through the processor switch.
enum class Engine { kPortable, kShaExtensions };

const char* EngineName(Engine e) { return e == Engine::kPortable ? "Portable" : "ShaExtensions"; }

class Sha1EngineTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    const bool fast = GetParam() == Engine::kShaExtensions;
    if (fast && !cpu::Available(cpu::Kernel::kSha1Rounds)) GTEST_SKIP() << "processor lacks the SHA extensions";
    cpu::ForcePortable(!fast);
    ASSERT_EQ(cpu::Use(cpu::Kernel::kSha1Rounds), fast);
  }
  void TearDown() override { cpu::ForcePortable(false); }
};

struct KnownAnswer {
  const char* name;
  std::string input;
  const char* digest;
};

// Published FIPS 180 examples, and the padding boundaries around 56 and 64
// bytes (values from Python's hashlib).
TEST_P(Sha1EngineTest, KnownAnswers) {
  const KnownAnswer cases[] = {
      {"empty", "", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {"abc", "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"448-bit", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      {"896-bit",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "A49B2446A02C645BF419F995B67091253A04A259"},
      {"55 a: one final block", std::string(55, 'a'), "C1C8BBDC22796E28C0E15163D20899B65621D65A"},
      {"56 a: two final blocks", std::string(56, 'a'), "C2DB330F6083854C99D4B5BFB6E8F29F201BE699"},
      {"63 a", std::string(63, 'a'), "03F09F5B158A7A8CDAD920BDDC29B81C18A551F5"},
      {"64 a", std::string(64, 'a'), "0098BA824B5C16427BD7A1122A5A442A25EC644D"},
      {"65 a", std::string(65, 'a'), "11655326C708D70319BE2610E8A57D9A5B959D3B"},
      {"million a", std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
  };
  for (const auto& c : cases) EXPECT_EQ(Digest(c.input), c.digest) << c.name;
}

// Lengths 0 to 300 and some multi-block sizes of varied bytes, against
// hashlib run on the same bytes.
TEST_P(Sha1EngineTest, MatchesHashlibOnVariedLengths) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {1023, 1024, 1025, 4096 + 17, 65536 + 55}) lengths.push_back(n);
  std::ostringstream list;
  for (size_t n : lengths) list << n << ',';
  const std::string script =
      "import hashlib\n"
      "for n in [" + list.str() + "]:\n"
      "  print(hashlib.sha1(bytes((i*31+7)&255 for i in range(n))).hexdigest().upper())\n";
  const std::string expected = oracle::RunPython(script);
  ASSERT_FALSE(expected.empty()) << "python3 oracle failed";
  std::istringstream lines(expected);
  for (size_t n : lengths) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(Digest(Pattern(n)), line) << "length " << n;
  }
}

// Feeding in pieces gives the digest of the whole, whatever the cut points
// (inside a block, exactly at a block end, a piece spanning several blocks).
TEST_P(Sha1EngineTest, SplitFeedingMatchesOneCall) {
  const std::string data = Pattern(1000);
  const std::string whole = Digest(data);
  const std::vector<std::vector<uint32_t>> splits = {
      {1, 63},          // the block fills exactly on the second piece
      {1, 63, 0, 64},   // an empty piece changes nothing
      {10, 200, 3},     // a piece that carries through several blocks
      {64, 64, 64},     // block-aligned pieces
      {127, 1, 129},
  };
  for (const auto& pieces : splits) {
    Sha1Context ctx;
    Sha1Init(&ctx);
    uint32_t fed = 0;
    for (uint32_t p : pieces) {
      Sha1Update(&ctx, data.data() + fed, p);
      fed += p;
    }
    Sha1Update(&ctx, data.data() + fed, static_cast<uint32_t>(data.size()) - fed);
    uint8_t d[20];
    Sha1Final(&ctx, d);
    EXPECT_EQ(Hex(d, 20), whole) << "first piece " << pieces[0];
  }
  // Byte by byte.
  Sha1Context ctx;
  Sha1Init(&ctx);
  for (char c : data) Sha1Update(&ctx, &c, 1);
  uint8_t d[20];
  Sha1Final(&ctx, d);
  EXPECT_EQ(Hex(d, 20), whole);
}

// A byte count past 2^32 carries into the high word, and the final length
// field holds all 64 bits. The expected last block is built by hand here.
TEST_P(Sha1EngineTest, ByteCountCarriesIntoHighWord) {
  Sha1Context ctx;
  Sha1Init(&ctx);
  ctx.totalLow = 0xFFFFFFC0u;  // as if 2^32 - 64 bytes had been fed
  const std::string data = Pattern(128);
  Sha1Update(&ctx, data.data(), 128);
  EXPECT_EQ(ctx.totalHigh, 1u);
  EXPECT_EQ(ctx.totalLow, 64u);

  uint32_t expected[5];
  std::memcpy(expected, ctx.state, sizeof expected);
  uint8_t last[64] = {0x80};
  // (2^32 + 64) bytes = 0x8_0000_0200 bits, big-endian.
  store32_be(last + 56, 0x00000008u);
  store32_be(last + 60, 0x00000200u);
  sha1::BlocksPortable(expected, last, 1);
  uint8_t want[20];
  for (int i = 0; i < 5; ++i) store32_be(want + 4 * i, expected[i]);

  uint8_t d[20];
  Sha1Final(&ctx, d);
  EXPECT_EQ(Hex(d, 20), Hex(want, 20));
}

INSTANTIATE_TEST_SUITE_P(Engines, Sha1EngineTest,
                         ::testing::Values(Engine::kPortable, Engine::kShaExtensions),
                         [](const auto& info) { return std::string(EngineName(info.param)); });

// Both engines on the same long random-looking input, many blocks per call.
TEST(Sha1Engines, AgreeOnLongInputs) {
  if (!cpu::Available(cpu::Kernel::kSha1Rounds)) GTEST_SKIP() << "no SHA extensions";
  const std::string data = Pattern(64 * 5000);
  for (size_t blocks : {1u, 2u, 7u, 5000u}) {
    uint32_t a[5] = {1, 2, 3, 4, 5};
    uint32_t b[5] = {1, 2, 3, 4, 5};
    sha1::BlocksPortable(a, reinterpret_cast<const uint8_t*>(data.data()), blocks);
    sha1::BlocksShaExtensions(b, reinterpret_cast<const uint8_t*>(data.data()), blocks);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a)) << blocks << " blocks";
  }
}

}  // namespace
}  // namespace korv
