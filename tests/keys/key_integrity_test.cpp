// The key checksum methods through the loaded plug-in, as the host calls
// them. Expected checksums are zlib's crc32 of the fixture body (computed
// with Python's zlib), not values from the code under test.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "key_fixture.h"
#include "tests/support/current_year.h"
#include "tests/support/process.h"
#include "tests/support/python.h"

namespace korvtest {
namespace {

constexpr uint32_t kPatternCrc = 0x17BC2A46u;  // zlib.crc32 of PatternBody(1000)
constexpr uint32_t kAlteredCrc = 0xF2C7C87Au;  // the same with byte 500 XOR 1

class KeyIntegrityTest : public PluginTest {
 protected:
  // RBKorvelanCRC32(username, keypath, year) -> result, crcshouldbe, crcfound.
  struct Answer { int32_t result; uint32_t stored; uint32_t computed; };
  Answer Check(const std::string& user, int year) {
    const rbhost::CallResult r = Call("RBKorvelanCRC32", {user, dir_.path() + "/", std::to_string(year)});
    return {r.result, uint32_t(r.Out("crcshouldbe")->integer), uint32_t(r.Out("crcfound")->integer)};
  }
  Answer Read(const std::string& path, int year) {
    const rbhost::CallResult r = Call("RBKorvelanReadCRC32", {path, std::to_string(year)});
    return {r.result, uint32_t(r.Out("crcfound")->integer), 0};
  }
  TempDir dir_;
};

TEST_F(KeyIntegrityTest, ChecksumsAndRefusals) {
  struct Case {
    const char* name;
    KeyRecord key;
    std::string extra;   // appended to the file
    int year;            // argument
    int32_t result;
    uint32_t stored, computed;
  };
  KeyRecord sound;
  sound.bodyCrc = kPatternCrc;
  KeyRecord altered = sound;
  altered.owner = "ALTERED";
  altered.body = PatternBody(1000);
  altered.body[500] ^= 1;
  KeyRecord old = sound;
  old.owner = "OLD";
  old.year = 2009;
  KeyRecord now = sound;
  now.owner = "NOW";
  now.year = CurrentYear();
  KeyRecord empty = sound;
  empty.owner = "EMPTY";
  empty.keyLength = 0;
  empty.bodyCrc = 0x12345678u;
  KeyRecord longer = sound;
  longer.owner = "LONGER";
  const Case cases[] = {
      {"sound key, year given", sound, "", 2025, 0, kPatternCrc, kPatternCrc},
      {"current key, year 0", now, "", 0, 0, kPatternCrc, kPatternCrc},
      {"current key, its year", now, "", CurrentYear(), 0, kPatternCrc, kPatternCrc},
      {"altered body", altered, "", 2025, 0, kPatternCrc, kAlteredCrc},
      {"key of 2009", old, "", 2009, -2009, 0, 0},
      {"one byte too long", longer, "x", 2025, -2000, 0, 0},
      {"keyLength 0 in 224 bytes", empty, "", 2025, 0, 0x12345678u, 0},
  };
  for (const Case& c : cases) {
    const std::string path = WriteKey(dir_.path(), c.key);
    if (!c.extra.empty()) WriteFileBytes(path, ReadFileBytes(path) + c.extra);
    const Answer a = Check(c.key.owner, c.year);
    EXPECT_EQ(a.result, c.result) << c.name;
    EXPECT_EQ(a.stored, c.stored) << c.name;
    EXPECT_EQ(a.computed, c.computed) << c.name;
    // The stored value alone, by full path; the year plays no part.
    const Answer r = Read(path, 1999);
    EXPECT_EQ(r.result, c.result) << c.name;
    EXPECT_EQ(r.stored, c.stored) << c.name;
  }
}

TEST_F(KeyIntegrityTest, FilesThatAreNoKeys) {
  std::filesystem::create_directories(dir_ / "Clefs");
  WriteFileBytes(dir_ / "Clefs/SHORT.125", std::string(100, 'k'));
  WriteFileBytes(dir_ / "Clefs/NOTHING.125", "");
  struct Case { const char* user; int32_t result; };
  for (const Case& c : {Case{"SHORT", -6}, Case{"NOTHING", -6}, Case{"MISSING", -1}}) {
    const Answer a = Check(c.user, 2025);
    EXPECT_EQ(a.result, c.result) << c.user;
    EXPECT_EQ(a.stored, 0u) << c.user;
    EXPECT_EQ(a.computed, 0u) << c.user;
    const Answer r = Read(dir_ / (std::string("Clefs/") + c.user + ".125"), 0);
    EXPECT_EQ(r.result, c.result) << c.user;
    EXPECT_EQ(r.stored, 0u) << c.user;
  }
  // A path over 255 bytes is refused, not cut to a file that exists.
  EXPECT_EQ(Read(std::string(300, 'p'), 0).result, -1);
}

TEST_F(KeyIntegrityTest, FilesAreOnlyRead) {
  KeyRecord k;
  k.bodyCrc = kPatternCrc;
  const std::string path = WriteKey(dir_.path(), k);
  const std::string before = ReadFileBytes(path);
  EXPECT_EQ(Check("DUPONT", 2025).result, 0);
  EXPECT_EQ(Read(path, 2025).result, 0);
  EXPECT_TRUE(ReadFileBytes(path) == before);
}

TEST_F(KeyIntegrityTest, KeyMakerWritesKeysThatCheckSound) {
  // The key maker's own output, judged by the plug-in and by Python's zlib.
  const ProcessResult made = RunProcess({KORV_KEYMAKER_PATH, "make", dir_.path(), "u42", "2025", "5000"});
  ASSERT_EQ(made.status, 0) << made.err;
  const Answer a = Check("u42", 2025);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.stored, a.computed);
  const std::string file = ReadFileBytes(dir_ / "Clefs/u42.125");
  ASSERT_EQ(file.size(), 5224u);
  EXPECT_EQ(Get32(file, 0), 1u);
  EXPECT_EQ(Get32(file, 88), 5000u);
  EXPECT_EQ(Get32(file, 92), 0u);
  EXPECT_EQ(Get32(file, 96), 0u);
  const ProcessResult py = RunPythonScript(
      "import zlib,sys; b=open(sys.argv[1],'rb').read(); "
      "sys.exit(0 if zlib.crc32(b[224:]) == int.from_bytes(b[100:104],'big') else 1)",
      {dir_ / "Clefs/u42.125"});
  ASSERT_TRUE(py.started);
  EXPECT_EQ(py.status, 0) << py.err;
}

}  // namespace
}  // namespace korvtest
