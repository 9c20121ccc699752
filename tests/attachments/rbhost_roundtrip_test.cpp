// Attachment round trips through the plug-in's real entry point: the host
// emulator loads the module and calls RBKorvelanerPJ, RBKorDecrypterPJ and
// RBTranslationPJ from their declarations.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "attachment_test_support.h"
#include "platform/result_codes.h"

namespace korv {
namespace {

using korvtest::ListFiles;
using Files = std::map<std::string, std::string>;

// Packs files into an attachment archive, sometimes re-encrypts it for another user, unpacks it
// and compares the restored folder with what went in, each step through the loaded plug-in.
// Sources writes the input files and returns the list that Pack takes, and the archive written by
// Pack is what Unpack or Rekey reads next. All three calls use the key folder made in SetUp, which
// holds keys for alice and bob. They return the method's integer result, so a test checks that
// code first and the files on disk afterwards.
class AttachmentHostTest : public korvtest::PluginTest {
 protected:
  void SetUp() override {
    // This override replaces the base fixture's SetUp, so the base one has to be called
    // explicitly.
    PluginTest::SetUp();
    keys_ = korvtest::MakeKeyFolder(keyDir_, {"alice", "bob"});
  }

  // Writes the files (name -> bytes) into their own folder; names may hold
  // a sub-folder. Returns the "|"-separated list.
  std::string Sources(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string list;
    for (const auto& [name, bytes] : files) {
      const std::string path = work_ / "src" + korvtest::TempDir::kSeparator + name;
      // A name such as "a/same.txt" needs its folder first. Sub-folders let two sources share a
      // file name without overwriting each other.
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      korvtest::WriteFileBytes(path, bytes);
      list += (list.empty() ? "" : "|") + path;
    }
    return list;
  }

  int32_t Pack(const std::string& list, const std::string& target, int format, const std::string& user = "alice") {
    return Call("RBKorvelanerPJ", {list, target, user, keys_, "dr.bob@example.org", std::to_string(format)}).result;
  }
  int32_t Unpack(const std::string& source, const std::string& dest) {
    return Call("RBKorDecrypterPJ", {source, dest, keys_}).result;
  }
  int32_t Rekey(const std::string& source, const std::string& dest, const std::string& user) {
    return Call("RBTranslationPJ", {source, dest, keys_, user}).result;
  }
  // The trailing "/" matters: the destination is put in front of each entry name as it stands, so
  // "out/" gives "out/a.txt" while "out" gives "outa.txt".
  std::string Folder(const std::string& name) {
    const std::string path = work_ / name;
    std::filesystem::create_directories(path);
    return path + "/";
  }

  korvtest::TempDir keyDir_;
  korvtest::TempDir work_;
  std::string keys_;
};

TEST_F(AttachmentHostTest, FilesComeBackInBothFormats) {
  const std::string name61(61, 'L');
  // 67 characters (117 bytes): shortened in its stem to 60 characters, the
  // extension kept (13 + 43 accents of stem, then ".pdf").
  std::string accents;
  for (int i = 0; i < 50; ++i) accents += "\xc3\xa9";
  const std::string longPdf = "Compte-rendu " + accents + ".pdf";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"compte-rendu.txt", korvtest::TextBytes(20000)},
      {"radio.bin", korvtest::RandomBytes(30000, 9)},
      {"one.byte", "\x7f"},
      {"r\xc3\xa9sum\xc3\xa9 \xc3\xa9t\xc3\xa9.txt", "accents"},
      {name61, "long name"},
      {longPdf, "%PDF"},
  };
  const Files expected{{"compte-rendu.txt", korvtest::TextBytes(20000)},
                       {"radio.bin", korvtest::RandomBytes(30000, 9)},
                       {"one.byte", "\x7f"},
                       {"r\xc3\xa9sum\xc3\xa9 \xc3\xa9t\xc3\xa9.txt", "accents"},
                       {std::string(60, 'L'), "long name"},
                       {"Compte-rendu " + accents.substr(0, 86) + ".pdf", "%PDF"}};
  const std::string list = Sources(files);
  for (int format : {1, 2}) {
    const std::string target = work_ / ("pj" + std::to_string(format) + ".kvz");
    ASSERT_EQ(Pack(list, target, format), kOk) << format;
    const std::string dest = Folder("out" + std::to_string(format));
    ASSERT_EQ(Unpack(target, dest), kOk) << format;
    EXPECT_EQ(ListFiles(dest), expected) << format;
  }
}

TEST_F(AttachmentHostTest, TranslatedFileDecryptsToTheSameEntries) {
  const std::string list = Sources({{"a/same.txt", "first"}, {"b/same.txt", "second"}, {"c.bin", std::string("\0\1\2", 3)}});
  const std::string target = work_ / "pj.kvz";
  ASSERT_EQ(Pack(list, target, 2), kOk);
  const std::string forBob = work_ / "pj-bob.kvz";
  ASSERT_EQ(Rekey(target, forBob, "bob"), kOk);
  // Without alice's key only the translated file can be read.
  std::filesystem::remove(keys_ + "Clefs/alice." + std::to_string(korvtest::CurrentYear() - 1900));
  EXPECT_EQ(Unpack(target, Folder("x")), kErrNoKeyForBlock);
  const std::string dest = Folder("bob");
  ASSERT_EQ(Unpack(forBob, dest), kOk);
  // Two files of one name from two folders: the sender made the names
  // distinct, so both come back.
  EXPECT_EQ(ListFiles(dest),
            (Files{{"same.txt", "first"}, {"same (2).txt", "second"}, {"c.bin", std::string("\0\1\2", 3)}}));
}

TEST_F(AttachmentHostTest, EmptyListAndEmptyFile) {
  // No file to attach: refused before a key is touched, no target written
  // (an archive of no entries is one no recipient can open).
  const Files keysBefore = ListFiles(keys_);
  const std::string none = work_ / "none.kvz";
  EXPECT_EQ(Pack("", none, 2), kErrNoFiles);
  EXPECT_FALSE(std::filesystem::exists(none));
  EXPECT_EQ(ListFiles(keys_), keysBefore);

  // An empty file is an entry of its own, in both formats.
  const std::string list = Sources({{"empty.txt", ""}, {"after.txt", "after"}});
  for (int format : {1, 2}) {
    const std::string target = work_ / ("empty" + std::to_string(format) + ".kvz");
    ASSERT_EQ(Pack(list, target, format), kOk) << format;
    const std::string back = Folder("back" + std::to_string(format));
    ASSERT_EQ(Unpack(target, back), kOk) << format;
    EXPECT_EQ(ListFiles(back), (Files{{"empty.txt", ""}, {"after.txt", "after"}})) << format;
  }
}

TEST_F(AttachmentHostTest, DestinationWithoutTrailingSeparator) {
  const std::string target = work_ / "pj.kvz";
  ASSERT_EQ(Pack(Sources({{"a.txt", "abc"}}), target, 1), kOk);
  // Called only to create the folder. The returned path is dropped because the next call needs the
  // one without "/".
  Folder("out");
  ASSERT_EQ(Unpack(target, work_ / "out"), kOk);
  EXPECT_EQ(korvtest::ReadFileBytes(work_ / "outa.txt"), "abc");
  EXPECT_TRUE(ListFiles(work_ / "out").empty());
}

// Entry names that are Windows devices come back under their index on every
// system, so the same archive gives the same files everywhere.
TEST_F(AttachmentHostTest, DeviceEntryNamesAreWrittenUnderTheirIndex) {
#ifdef _WIN32
  GTEST_SKIP() << "such source files cannot be made here; the Windows tests extract these names from an archive";
#endif
  const std::string target = work_ / "pj.kvz";
  ASSERT_EQ(Pack(Sources({{"COM0.txt", "port"}, {"Cone.txt", "sound"}, {"clock$", "clock"}}), target, 2), kOk);
  const std::string dest = Folder("out");
  ASSERT_EQ(Unpack(target, dest), kOk);
  EXPECT_EQ(ListFiles(dest), (Files{{"entry_0", "port"}, {"Cone.txt", "sound"}, {"entry_2", "clock"}}));
}

// A 40 MB file asked for in format 2 is restored: the writer packs such a
// list in format 1, which every reader restores.
TEST_F(AttachmentHostTest, FortyMegabyteFileInFormat2) {
  const std::string big = korvtest::TextBytes(40u << 20);
  korvtest::MakeKeyFolder(keyDir_, {"alice"}, 41 << 20);
  const std::string target = work_ / "pj.kvz";
  ASSERT_EQ(Pack(Sources({{"big.txt", big}}), target, 2), kOk);
  const std::string dest = Folder("out");
  ASSERT_EQ(Unpack(target, dest), kOk);
  EXPECT_TRUE(korvtest::ReadFileBytes(dest + "big.txt") == big);
}

}  // namespace
}  // namespace korv
