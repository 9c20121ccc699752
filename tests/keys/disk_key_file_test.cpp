// DiskKeyFile: open modes, positioning, existence, removal, result mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "key_fixture.h"
#include "keys/key_file.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "tests/support/vtable_slot.h"

namespace korvtest {
namespace {

using korv::DiskKeyFile;

class DiskKeyFileTest : public ::testing::Test {
 protected:
  // Each test starts with a closed DiskKeyFile whose path names a fresh file of 1000 'x' bytes.
  // The ASSERT stops the test body from running when the path was refused.
  void SetUp() override {
    services_.Init(0);
    path_ = dir_ / "file.bin";
    WriteFileBytes(path_, std::string(1000, 'x'));
    file_.Init(&services_);
    ASSERT_EQ(file_.SetPath(path_.c_str()), 0);
  }
  // Close is harmless when the test already closed the file, since closing a closed file returns
  // 0. Disarming keeps an armed fault from reaching the next test.
  void TearDown() override {
    file_.Close();
    korv::fault::DisarmAll();
  }
  TempDir dir_;
  std::string path_;
  korv::WinPlatform services_;
  // Declared last and so destroyed first, while the services it was initialised with and the
  // temporary folder still exist.
  DiskKeyFile file_;
};

TEST_F(DiskKeyFileTest, OpenModes) {
  struct Case { int32_t mode; int32_t result; bool writable; size_t lengthAfter; };
  const Case cases[] = {
      {korv::ModeUpdate, 0, true, 1000},
      {korv::ModeRead, 0, false, 1000},
      {korv::ModeCreate, 0, true, 1},  // truncated, then one byte written
      {3, -1, false, 1000},
      {-1, -1, false, 1000},
  };
  for (const Case& c : cases) {
    // Rewritten each round because ModeCreate truncates the file and ModeUpdate overwrites its
    // first byte.
    WriteFileBytes(path_, std::string(1000, 'x'));
    EXPECT_EQ(file_.Open(c.mode), c.result) << c.mode;
    // IsOpen answers 0 for open and -2 for closed, so a refused mode must leave the file closed.
    EXPECT_EQ(file_.IsOpen(), c.result == 0 ? 0 : -2) << c.mode;
    bool refusedWrite = false;
    if (c.result == 0) {
      refusedWrite = file_.Write("y", 1) != 0;
      EXPECT_EQ(!refusedWrite, c.writable) << c.mode;
    }
    // After a refused write the Windows runtime still holds the byte and its
    // close reports the failed flush; elsewhere the close succeeds.
    const int32_t closed = file_.Close();
    // Modes 3 and -1 come here too: nothing was opened or written, and Close must still return 0.
    if (!refusedWrite) {
      EXPECT_EQ(closed, 0) << c.mode;
    }
    EXPECT_EQ(file_.IsOpen(), -2) << c.mode;
    EXPECT_EQ(ReadFileBytes(path_).size(), c.lengthAfter) << c.mode;
  }
}

TEST_F(DiskKeyFileTest, SecondOpenKeepsTheFirstMode) {
  ASSERT_EQ(file_.Open(korv::ModeRead), 0);
  // The second Open reports success but does not reopen the file; the refused write below shows
  // that the read mode is still in force.
  EXPECT_EQ(file_.Open(korv::ModeUpdate), 0);
  EXPECT_EQ(file_.Write("y", 1), -1);  // still read only
  file_.Close();  // may report the refused byte (see OpenModes)
  EXPECT_EQ(ReadFileBytes(path_), std::string(1000, 'x'));
  EXPECT_EQ(file_.Close(), 0);  // closed: a successful no-op
  EXPECT_EQ(file_.IsOpen(), -2);
}

TEST_F(DiskKeyFileTest, SizeLeavesThePositionAtTheEnd) {
  ASSERT_EQ(file_.Open(korv::ModeRead), 0);
  uint32_t length = 0;
  ASSERT_EQ(file_.Size(&length), 0);
  EXPECT_EQ(length, 1000u);
  char buf[10];
  // Size left the position at byte 1000, so nothing remains to read. After Seek(990) exactly ten
  // bytes are left, and the one-byte read that follows them fails again.
  EXPECT_EQ(file_.Read(buf, 10), -1);
  ASSERT_EQ(file_.Seek(990), 0);
  EXPECT_EQ(file_.Read(buf, 10), 0);
  EXPECT_EQ(file_.Read(buf, 1), -1);  // short read
}

TEST_F(DiskKeyFileTest, OperationsOnAClosedFileFail) {
  uint32_t length = 7;
  char buf[1];
  EXPECT_EQ(file_.Size(&length), -1);
  EXPECT_EQ(file_.Seek(0), -1);
  EXPECT_EQ(file_.Read(buf, 1), -1);
  EXPECT_EQ(file_.Write(buf, 1), -1);
  EXPECT_EQ(file_.LockExclusive(), -1);
}

TEST_F(DiskKeyFileTest, ExistsAndRemove) {
  EXPECT_EQ(file_.Exists(), 0);
  EXPECT_EQ(file_.IsOpen(), -2);  // Exists used a stream of its own
  EXPECT_EQ(file_.Remove(), 0);
  EXPECT_EQ(file_.Exists(), -1);
  EXPECT_EQ(file_.Remove(), 0);  // nothing there: 0
  // ModeRead does not create a missing file.
  EXPECT_EQ(file_.Open(korv::ModeRead), -1);
}

TEST_F(DiskKeyFileTest, PathsOver255BytesAreRefusedNotCut) {
  DiskKeyFile f;
  f.Init(&services_);
  EXPECT_EQ(f.SetPath(std::string(255, 'p').c_str()), 0);
  EXPECT_EQ(f.SetPath(std::string(256, 'p').c_str()), -1);
  // The refusal also clears the 255-byte path accepted just before, so no earlier path stays in
  // use by mistake.
  EXPECT_STREQ(f.Path(), "");
  // The limit applies to the joined parts: 250 + 6 = 256 bytes, one too many.
  EXPECT_EQ(f.SetPath({std::string(250, 'p'), "Clefs/"}), -1);
  EXPECT_EQ(f.Open(korv::ModeRead), -1);
  EXPECT_EQ(f.Exists(), -1);
}

// Only 0 and -43 pass through unchanged; the other inputs, the positive 5 included, become -1.
TEST_F(DiskKeyFileTest, MapErrorKeepsOnlyZeroAndMinus43) {
  struct Case { int16_t in; int32_t out; };
  for (const Case& c : {Case{0, 0}, Case{-43, -43}, Case{-1, -1}, Case{-2, -1}, Case{5, -1}, Case{-32768, -1}})
    EXPECT_EQ(file_.MapError(c.in), c.out) << c.in;
}

TEST_F(DiskKeyFileTest, InjectedFaultsFailTheirCall) {
  using korv::fault::Site;
  for (Site site : {Site::kFileOpen, Site::kFileSeek, Site::kFileRead, Site::kFileWrite, Site::kFileSize,
                    Site::kFileLock, Site::kFileClose}) {
    // The fault is armed before Open, so for the other sites the ASSERT below also shows that
    // opening does not trip a fault meant for a different call.
    korv::fault::Arm(site, 1);
    int32_t r = file_.Open(korv::ModeUpdate);
    if (site != Site::kFileOpen) {
      ASSERT_EQ(r, 0);
      uint32_t length;
      char buf[4];
      switch (site) {
        case Site::kFileSeek: r = file_.Seek(0); break;
        case Site::kFileRead: r = file_.Read(buf, 4); break;
        case Site::kFileWrite: r = file_.Write("abcd", 4); break;
        case Site::kFileSize: r = file_.Size(&length); break;
        case Site::kFileLock: r = file_.LockExclusive(); break;
        // Reached for kFileClose, where the first Close is the call that has to fail.
        default: r = file_.Close(); break;
      }
    }
    EXPECT_EQ(r, -1) << int(site);
    EXPECT_TRUE(korv::fault::Fired(site)) << int(site);
    // For kFileClose this is a second Close, on a file the failed one already left closed.
    file_.Close();
    EXPECT_EQ(file_.IsOpen(), -2);  // closed even when the close failed
    korv::fault::DisarmAll();
  }
}

#ifdef KORVTEST_HAS_SLOT_OF
using korvtest::SlotOf;

// The array lists the methods in the slot order the interface must keep, and entry i must sit in
// slot i. Inserting, removing or moving a virtual method shifts the later ones and fails here.
// MapError, slot 12, is taken through DiskKeyFile.
TEST(KeyFileSlots, DeclaredInSlotOrder) {
  using korv::KeyFile;
  const long slots[] = {SlotOf(&KeyFile::Init),   SlotOf(&KeyFile::Term),     SlotOf(&KeyFile::Open),
                        SlotOf(&KeyFile::Size),   SlotOf(&KeyFile::Seek),     SlotOf(&KeyFile::Reserved),
                        SlotOf(&KeyFile::Read),   SlotOf(&KeyFile::Write),    SlotOf(&KeyFile::Close),
                        SlotOf(&KeyFile::Exists), SlotOf(&KeyFile::Remove),   SlotOf(&KeyFile::IsOpen),
                        SlotOf(&DiskKeyFile::MapError), SlotOf(&KeyFile::LockExclusive), SlotOf(&KeyFile::Sync)};
  for (long i = 0; i < long(std::size(slots)); ++i) EXPECT_EQ(slots[i], i);
}
#endif

}  // namespace
}  // namespace korvtest
