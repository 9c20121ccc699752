// DiskFile: open modes, positioning, existence, removal, result mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "key_fixture.h"
#include "keys/key_file.h"
#include "platform/fault_injection.h"
#include "services/win_platform.h"
#include "tests/support/fault_switch.h"
#include "tests/support/vtable_slot.h"

namespace korvtest {
namespace {

using korv::DiskFile;

class DiskFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.Init(0);
    path_ = dir_ / "file.bin";
    WriteFileBytes(path_, std::string(1000, 'x'));
    file_.Init(&services_);
    ASSERT_EQ(file_.SetPath(path_.c_str()), 0);
  }
  void TearDown() override {
    file_.Close();
    korv::fault::DisarmAll();
  }
  TempDir dir_;
  std::string path_;
  korv::WinPlatform services_;
  DiskFile file_;
};

TEST_F(DiskFileTest, OpenModes) {
  struct Case { int32_t mode; int32_t result; bool writable; size_t lengthAfter; };
  const Case cases[] = {
      {korv::ModeUpdate, 0, true, 1000},
      {korv::ModeRead, 0, false, 1000},
      {korv::ModeCreate, 0, true, 1},  // truncated, then one byte written
      {3, -1, false, 1000},
      {-1, -1, false, 1000},
  };
  for (const Case& c : cases) {
    WriteFileBytes(path_, std::string(1000, 'x'));
    EXPECT_EQ(file_.Open(c.mode), c.result) << c.mode;
    EXPECT_EQ(file_.IsOpen(), c.result == 0 ? 0 : -2) << c.mode;
    if (c.result == 0) {
      EXPECT_EQ(file_.Write("y", 1) == 0, c.writable) << c.mode;
    }
    // Nothing is buffered: a refused write fails at once and leaves the
    // close nothing to report.
    EXPECT_EQ(file_.Close(), 0) << c.mode;
    EXPECT_EQ(file_.IsOpen(), -2) << c.mode;
    EXPECT_EQ(ReadFileBytes(path_).size(), c.lengthAfter) << c.mode;
  }
}

TEST_F(DiskFileTest, SecondOpenKeepsTheFirstMode) {
  ASSERT_EQ(file_.Open(korv::ModeRead), 0);
  EXPECT_EQ(file_.Open(korv::ModeUpdate), 0);
  EXPECT_EQ(file_.Write("y", 1), -1);  // still read only
  EXPECT_EQ(file_.Close(), 0);
  EXPECT_EQ(ReadFileBytes(path_), std::string(1000, 'x'));
  EXPECT_EQ(file_.Close(), 0);  // closed: a successful no-op
  EXPECT_EQ(file_.IsOpen(), -2);
}

TEST_F(DiskFileTest, SizeLeavesThePositionAtTheEnd) {
  ASSERT_EQ(file_.Open(korv::ModeRead), 0);
  uint32_t length = 0;
  ASSERT_EQ(file_.Size(&length), 0);
  EXPECT_EQ(length, 1000u);
  char buf[10];
  EXPECT_EQ(file_.Read(buf, 10), -1);
  ASSERT_EQ(file_.Seek(990), 0);
  EXPECT_EQ(file_.Read(buf, 10), 0);
  EXPECT_EQ(file_.Read(buf, 1), -1);  // short read
}

TEST_F(DiskFileTest, OperationsOnAClosedFileFail) {
  uint32_t length = 7;
  char buf[1];
  EXPECT_EQ(file_.Size(&length), -1);
  EXPECT_EQ(file_.Seek(0), -1);
  EXPECT_EQ(file_.Read(buf, 1), -1);
  EXPECT_EQ(file_.Write(buf, 1), -1);
  EXPECT_EQ(file_.LockExclusive(), -1);
}

TEST_F(DiskFileTest, ExistsAndRemove) {
  EXPECT_EQ(file_.Exists(), 0);
  EXPECT_EQ(file_.IsOpen(), -2);  // Exists used a stream of its own
  EXPECT_EQ(file_.Remove(), 0);
  EXPECT_EQ(file_.Exists(), -1);
  EXPECT_EQ(file_.Remove(), 0);  // nothing there: 0
  EXPECT_EQ(file_.Open(korv::ModeRead), -1);
}

TEST_F(DiskFileTest, PathsOver255BytesAreRefusedNotCut) {
  DiskFile f;
  f.Init(&services_);
  EXPECT_EQ(f.SetPath(std::string(255, 'p').c_str()), 0);
  EXPECT_EQ(f.SetPath(std::string(256, 'p').c_str()), -1);
  EXPECT_STREQ(f.Path(), "");
  EXPECT_EQ(f.SetPath({std::string(250, 'p'), "Clefs/"}), -1);
  EXPECT_EQ(f.Open(korv::ModeRead), -1);
  EXPECT_EQ(f.Exists(), -1);
}

TEST_F(DiskFileTest, MapErrorKeepsOnlyZeroAndMinus43) {
  struct Case { int16_t in; int32_t out; };
  for (const Case& c : {Case{0, 0}, Case{-43, -43}, Case{-1, -1}, Case{-2, -1}, Case{5, -1}, Case{-32768, -1}})
    EXPECT_EQ(file_.MapError(c.in), c.out) << c.in;
}

// Every call the file object makes through the system file seam fails on
// command, with -1, and leaves the object closed after Close.
TEST_F(DiskFileTest, KORV_NEEDS_FAULT_SWITCH(InjectedFaultsFailTheirCall)) {
  using korv::fault::Site;
  using Op = int32_t (*)(DiskFile&);
  struct Case {
    const char* name;
    Site site;
    bool opensFirst;
    Op op;
  };
  const Case cases[] = {
      {"open", Site::kFileOpen, false, [](DiskFile& f) { return f.Open(korv::ModeUpdate); }},
      {"exists", Site::kFileOpen, false, [](DiskFile& f) { return f.Exists(); }},
      {"seek", Site::kFileSeek, true, [](DiskFile& f) { return f.Seek(0); }},
      {"read", Site::kFileRead, true, [](DiskFile& f) { char b[4]; return f.Read(b, 4); }},
      {"write", Site::kFileWrite, true, [](DiskFile& f) { return f.Write("abcd", 4); }},
      {"size", Site::kFileSize, true, [](DiskFile& f) { uint32_t n; return f.Size(&n); }},
      {"size moves to the end", Site::kFileSeek, true, [](DiskFile& f) { uint32_t n; return f.Size(&n); }},
      {"lock", Site::kFileLock, true, [](DiskFile& f) { return f.LockExclusive(); }},
      {"sync", Site::kFileSync, true, [](DiskFile& f) { return f.Sync(); }},
      {"close", Site::kFileClose, true, [](DiskFile& f) { return f.Close(); }},
      {"remove", Site::kFileRemove, false, [](DiskFile& f) { return f.Remove(); }},
  };
  for (const Case& c : cases) {
    if (c.opensFirst) {
      ASSERT_EQ(file_.Open(korv::ModeUpdate), 0) << c.name;
    }
    korv::fault::Arm(c.site, 1);
    EXPECT_EQ(c.op(file_), -1) << c.name;
    EXPECT_TRUE(korv::fault::Fired(c.site)) << c.name;
    korv::fault::DisarmAll();
    file_.Close();
    EXPECT_EQ(file_.IsOpen(), -2) << c.name;  // closed even when the close failed
    EXPECT_EQ(ReadFileBytes(path_).size(), 1000u) << c.name;  // nothing written, nothing removed
  }
}

// A long read seen in place: the file's bytes from any offset (the view
// starts on the system's page or allocation boundary below it), only the
// range asked for, never bytes the file does not hold, and nothing once the
// file is closed.
TEST_F(DiskFileTest, ALongReadIsSeenInPlace) {
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7 + i / 251) & 0xFF);
  WriteFileBytes(path_, bytes);
  EXPECT_FALSE(file_.MapForReading(0, 10));  // not open
  ASSERT_EQ(file_.Open(korv::ModeRead), 0);
  EXPECT_FALSE(file_.MapForReading(299000, 1001));  // past the end
  EXPECT_EQ(file_.Mapped(299000, 1), nullptr);
  if (!file_.MapForReading(100, 200000)) GTEST_SKIP() << "the temporary folder's file system is read, not seen";
  const uint8_t* seen = file_.Mapped(100, 200000);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(std::memcmp(seen, bytes.data() + 100, 200000), 0);
  const uint8_t* inside = file_.Mapped(150000, 50100);
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(std::memcmp(inside, bytes.data() + 150000, 50100), 0);
  EXPECT_EQ(file_.Mapped(99, 1), nullptr);
  EXPECT_EQ(file_.Mapped(200099, 2), nullptr);
  EXPECT_EQ(file_.Mapped(UINT32_MAX, 2), nullptr);
  // Reads go on as ever beside the view.
  char head[4] = {};
  ASSERT_EQ(file_.Seek(1), 0);
  ASSERT_EQ(file_.Read(head, 4), 0);
  EXPECT_EQ(std::string(head, 4), bytes.substr(1, 4));
  EXPECT_EQ(file_.Close(), 0);
  EXPECT_EQ(file_.Mapped(100, 1), nullptr);
}

#ifdef KORVTEST_HAS_SLOT_OF
using korvtest::SlotOf;

TEST(KeyFileSlots, DeclaredInSlotOrder) {
  using korv::KeyFile;
  const long slots[] = {SlotOf(&KeyFile::Init),   SlotOf(&KeyFile::Term),     SlotOf(&KeyFile::Open),
                        SlotOf(&KeyFile::Size),   SlotOf(&KeyFile::Seek),     SlotOf(&KeyFile::Reserved),
                        SlotOf(&KeyFile::Read),   SlotOf(&KeyFile::Write),    SlotOf(&KeyFile::Close),
                        SlotOf(&KeyFile::Exists), SlotOf(&KeyFile::Remove),   SlotOf(&KeyFile::IsOpen),
                        SlotOf(&DiskFile::MapError), SlotOf(&KeyFile::LockExclusive), SlotOf(&KeyFile::Sync)};
  for (long i = 0; i < long(std::size(slots)); ++i) EXPECT_EQ(slots[i], i);
}
#endif

}  // namespace
}  // namespace korvtest
