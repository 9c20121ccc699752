// The system file seam: the loops over the system's calls, seen by putting
// misbehaving calls into its table (reads and writes that move a few bytes
// at a time, calls interrupted by a signal, a write that takes nothing),
// and what the seam promises its callers about positions.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/file_names.h"
#include "platform/system_calls.h"
#include "platform/system_files.h"
#include "tests/support/plugin_host.h"
#include "tests/support/test_bytes.h"

namespace korv {
namespace {

using korvtest::ReadFileBytes;
using korvtest::TempDir;
using korvtest::WriteFileBytes;

// Puts the system's own calls back at the end of each test.
class SystemFilesTest : public ::testing::Test {
 protected:
  void TearDown() override { sys::Calls() = sys::SystemOwnCalls(); }
  TempDir dir_;
  const std::string path_ = dir_ / "file.bin";
};

// What a misbehaving call does on its n-th use (counted from 1).
struct Misbehaviour {
  const char* name;
  size_t most;            // bytes moved per call at most
  int interruptEvery;     // every k-th call fails as interrupted (0: never)
};

const Misbehaviour kMisbehaviours[] = {
    {"one byte per call", 1, 0},
    {"three bytes, every other call interrupted", 3, 2},
    {"4097 bytes, every third call interrupted", 4097, 3},
};

#ifndef _WIN32
const Misbehaviour* g_now = nullptr;
int g_calls = 0;

// True when this call is to fail as interrupted.
bool Interrupted() {
  ++g_calls;
  if (g_now->interruptEvery != 0 && g_calls % g_now->interruptEvery == 0) {
    errno = EINTR;
    return true;
  }
  return false;
}
ssize_t ShortRead(int fd, void* buffer, size_t count, off_t at) {
  if (Interrupted()) return -1;
  return sys::SystemOwnCalls().pread(fd, buffer, count < g_now->most ? count : g_now->most, at);
}
ssize_t ShortWrite(int fd, const void* buffer, size_t count, off_t at) {
  if (Interrupted()) return -1;
  return sys::SystemOwnCalls().pwrite(fd, buffer, count < g_now->most ? count : g_now->most, at);
}

TEST_F(SystemFilesTest, ShortAndInterruptedTransfersAreCompleted) {
  const std::string bytes = korvtest::PatternBody(20000, 3);
  for (const Misbehaviour& m : kMisbehaviours) {
    SCOPED_TRACE(m.name);
    g_now = &m;
    g_calls = 0;
    sys::Calls().pwrite = ShortWrite;
    sys::Calls().pread = ShortRead;
    SystemFile file;
    ASSERT_TRUE(file.Open(path_.c_str(), FileAccess::kCreate));
    size_t done = 0;
    EXPECT_TRUE(file.Write(bytes.data(), bytes.size(), &done));
    EXPECT_EQ(done, bytes.size());
    ASSERT_TRUE(file.Seek(0));
    std::string back(bytes.size(), '\0');
    EXPECT_TRUE(file.Read(back.data(), back.size(), &done));
    EXPECT_EQ(done, bytes.size());
    EXPECT_TRUE(back == bytes);
    // At the end: a read that can take only part of what it asks is short.
    ASSERT_TRUE(file.Seek(bytes.size() - 5));
    EXPECT_FALSE(file.Read(back.data(), 10, &done));
    EXPECT_EQ(done, 5u);
    EXPECT_TRUE(file.Close());
    sys::Calls() = sys::SystemOwnCalls();
    EXPECT_TRUE(ReadFileBytes(path_) == bytes);
  }
}

TEST_F(SystemFilesTest, FailingCallsEndTheLoops) {
  struct Case {
    const char* name;
    ssize_t (*write)(int, const void*, size_t, off_t);
    size_t written;  // bytes Write reports
  };
  const Case cases[] = {
      {"a write that takes nothing", [](int, const void*, size_t, off_t) -> ssize_t { return 0; }, 0},
      {"a full device after 100 bytes",
       [](int fd, const void* b, size_t n, off_t at) -> ssize_t {
         if (at >= 100) {
           errno = ENOSPC;
           return -1;
         }
         return sys::SystemOwnCalls().pwrite(fd, b, n < 60 ? n : 60, at);
       },
       120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sys::Calls().pwrite = c.write;
    SystemFile file;
    ASSERT_TRUE(file.Open(path_.c_str(), FileAccess::kCreate));
    size_t done = 99;
    EXPECT_FALSE(file.Write(std::string(1000, 'w').data(), 1000, &done));
    EXPECT_EQ(done, c.written);
    file.Close();
    sys::Calls() = sys::SystemOwnCalls();
  }
}

TEST_F(SystemFilesTest, InterruptedLockAndSyncAreRetried) {
  static int interruptions;
  interruptions = 0;
  sys::Calls().flock = [](int fd, int op) {
    if (interruptions++ < 2) {
      errno = EINTR;
      return -1;
    }
    return sys::SystemOwnCalls().flock(fd, op);
  };
  sys::Calls().fsync = [](int fd) {
    if (interruptions++ < 4) {
      errno = EINTR;
      return -1;
    }
    return sys::SystemOwnCalls().fsync(fd);
  };
  WriteFileBytes(path_, "key");
  SystemFile file;
  ASSERT_TRUE(file.Open(path_.c_str(), FileAccess::kUpdate));
  EXPECT_TRUE(file.LockExclusive());
  EXPECT_TRUE(file.Sync());
  EXPECT_EQ(interruptions, 5);
}

// Files are opened with O_NONBLOCK (so that a FIFO never holds the open)
// and keep it. A file system that answers a transfer on a regular file with
// "try again" all the same gets the descriptor back in blocking mode and
// the call again; one that keeps answering so fails the transfer.
bool IsNonBlocking(int fd) { return (sys::SystemOwnCalls().fcntl(fd, F_GETFL, 0) & O_NONBLOCK) != 0; }
ssize_t ReadTryAgainWhileNonBlocking(int fd, void* buffer, size_t count, off_t at) {
  if (IsNonBlocking(fd)) {
    errno = EAGAIN;
    return -1;
  }
  return sys::SystemOwnCalls().pread(fd, buffer, count, at);
}
ssize_t WriteTryAgainWhileNonBlocking(int fd, const void* buffer, size_t count, off_t at) {
  if (IsNonBlocking(fd)) {
    errno = EWOULDBLOCK;
    return -1;
  }
  return sys::SystemOwnCalls().pwrite(fd, buffer, count, at);
}

TEST_F(SystemFilesTest, TransfersAnsweredWithTryAgainGoBackToBlocking) {
  struct Case {
    const char* name;
    ssize_t (*read)(int, void*, size_t, off_t);
    ssize_t (*write)(int, const void*, size_t, off_t);
    bool transfers;  // both calls succeed
  };
  const Case cases[] = {
      {"try again until the descriptor blocks", ReadTryAgainWhileNonBlocking, WriteTryAgainWhileNonBlocking, true},
      {"try again for ever",
       [](int, void*, size_t, off_t) -> ssize_t {
         errno = EAGAIN;
         return -1;
       },
       [](int, const void*, size_t, off_t) -> ssize_t {
         errno = EAGAIN;
         return -1;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(path_, "0123456789");
    for (bool reading : {true, false}) {
      sys::Calls().pread = c.read;
      sys::Calls().pwrite = c.write;
      SystemFile file;
      ASSERT_TRUE(file.Open(path_.c_str(), FileAccess::kUpdate));
      char bytes[4] = {'a', 'b', 'c', 'd'};
      size_t done = 99;
      EXPECT_EQ(reading ? file.Read(bytes, 4, &done) : file.Write(bytes, 4, &done), c.transfers);
      EXPECT_EQ(done, c.transfers ? 4u : 0u);
      if (reading && c.transfers) {
        EXPECT_EQ(std::string(bytes, 4), "0123");
      }
      file.Close();
      sys::Calls() = sys::SystemOwnCalls();
    }
    EXPECT_EQ(ReadFileBytes(path_), c.transfers ? "abcd456789" : "0123456789");
  }
}
#else
const Misbehaviour* g_now = nullptr;

BOOL WINAPI ShortReadFile(HANDLE h, LPVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped) {
  return sys::SystemOwnCalls().ReadFile(h, buffer, count < g_now->most ? count : DWORD(g_now->most), done,
                                        overlapped);
}
BOOL WINAPI ShortWriteFile(HANDLE h, LPCVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped) {
  return sys::SystemOwnCalls().WriteFile(h, buffer, count < g_now->most ? count : DWORD(g_now->most), done,
                                         overlapped);
}

TEST_F(SystemFilesTest, ShortTransfersAreCompleted) {
  const std::string bytes = korvtest::PatternBody(20000, 3);
  for (const Misbehaviour& m : kMisbehaviours) {
    SCOPED_TRACE(m.name);
    g_now = &m;
    sys::Calls().WriteFile = ShortWriteFile;
    sys::Calls().ReadFile = ShortReadFile;
    SystemFile file;
    ASSERT_TRUE(file.Open(path_.c_str(), FileAccess::kCreate));
    size_t done = 0;
    EXPECT_TRUE(file.Write(bytes.data(), bytes.size(), &done));
    EXPECT_EQ(done, bytes.size());
    ASSERT_TRUE(file.Seek(0));
    std::string back(bytes.size(), '\0');
    EXPECT_TRUE(file.Read(back.data(), back.size(), &done));
    EXPECT_TRUE(back == bytes);
    ASSERT_TRUE(file.Seek(bytes.size() - 5));
    EXPECT_FALSE(file.Read(back.data(), 10, &done));
    EXPECT_EQ(done, 5u);
    EXPECT_TRUE(file.Close());
    sys::Calls() = sys::SystemOwnCalls();
    EXPECT_TRUE(ReadFileBytes(path_) == bytes);
  }
}

BOOL WINAPI WriteNothing(HANDLE, LPCVOID, DWORD, LPDWORD done, LPOVERLAPPED) {
  *done = 0;
  return TRUE;
}

TEST_F(SystemFilesTest, AWriteThatTakesNothingEndsTheLoop) {
  sys::Calls().WriteFile = WriteNothing;
  SystemFile file;
  ASSERT_TRUE(file.Open(path_.c_str(), FileAccess::kCreate));
  size_t done = 99;
  EXPECT_FALSE(file.Write("abc", 3, &done));
  EXPECT_EQ(done, 0u);
}
#endif

// Positions as the key file object relies on them: Size leaves the position
// where it was, a Seek past the end is allowed and a read there is short,
// and an object holding an open file refuses a second Open.
TEST_F(SystemFilesTest, PositionsAndOpenState) {
  WriteFileBytes(path_, "0123456789");
  SystemFile file;
  ASSERT_TRUE(file.Open(path_.c_str(), FileAccess::kRead));
  EXPECT_FALSE(file.Open(path_.c_str(), FileAccess::kUpdate));
  ASSERT_TRUE(file.Seek(3));
  uint64_t length = 0;
  ASSERT_TRUE(file.Size(&length));
  EXPECT_EQ(length, 10u);
  char c = 0;
  ASSERT_TRUE(file.Read(&c, 1));
  EXPECT_EQ(c, '3');
  EXPECT_TRUE(file.Seek(50));
  EXPECT_FALSE(file.Read(&c, 1));
  EXPECT_FALSE(file.Write("x", 1));  // opened for reading only
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.Close());  // nothing open: nothing to fail
  EXPECT_FALSE(file.Read(&c, 1));
  EXPECT_EQ(ReadFileBytes(path_), "0123456789");

  SystemFile moved = std::move(file);
  EXPECT_FALSE(moved.IsOpen());
  ASSERT_TRUE(moved.Open(path_.c_str(), FileAccess::kUpdate));
  SystemFile owner(std::move(moved));
  EXPECT_FALSE(moved.IsOpen());
  EXPECT_TRUE(owner.Write("A", 1));
  EXPECT_TRUE(owner.Close());
  EXPECT_EQ(ReadFileBytes(path_), "A123456789");

  EXPECT_TRUE(FileExists(path_.c_str()));
  EXPECT_TRUE(RemoveFile(path_.c_str()));
  EXPECT_FALSE(FileExists(path_.c_str()));
  EXPECT_FALSE(RemoveFile(path_.c_str()));
  EXPECT_FALSE(file.Open(path_.c_str(), FileAccess::kUpdate));  // missing: not created
  EXPECT_FALSE(file.Open(path_.c_str(), FileAccess::kRead));
}

// A new file is never what lay under its name: kCreateNew fails on any
// name that exists, and leaves it as it was; a link is not followed, even
// one that points nowhere. A rename replaces a file or a link (never what
// the link points to) and leaves a folder or a FIFO alone. FileExists,
// asked first, sees a readable regular file only, through a link too.
TEST_F(SystemFilesTest, NewFilesAndRenamesNeverGoThroughWhatIsThere) {
  namespace fs = std::filesystem;
  enum class There { kNothing, kFile, kLink, kDanglingLink, kFolder, kFifo };
  const struct Case {
    const char* name;
    There there;
    bool exists;   // FileExists says so
    bool created;  // kCreateNew succeeds
    bool renamed;  // RenameFile over it succeeds
  } cases[] = {
      {"nothing", There::kNothing, false, true, true},
      {"a file", There::kFile, true, false, true},
      {"a folder", There::kFolder, false, false, false},
#ifndef _WIN32
      {"a link", There::kLink, true, false, true},
      {"a link to nothing", There::kDanglingLink, false, false, true},
      {"a FIFO", There::kFifo, false, false, false},
#endif
  };
  const std::string outside = dir_ / "outside";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir_ / "name";
    const std::string made = dir_ / "made";
    std::error_code ec;
    fs::remove_all(name, ec);
    fs::remove(made, ec);
    WriteFileBytes(outside, "outside");
    switch (c.there) {
      case There::kNothing: break;
      case There::kFile: WriteFileBytes(name, "before"); break;
      case There::kFolder: fs::create_directory(name); break;
      case There::kLink: fs::create_symlink(outside, name); break;
      case There::kDanglingLink: fs::create_symlink(made, name); break;
      case There::kFifo:
#ifndef _WIN32
        ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
#endif
        break;
    }
    EXPECT_EQ(FileExists(name.c_str()), c.exists);
    {
      SystemFile file;
      EXPECT_EQ(file.Open(name.c_str(), FileAccess::kCreateNew), c.created);
      if (c.created) {
        EXPECT_TRUE(file.Write("new", 3));
      }
    }
    EXPECT_FALSE(fs::exists(made)) << "a link was followed";
    EXPECT_EQ(ReadFileBytes(outside), "outside");
    if (c.there == There::kFile) {
      EXPECT_EQ(ReadFileBytes(name), "before");
    }

    const std::string from = dir_ / "from";
    WriteFileBytes(from, "renamed");
    EXPECT_EQ(RenameFile(from.c_str(), name.c_str()), c.renamed);
    EXPECT_EQ(fs::exists(from), !c.renamed);
    if (c.renamed) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
      EXPECT_EQ(ReadFileBytes(name), "renamed");
    }
    EXPECT_EQ(ReadFileBytes(outside), "outside");
    EXPECT_FALSE(fs::exists(made));
    fs::remove(from, ec);
  }
}

// ------------------------------------------------------------------ outputs

// The files below a folder, by relative path, and their bytes.
std::map<std::string, std::string> FilesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (std::filesystem::is_regular_file(e.symlink_status())) {
      files[std::filesystem::relative(e.path(), folder).generic_string()] = ReadFileBytes(e.path().string());
    }
  }
  return files;
}

bool Stage(OutputSet& set, const std::string& path, const std::string& bytes) {
  return set.Begin(path.c_str()) && set.File().Write(bytes.data(), bytes.size()) && set.Finish();
}

// A final name holds its old file until the commit, then the new one; a
// set that goes without committing leaves nothing of its own. A later file
// for the same name replaces an earlier one of the set. A folder under a
// name refuses the file at once, or, appearing before the commit, fails
// all of an all-or-nothing commit and only its own file of one that places
// each file alone.
TEST_F(SystemFilesTest, OutputsStandWholeUnderTheirNamesOrNotAtAll) {
  const std::string a = dir_ / "a.txt", b = dir_ / "b.txt", c = dir_ / "c.txt";
  WriteFileBytes(a, "old a");
  {
    OutputSet set;
    ASSERT_TRUE(Stage(set, a, "new a"));
    EXPECT_EQ(ReadFileBytes(a), "old a");
    EXPECT_EQ(FilesIn(dir_.path()).size(), 2u);  // and the temporary
  }
  EXPECT_EQ(FilesIn(dir_.path()), (std::map<std::string, std::string>{{"a.txt", "old a"}}));
  {
    OutputSet set;
    ASSERT_TRUE(Stage(set, a, "first"));
    ASSERT_TRUE(Stage(set, a, "second"));
    ASSERT_TRUE(Stage(set, b, ""));
    EXPECT_TRUE(set.Commit());
    EXPECT_EQ(set.Placed(), 2u);
  }
  EXPECT_EQ(FilesIn(dir_.path()), (std::map<std::string, std::string>{{"a.txt", "second"}, {"b.txt", ""}}));

  std::filesystem::create_directory(c);
  {
    OutputSet set;
    EXPECT_FALSE(set.Begin(c.c_str()));
  }
  for (const auto how : {OutputSet::Placing::kAsOne, OutputSet::Placing::kEachAlone}) {
    const bool alone = how == OutputSet::Placing::kEachAlone;
    SCOPED_TRACE(alone ? "each alone" : "as one");
    const std::string d = dir_ / "d.txt";
    OutputSet set;
    ASSERT_TRUE(Stage(set, a, alone ? "a, alone" : "a, as one"));
    ASSERT_TRUE(Stage(set, d, "d"));
    std::filesystem::create_directory(d);
    EXPECT_FALSE(set.Commit(how));
    EXPECT_EQ(set.Placed(), alone ? 1u : 0u);
    EXPECT_EQ(ReadFileBytes(a), alone ? "a, alone" : "second");
    EXPECT_TRUE(std::filesystem::is_directory(d));
    std::filesystem::remove(d);
  }
  EXPECT_EQ(FilesIn(dir_.path()).size(), 2u) << "a temporary was left";
}

// The temporaries of a killed call are removed by the next set that writes
// into their folder; only names of exactly their form, and (POSIX) only
// regular files of this user with one name. Look-alikes stay.
TEST_F(SystemFilesTest, LeftOverTemporariesGoAndNothingElse) {
  namespace fs = std::filesystem;
  const std::string left = "~korv-00112233445566ff.tmp";
  WriteFileBytes(dir_ / left, "plaintext of a killed call");
  const std::map<std::string, std::string> others = {
      {"~korv-0.tmp", "an older form"}, {"~KORV-0011223344556677.TMP", "upper case"}, {"keep.txt", "mine"}};
  for (const auto& [name, bytes] : others) WriteFileBytes(dir_ / name, bytes);
  fs::create_directory(dir_ / "~korv-aaaaaaaaaaaaaaaa.tmp");
#ifndef _WIN32
  WriteFileBytes(dir_ / "linked", "two names");
  fs::create_hard_link(dir_ / "linked", dir_ / "~korv-bbbbbbbbbbbbbbbb.tmp");
  fs::create_symlink(dir_ / "keep.txt", dir_ / "~korv-cccccccccccccccc.tmp");
#endif
  {
    OutputSet set;
    ASSERT_TRUE(Stage(set, dir_ / "out.txt", "out"));
    EXPECT_TRUE(set.Commit());
  }
  EXPECT_FALSE(fs::exists(dir_ / left));
  for (const auto& [name, bytes] : others) EXPECT_EQ(ReadFileBytes(dir_ / name), bytes) << name;
  EXPECT_TRUE(fs::is_directory(dir_ / "~korv-aaaaaaaaaaaaaaaa.tmp"));
#ifndef _WIN32
  EXPECT_EQ(ReadFileBytes(dir_ / "~korv-bbbbbbbbbbbbbbbb.tmp"), "two names");
  EXPECT_TRUE(fs::is_symlink(dir_ / "~korv-cccccccccccccccc.tmp"));
#endif
  EXPECT_EQ(ReadFileBytes(dir_ / "out.txt"), "out");
}

// A live set's temporaries are never taken for left-over ones: a second
// set into the folder waits for the first to go (the folder lock; on
// Windows the folder's mutex).
TEST_F(SystemFilesTest, ALiveSetsTemporariesAreNeverSwept) {
  const std::string a = dir_ / "a.txt", b = dir_ / "b.txt";
  auto first = std::make_unique<OutputSet>();
  ASSERT_TRUE(Stage(*first, a, "first"));
  std::atomic<bool> begun{false};
  std::thread second([&] {
    OutputSet set;
    EXPECT_TRUE(set.Begin(b.c_str()));
    begun = true;
    EXPECT_TRUE(set.File().Write("second", 6) && set.Finish() && set.Commit());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(begun) << "two sets at once in one folder";
  EXPECT_TRUE(first->Commit());
  first.reset();
  second.join();
  EXPECT_EQ(ReadFileBytes(a), "first");
  EXPECT_EQ(ReadFileBytes(b), "second");
}

#ifndef _WIN32
// A temporary swapped for another file under its name, after it was
// written: the commit fails and the final name keeps its file.
TEST_F(SystemFilesTest, ASwappedTemporaryFailsTheCommit) {
  const std::string a = dir_ / "a.txt";
  WriteFileBytes(a, "old");
  OutputSet set;
  ASSERT_TRUE(Stage(set, a, "ours"));
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = e.path().filename().string();
    if (!names::IsOwnTemporaryName(name)) continue;
    WriteFileBytes(dir_ / "swap", "someone else's");
    std::filesystem::rename(dir_ / "swap", e.path());
  }
  EXPECT_FALSE(set.Commit());
  EXPECT_EQ(ReadFileBytes(a), "old");
}

// A link the caller names as the file stands for the file it leads to,
// which is replaced whole; a link among names from outside is replaced
// itself, and what it leads to stays.
TEST_F(SystemFilesTest, LinksAreFollowedForTheCallerAndReplacedForOutsideNames) {
  namespace fs = std::filesystem;
  fs::create_directory(dir_ / "elsewhere");
  const std::string target = dir_ / "elsewhere/target.bin", link = dir_ / "link.bin";
  for (const auto at : {OutputSet::AtLink::kFollowLink, OutputSet::AtLink::kReplaceLink}) {
    const bool follow = at == OutputSet::AtLink::kFollowLink;
    SCOPED_TRACE(follow ? "followed" : "replaced");
    WriteFileBytes(target, "target before");
    fs::remove(link);
    fs::create_symlink(target, link);
    OutputSet set;
    ASSERT_TRUE(set.Begin(link.c_str(), at));
    ASSERT_TRUE(set.File().Write("new", 3) && set.Finish() && set.Commit());
    EXPECT_EQ(fs::is_symlink(link), follow);
    EXPECT_EQ(ReadFileBytes(target), follow ? "new" : "target before");
    EXPECT_EQ(ReadFileBytes(link), "new");
  }
  fs::remove(link);
  fs::create_symlink(dir_ / "nowhere", link);
  OutputSet set;
  EXPECT_FALSE(set.Begin(link.c_str(), OutputSet::AtLink::kFollowLink));
}
#endif

}  // namespace
}  // namespace korv
