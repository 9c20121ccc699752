// Writing the entries of a loaded archive into a destination folder: names
// from the sender never leave the folder, and every entry is written or the
// extraction fails and leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "attachment_test_support.h"
#include "attachments/attachment_archive.h"
#include "attachments/attachment_crypt.h"
#include "platform/fault_injection.h"
#include "platform/result_codes.h"
#include "services/win_platform.h"
#include "tests/support/fault_switch.h"

namespace korv {
namespace {

using korvtest::ListFiles;
using korvtest::RawArchive;
using korvtest::RawEntry;

class ExtractTest : public ::testing::Test {
 protected:
  void TearDown() override { fault::DisarmAll(); }
  void SetUp() override {
    services_.Init(0);
    dest_ = root_ / "out";
    std::filesystem::create_directory(dest_);
    dest_ += "/";
  }

  // Loads the raw archive and extracts it into the destination.
  int32_t Extract(const std::string& bytes, int32_t progress = 0, const std::string* dest = nullptr) {
    AttachmentArchive archive;
    archive.InitServices(&services_);
    std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    EXPECT_EQ(archive.LoadStruct(exact.data(), uint32_t(exact.size())), kOk);
    const int32_t r = KORExtractFiles(&archive, (dest ? *dest : dest_).c_str(), &services_, progress);
    archive.FreeEntries();
    return r;
  }

  WinPlatform services_;
  korvtest::TempDir root_;
  std::string dest_;
};

TEST_F(ExtractTest, ProgressLinesAreExact) {
  const std::string longName(61, 'n');
  testing::internal::CaptureStdout();
  ASSERT_EQ(Extract(RawArchive(1, {{"dir\\a.txt", "abc"}, {longName, "z"}}), 1), kOk);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string cut(60, 'n');
  EXPECT_EQ(out, "nb file(s) ds .kvz : 2\n"
                 "filename[0] len: 9\n"
                 "filename[0] : dir\\a.txt\n"
                 "filename[0] : " + dest_ + "a.txt\n"
                 "write ok\n"
                 "filename[1] len: 61\n"
                 "filename[1] len limit : 60\n"
                 "filename[1] : " + cut + "\n"
                 "filename[1] : " + dest_ + cut + "\n"
                 "write ok\n");
  EXPECT_EQ(ListFiles(dest_), (std::map<std::string, std::string>{{"a.txt", "abc"}, {cut, "z"}}));
}

TEST_F(ExtractTest, NoEntriesIsMinus73AndWritesNothing) {
  EXPECT_EQ(Extract(RawArchive(1, {})), kErrNoEntries);
  EXPECT_TRUE(ListFiles(root_.path()).empty());
}

// A name from the sender is reduced to its part after the last "/" or "\",
// and a reduced name that could escape or clobber is written under its index.
TEST_F(ExtractTest, HostileNamesStayInsideTheDestination) {
  struct Case {
    const char* label;
    std::string name;
    std::string written;
  } cases[] = {
      {"parent folder, slash", "../escape.txt", "escape.txt"},
      {"parent folders, backslash", "..\\..\\evil.txt", "evil.txt"},
      {"absolute path", "/tmp/abs.txt", "abs.txt"},
      {"mixed separators", "a\\b/c.txt", "c.txt"},
      {"dot dot", "..", "entry_0"},
      {"dot", ".", "entry_0"},
      {"ends in dot dot", "x/..", "entry_0"},
      {"three dots", "...", "entry_0"},
      {"dots and spaces", ". .", "entry_0"},
      {"empty", "", "entry_0"},
      {"ends with a separator", "folder/", "entry_0"},
      {"drive prefix", "C:evil.txt", "entry_0"},
      {"drive prefix after a folder", "x\\d:evil.txt", "entry_0"},
      {"control byte", "bell\x07.txt", "entry_0"},
      {"line feed", "a\nb", "entry_0"},
      {"device name", "CON", "entry_0"},
      {"device name with an extension", "nul.txt", "entry_0"},
      {"device name, spaces, any case", "Com1 .log", "entry_0"},
      {"printer port after a folder", "x/lpt9", "entry_0"},
      {"not a device: longer stem", "console.txt", "console.txt"},
      {"port 0 is a device too", "com0", "entry_0"},
      {"NUL inside the stored name", std::string("ab\0/../cd", 9), "entry_0"},
  };
  for (const Case& c : cases) {
    korvtest::TempDir root;
    const std::string dest = root.path() + "/out/";
    std::filesystem::create_directory(dest);
    korvtest::WriteFileBytes(root / "escape.txt", "sentinel");
    ASSERT_EQ(Extract(RawArchive(1, {{c.name, "payload"}}), 0, &dest), kOk) << c.label;
    const std::map<std::string, std::string> expected{{"escape.txt", "sentinel"}, {"out/" + c.written, "payload"}};
    EXPECT_EQ(ListFiles(root.path()), expected) << c.label;
  }
}

TEST_F(ExtractTest, EmptyEntryIsWrittenAndLaterEntriesFollow) {
  ASSERT_EQ(Extract(RawArchive(1, {{"a", "1"}, {"empty", ""}, {"c", "333"}})), kOk);
  EXPECT_EQ(ListFiles(dest_), (std::map<std::string, std::string>{{"a", "1"}, {"empty", ""}, {"c", "333"}}));
}

// No entry overwrites another of the same archive: a name given to an
// earlier entry (as Windows compares names) or a replacement name makes
// the next one "name (n).ext". A file that was in the destination before
// is replaced.
TEST_F(ExtractTest, EveryEntryKeepsAFileOfItsOwn) {
  using Files = std::map<std::string, std::string>;
  const std::string stem70 = "Compte-rendu-" + std::string(53, 'x');  // 66 bytes, then ".pdf"
  struct Case {
    const char* name;
    std::vector<RawEntry> entries;
    Files files;
  } cases[] = {
      {"one base name from three folders, any case",
       {{"same.txt", "first"}, {"x/same.txt", "second"}, {"y\\SAME.TXT", "third"}},
       {{"same.txt", "first"}, {"same (2).txt", "second"}, {"SAME (3).TXT", "third"}}},
      {"a replacement name that an entry holds already",
       {{"entry_1", "real"}, {"..", "dots"}},
       {{"entry_1", "real"}, {"entry_1 (2)", "dots"}}},
      {"a numbered name that the archive holds later",
       {{"a.txt", "1"}, {"a.txt", "2"}, {"a (2).txt", "3"}},
       {{"a.txt", "1"}, {"a (2).txt", "2"}, {"a (2) (2).txt", "3"}}},
      {"two long names alike in their first 60 bytes",
       {{stem70 + "-un.pdf", "1"}, {stem70 + "-deux.pdf", "2"}},
       {{stem70.substr(0, 56) + ".pdf", "1"}, {stem70.substr(0, 52) + " (2).pdf", "2"}}},
      // Outputs are written under temporaries of this form: no entry may
      // take such a name, in any case or with what Windows trims.
      {"entries named like temporary files",
       {{"~korv-0123456789abcdef.tmp", "x"}, {"~KORV-1.TMP. ", "y"}, {"~korv-.tmp", "z"}, {"~korv-1.tmp2", "w"}},
       {{"entry_0", "x"}, {"entry_1", "y"}, {"entry_2", "z"}, {"~korv-1.tmp2", "w"}}},
  };
  for (const Case& c : cases) {
    korvtest::TempDir root;
    const std::string dest = root.path() + "/";
    korvtest::WriteFileBytes(dest + "same.txt", "old content that is longer");
    ASSERT_EQ(Extract(RawArchive(1, c.entries), 0, &dest), kOk) << c.name;
    Files expected = c.files;
    expected.emplace("same.txt", "old content that is longer");  // unless an entry replaced it
    EXPECT_EQ(ListFiles(dest), expected) << c.name;
  }
}

TEST_F(ExtractTest, DestinationWithoutSeparatorPrefixesTheNames) {
  const std::string dest = root_ / "out";  // no trailing separator
  ASSERT_EQ(Extract(RawArchive(1, {{"a.txt", "abc"}}), 0, &dest), kOk);
  EXPECT_EQ(korvtest::ReadFileBytes(root_ / "outa.txt"), "abc");
}

// A failure before the renames leaves the destination as it was: every
// name is checked before the first one is replaced, so a name that cannot
// be taken (a folder stands there) never costs the practice its own file
// of an earlier entry's name.
TEST_F(ExtractTest, AFailedExtractionLeavesThePracticesFilesAsTheyWere) {
  korvtest::WriteFileBytes(dest_ + "a.txt", "the practice's own a.txt");
  std::filesystem::create_directory(dest_ + "b.txt");  // no file can take this name
  korvtest::WriteFileBytes(dest_ + "kept.txt", "there before");
  EXPECT_EQ(Extract(RawArchive(1, {{"a.txt", "1"}, {"b.txt", "2"}, {"c.txt", "3"}})), kErrCreateFile);
  EXPECT_EQ(ListFiles(dest_),
            (std::map<std::string, std::string>{{"a.txt", "the practice's own a.txt"}, {"kept.txt", "there before"}}));
  EXPECT_TRUE(std::filesystem::is_directory(dest_ + "b.txt"));
}

TEST_F(ExtractTest, KORV_NEEDS_FAULT_SWITCH(FailuresLeaveNoHalfFileNorTemporary)) {
  using fault::Site;
  using Files = std::map<std::string, std::string>;
  struct Case { const char* name; Site site; uint64_t n; int32_t code; Files left; };
  const Case cases[] = {
      {"second entry cannot be written", Site::kFileWrite, 2, kErrShortWrite, {}},
      {"first entry's close fails", Site::kFileClose, 1, kErrShortWrite, {}},
      {"second entry's flush fails", Site::kFileSync, 2, kErrShortWrite, {}},
      {"a final name cannot be looked at", Site::kFileLookUp, 2, kErrCreateFile, {}},
      // During the renames: what was placed stays, the rest is not placed,
      // and no temporary is left.
      {"second entry cannot be given its name", Site::kFileRename, 2, kErrCreateFile, {{"out/a.txt", "1"}}},
#ifndef _WIN32  // Windows has no folder flush
      {"the folder's flush fails", Site::kFileSync, 4, kErrShortWrite,
       {{"out/a.txt", "1"}, {"out/b.txt", "22"}, {"out/c.txt", "333"}}},
#endif
  };
  for (const Case& c : cases) {
    fault::Arm(c.site, c.n);
    EXPECT_EQ(Extract(RawArchive(1, {{"a.txt", "1"}, {"b.txt", "22"}, {"c.txt", "333"}})), c.code) << c.name;
    EXPECT_TRUE(fault::Fired(c.site)) << c.name;
    fault::DisarmAll();
    EXPECT_EQ(ListFiles(root_.path()), c.left) << c.name;
    std::filesystem::remove_all(dest_);
    std::filesystem::create_directory(dest_);
  }
  const std::string missing = root_ / "no/such/folder/";
  EXPECT_EQ(Extract(RawArchive(1, {{"a", "1"}}), 0, &missing), kErrCreateFile);
}

#ifndef _WIN32
TEST_F(ExtractTest, DeviceUnderAnEntrysNameIsRefused) {
  // A device under an entry's name is never written to (/dev/full would
  // take no byte) and never replaced.
  const std::string dev = "/dev/";
  EXPECT_EQ(Extract(RawArchive(1, {{"full", "bytes"}}), 0, &dev), kErrCreateFile);
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}
#endif

// Temporary names are created exclusively: files and links of those names
// already in the destination are skipped, never opened, and stay as they
// were.
TEST_F(ExtractTest, TemporaryNamesNeverOpenWhatIsThere) {
  korvtest::WriteFileBytes(dest_ + "~korv-0.tmp", "someone else's");
  korvtest::WriteFileBytes(root_ / "target.txt", "outside");
#ifndef _WIN32
  std::filesystem::create_symlink(root_ / "target.txt", dest_ + "~korv-1.tmp");
#endif
  ASSERT_EQ(Extract(RawArchive(1, {{"a.txt", "entry"}})), kOk);
  EXPECT_EQ(korvtest::ReadFileBytes(dest_ + "a.txt"), "entry");
  EXPECT_EQ(korvtest::ReadFileBytes(dest_ + "~korv-0.tmp"), "someone else's");
  EXPECT_EQ(korvtest::ReadFileBytes(root_ / "target.txt"), "outside");
#ifndef _WIN32
  EXPECT_TRUE(std::filesystem::is_symlink(dest_ + "~korv-1.tmp"));
#endif
}

// A folder plus name longer than the 255-byte path field is refused, never
// cut: the cut path would name another file. 255 bytes still fit.
TEST_F(ExtractTest, OverlongPathIsRefusedNotCut) {
  // A sub-folder that makes the destination 230 bytes long, whatever the
  // length of the temporary folder (longer on Windows).
  ASSERT_LT(dest_.size(), 200u);
  const size_t depth = 229 - dest_.size();
  const std::string deep = dest_ + std::string(depth, 'd') + "/";
  std::filesystem::create_directory(deep);
  ASSERT_LT(deep.size(), 255u - 10);
  ASSERT_GT(deep.size() + 60, 256u);
  const std::string fits(255 - deep.size(), 'f');
  const std::string over(256 - deep.size(), 'o');
  EXPECT_EQ(Extract(RawArchive(1, {{fits, "1"}}), 0, &deep), kOk);
  EXPECT_EQ(Extract(RawArchive(1, {{over, "2"}}), 0, &deep), kErrCreateFile);
  const std::string written = "out/" + std::string(depth, 'd') + "/" + fits;
  EXPECT_EQ(ListFiles(root_.path()), (std::map<std::string, std::string>{{written, "1"}}));
}

}  // namespace
}  // namespace korv
