// The methods answered in the handlers themselves, through the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/plugin_host.h"

namespace {

using korvtest::PluginTest;
using korvtest::ReadFileBytes;
using korvtest::TempDir;
using korvtest::WriteFileBytes;

// One row of the FixedAnswers table. The result field is compared only when hasResult is true, so
// the 0 given for RBMacToWin and RBWinToMac is filler. In byRefEmptied, true means the string
// comes back as "" and false means the sentinel is still there.
struct FixedCase {
  const char* method;
  bool hasResult;
  int32_t result;
  // By-reference strings: the sentinel survives ("untouched") or becomes "".
  std::vector<std::pair<std::string, bool>> byRefEmptied;
};

class FixedAnswers : public PluginTest, public ::testing::WithParamInterface<FixedCase> {};

// The arguments are built from the declaration the host parsed at registration, so a new row needs
// only a method name and its expected answers, not an argument list.
TEST_P(FixedAnswers, AnswerAtOnceWithoutWork) {
  const FixedCase& c = GetParam();
  const rbhost::Registration* r = host().FindMethod(c.method);
  ASSERT_NE(r, nullptr);
  std::vector<rbhost::Value> params;
  for (const rbhost::Param& p : r->declaration->params) {
    rbhost::Value v;
    v.kind = p.kind;
    // By-reference strings start out non-empty so that "left alone" and "set to empty" can be told
    // apart afterwards.
    v.bytes = p.byRef ? "sentinel" : "some input";
    v.integer = 7;
    params.push_back(v);
  }
  const rbhost::CallResult res = host().CallWith(c.method, params);
  ASSERT_TRUE(res.ok) << res.error;
  EXPECT_EQ(res.hasResult, c.hasResult);
  if (c.hasResult) EXPECT_EQ(res.result, c.result);
  // The loop below visits only the names in the row; the size check is what catches a by-reference
  // parameter the row doesn't mention.
  ASSERT_EQ(res.byRef.size(), c.byRefEmptied.size());
  for (const auto& [name, emptied] : c.byRefEmptied) EXPECT_EQ(res.Text(name), emptied ? "" : "sentinel") << name;
}

// The method name becomes the test name, so each method can appear in one row only: googletest
// rejects duplicate names within a suite.
INSTANTIATE_TEST_SUITE_P(
    All, FixedAnswers,
    ::testing::Values(FixedCase{"RBSignInit", true, -999, {}}, FixedCase{"RBSignKill", true, 0, {}},
                      FixedCase{"RBSignMem", true, -1, {{"resultat", false}}},
                      FixedCase{"RBGetX509Auth", true, 0, {{"resultat", true}}},
                      FixedCase{"RBAuth", true, -1, {}},
                      FixedCase{"RBAESEncrypt128", true, -1, {{"resultat", false}}},
                      FixedCase{"RBMacToWin", false, 0, {{"resultat", true}}},
                      FixedCase{"RBWinToMac", false, 0, {{"resultat", true}}},
                      FixedCase{"RBWriteCryptedFile", true, -1, {}},
                      FixedCase{"RBWriteCryptedFile2", true, -1, {}}, FixedCase{"RBWrFile", true, -1, {}},
                      FixedCase{"RBGetTORQFromDest", true, -1, {{"from", false}, {"dest", false}}},
                      FixedCase{"RBGetTORQFromDest2", true, -1, {{"from", false}, {"dest", false}}},
                      FixedCase{"RBAppendToFile", true, -1, {}}),
    [](const auto& info) { return std::string(info.param.method); });

// The embedded NUL case passes its length, 5, because a plain literal would already end at the NUL
// and the handler would never see "cd". The expected 6162 is just "ab".
TEST_F(PluginTest, HexadecimalWritesUpperCaseDigitsAndStopsAtNul) {
  struct {
    std::string in, out;
  } cases[] = {{"", ""}, {"AZ", "415A"}, {"\xE9", "E9"}, {"\x01\xFF", "01FF"}, {std::string("ab\0cd", 5), "6162"}};
  for (const auto& c : cases) {
    const auto r = Call("RBHexadecimal", {c.in});
    EXPECT_FALSE(r.hasResult);
    EXPECT_EQ(r.Text("resultat"), c.out) << rbhost::ToHex(c.in);
  }
}

// The long message is 56 bytes: with the 0x80 marker and the 8-byte length it no longer fits one
// 64-byte block, so padding spills into a second.
TEST_F(PluginTest, Sha1GivesFortyUpperCaseDigitsOfTheStandardDigest) {
  struct {
    std::string in, out;
  } cases[] = {
      {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      {std::string("abc\0def", 7), "A9993E364706816ABA3E25717850C26C9CD0D89D"},  // stops at the NUL
  };
  for (const auto& c : cases) {
    const auto r = Call("RBSha1", {c.in});
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.Text("resultat"), c.out);
  }
}

// Each test gets a fresh three-byte file, 10 FF 30, so the valid positions are 0 to 2.
class WriteByte : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    path_ = dir_ / "data.bin";
    WriteFileBytes(path_, std::string("\x10\xFF\x30", 3));
  }
  // Integers travel as decimal text: 0x141 is sent as "321".
  rbhost::CallResult Write(const std::string& path, int32_t pos, int32_t value) {
    return Call("RBWriteByte", {path, std::to_string(pos), std::to_string(value)});
  }
  TempDir dir_;
  std::string path_;
};

TEST_F(WriteByte, OverwritesOneByteAndReportsTheOldOneSigned) {
  const auto r = Write(path_, 1, 0x141);  // only the low 8 bits are written
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.Out("oldvalue")->integer, -1);  // 0xFF read back as a signed byte
  EXPECT_EQ(ReadFileBytes(path_), std::string("\x10\x41\x30", 3));
  const auto again = Write(path_, 0, 10);  // a line feed is one byte, untranslated
  EXPECT_EQ(again.Out("oldvalue")->integer, 0x10);
  EXPECT_EQ(ReadFileBytes(path_), std::string("\x0A\x41\x30", 3));
}

TEST_F(WriteByte, RefusesWithoutWriting) {
  struct {
    const char* what;
    std::string path;
    int32_t pos;
  } cases[] = {{"missing file", dir_ / "missing.bin", 0},
               {"position at the end", path_, 3},
               {"position past the end", path_, 100},
               {"negative position", path_, -1},
               {"a folder", dir_.path(), 0}};
  for (const auto& c : cases) {
    const auto r = Write(c.path, c.pos, 0x55);
    EXPECT_EQ(r.result, -1) << c.what;
    EXPECT_EQ(r.Out("oldvalue")->integer, 0) << c.what;
    // Checked for every row, including those aimed at another path, so a refused call can't have
    // touched data.bin either.
    EXPECT_EQ(ReadFileBytes(path_), std::string("\x10\xFF\x30", 3)) << c.what;
  }
}

#ifdef __linux__
TEST_F(WriteByte, ClosesTheFileOnEveryPath) {
  // Descriptors open before and after calls that succeed and that fail.
  auto openDescriptors = [] {
    int n = 0;
    std::error_code ec;
    // The iterator holds a descriptor on the folder it lists. It is counted in both measurements,
    // so it cancels out in the comparison.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::end(it);
         it.increment(ec))
      ++n;
    return n;
  };
  const int before = openDescriptors();
  // Position 0 succeeds, while 3 and -1 are refused; a descriptor left open by any of them raises
  // the second count.
  for (int pos : {0, 3, -1}) Write(path_, pos, 1);
  EXPECT_EQ(openDescriptors(), before);
}
#endif

}  // namespace
