// The order of the file calls with which each writing operation puts its
// outputs into place, recorded through the seam's table of system calls:
// every output is written under a temporary, flushed before its rename,
// the folder flushed after the renames and before the answer; no output is
// ever written or truncated under its final name; and the flushes cost one
// per file and one per folder. RBWriteByte's byte is flushed before it
// answers. On Windows the renames are MoveFileExW calls that replace the
// name and are written through, after the temporary's flush.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "attachment_test_support.h"
#include "attachments/attachment_crypt.h"
#include "mime/mime_splitter.h"
#include "platform/result_codes.h"
#include "platform/system_calls.h"
#include "platform/system_files.h"
#include "platform/write_byte.h"
#include "services/win_platform.h"

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace korv {
namespace {

// One recorded call: its kind, the file it went to (by the path that file
// was opened under), and for a rename both names.
struct Event {
  enum Kind { kOpen, kWrite, kSync, kRename, kClose } kind;
  std::string path;  // of the file written, flushed or closed; rename: from
  std::string to;    // rename: the final name
  bool truncating = false;  // an open that empties what is there
  bool writeThrough = true; // a rename that is written through
};

std::vector<Event> g_events;
// A call and its place in the record are one step: the calls of a call's
// two threads are recorded in the order they were made.
std::mutex g_recording;
#ifdef _WIN32
std::map<HANDLE, std::string> g_open;
std::string Narrow(const wchar_t* w) {
  std::string s;
  for (; *w != 0; ++w) s += static_cast<char>(*w);
  return s;
}
#else
std::map<int, std::string> g_open;
#endif

#ifdef _WIN32
HANDLE WINAPI RecordedCreate(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE templ) {
  const std::lock_guard<std::mutex> lock(g_recording);
  const HANDLE h = sys::SystemOwnCalls().CreateFileW(path, access, share, security, disposition, flags, templ);
  if (h != INVALID_HANDLE_VALUE) {
    g_open[h] = Narrow(path);
    g_events.push_back({Event::kOpen, Narrow(path), "", disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING});
  }
  return h;
}
BOOL WINAPI RecordedWrite(HANDLE h, LPCVOID data, DWORD count, LPDWORD done, LPOVERLAPPED at) {
  const std::lock_guard<std::mutex> lock(g_recording);
  g_events.push_back({Event::kWrite, g_open[h]});
  return sys::SystemOwnCalls().WriteFile(h, data, count, done, at);
}
BOOL WINAPI RecordedFlush(HANDLE h) {
  const std::lock_guard<std::mutex> lock(g_recording);
  g_events.push_back({Event::kSync, g_open[h]});
  return sys::SystemOwnCalls().FlushFileBuffers(h);
}
BOOL WINAPI RecordedMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
  const std::lock_guard<std::mutex> lock(g_recording);
  Event e{Event::kRename, Narrow(from), Narrow(to)};
  e.writeThrough = (flags & MOVEFILE_WRITE_THROUGH) != 0 && (flags & MOVEFILE_REPLACE_EXISTING) != 0;
  g_events.push_back(e);
  return sys::SystemOwnCalls().MoveFileExW(from, to, flags);
}
BOOL WINAPI RecordedClose(HANDLE h) {
  const std::lock_guard<std::mutex> lock(g_recording);
  g_events.push_back({Event::kClose, g_open[h]});
  g_open.erase(h);
  return sys::SystemOwnCalls().CloseHandle(h);
}
#endif

void Record() {
  g_events.clear();
  g_open.clear();
  sys::SystemCalls& calls = sys::Calls();
#ifdef _WIN32
  calls.CreateFileW = RecordedCreate;
  calls.WriteFile = RecordedWrite;
  calls.FlushFileBuffers = RecordedFlush;
  calls.MoveFileExW = RecordedMove;
  calls.CloseHandle = RecordedClose;
#else
  calls.open = [](const char* path, int flags, mode_t mode) {
    const std::lock_guard<std::mutex> lock(g_recording);
    const int fd = sys::SystemOwnCalls().open(path, flags, mode);
    if (fd >= 0) {
      g_open[fd] = path;
      g_events.push_back({Event::kOpen, path, "", (flags & O_TRUNC) != 0});
    }
    return fd;
  };
  calls.pwrite = [](int fd, const void* data, size_t count, off_t at) {
    const std::lock_guard<std::mutex> lock(g_recording);
    g_events.push_back({Event::kWrite, g_open[fd]});
    return sys::SystemOwnCalls().pwrite(fd, data, count, at);
  };
  calls.ftruncate = [](int fd, off_t length) {
    const std::lock_guard<std::mutex> lock(g_recording);
    g_events.push_back({Event::kOpen, g_open[fd], "", true});
    return sys::SystemOwnCalls().ftruncate(fd, length);
  };
  calls.fsync = [](int fd) {
    const std::lock_guard<std::mutex> lock(g_recording);
    g_events.push_back({Event::kSync, g_open[fd]});
    return sys::SystemOwnCalls().fsync(fd);
  };
  calls.rename = [](const char* from, const char* to) {
    const std::lock_guard<std::mutex> lock(g_recording);
    g_events.push_back({Event::kRename, from, to});
    return sys::SystemOwnCalls().rename(from, to);
  };
  calls.close = [](int fd) {
    const std::lock_guard<std::mutex> lock(g_recording);
    g_events.push_back({Event::kClose, g_open[fd]});
    g_open.erase(fd);
    return sys::SystemOwnCalls().close(fd);
  };
#endif
}

bool IsKeyFile(const std::string& path) { return path.find("Clefs") != std::string::npos; }

// The recorded calls of one operation whose outputs are `finals`, all in
// place: each final name came by a rename of a temporary beside it that was
// written, then flushed, with no write after the flush; no final name was
// opened for writing or emptied; each folder was flushed after its last
// rename (POSIX); one flush per file and one per folder at most.
void ExpectPutIntoPlace(const std::set<std::string>& finals, const std::string& what) {
  SCOPED_TRACE(what);
  std::set<std::string> renamed, folders;
  size_t outputSyncs = 0;
  for (size_t i = 0; i < g_events.size(); ++i) {
    const Event& e = g_events[i];
    if ((e.kind == Event::kWrite || (e.kind == Event::kOpen && e.truncating)) && finals.count(e.path)) {
      ADD_FAILURE() << "written in place: " << e.path;
    }
    if (e.kind == Event::kSync && !IsKeyFile(e.path)) ++outputSyncs;
    if (e.kind != Event::kRename) continue;
    EXPECT_TRUE(finals.count(e.to)) << "renamed over " << e.to;
    EXPECT_EQ(FolderOfPath(e.path.c_str()), FolderOfPath(e.to.c_str())) << "temporary beside its name";
    EXPECT_TRUE(e.writeThrough) << e.to;
    renamed.insert(e.to);
    folders.insert(FolderOfPath(e.to.c_str()));
    // Its last write, then a flush, then nothing written before the rename.
    bool synced = false, wrote = false;
    for (size_t j = 0; j < i; ++j) {
      const Event& f = g_events[j];
      if (f.path != e.path) continue;
      if (f.kind == Event::kWrite) {
        wrote = true;
        synced = false;
      }
      if (f.kind == Event::kSync) synced = true;
    }
    EXPECT_TRUE(synced) << e.to << " renamed before its temporary was flushed (written: " << wrote << ")";
  }
  EXPECT_EQ(renamed, finals);
#ifndef _WIN32
  for (const std::string& folder : folders) {
    size_t lastRename = 0, lastSync = 0;
    for (size_t i = 0; i < g_events.size(); ++i) {
      const Event& e = g_events[i];
      if (e.kind == Event::kRename && FolderOfPath(e.to.c_str()) == folder) lastRename = i + 1;
      if (e.kind == Event::kSync && (e.path == folder || e.path + "/" == folder)) lastSync = i + 1;
    }
    EXPECT_GT(lastSync, lastRename) << folder << " not flushed after its renames";
  }
  EXPECT_LE(outputSyncs, finals.size() + folders.size()) << "flushes";
#else
  EXPECT_LE(outputSyncs, finals.size()) << "flushes";
#endif
}

class OutputOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.Init(0);
    keys_ = korvtest::MakeKeyFolder(keyDir_, {"alice", "bob"});
    for (const char* d : {"in", "out", "mail", "html", "pj"}) std::filesystem::create_directory(work_ / d);
    korvtest::WriteFileBytes(work_ / "in/a.txt", "compte rendu");
    korvtest::WriteFileBytes(work_ / "in/b.bin", korvtest::RandomBytes(70000, 3));
    // Older files under every final name: none may be emptied on the way.
    korvtest::WriteFileBytes(work_ / "out/pj.kvz", "older archive");
    korvtest::WriteFileBytes(work_ / "out/a.txt", "older a");
  }
  void TearDown() override { sys::Calls() = sys::SystemOwnCalls(); }
  std::string W(const std::string& rel) const { return work_ / rel; }

  WinPlatform services_;
  korvtest::TempDir keyDir_, work_;
  std::string keys_;
};

TEST_F(OutputOrderTest, EveryOutputIsFlushedBeforeItsRenameAndItsFolderBeforeTheAnswer) {
  const std::string list = W("in/a.txt") + "|" + W("in/b.bin");
  for (const int32_t format : {1, 2}) {
    Record();
    ASSERT_EQ(EncryptAttachments(&services_, list.c_str(), W("out/pj.kvz").c_str(), "alice", keys_.c_str(), "to@x",
                                 format, 0),
              kOk);
    sys::Calls() = sys::SystemOwnCalls();
    ExpectPutIntoPlace({W("out/pj.kvz")}, "RBKorvelanerPJ format " + std::to_string(format));
  }

  Record();
  ASSERT_EQ(TranslateAttachments(&services_, W("out/pj.kvz").c_str(), W("out/t.kvz").c_str(), keys_.c_str(), "bob", 0),
            kOk);
  sys::Calls() = sys::SystemOwnCalls();
  ExpectPutIntoPlace({W("out/t.kvz")}, "RBTranslationPJ");

  Record();
  ASSERT_EQ(DecryptAttachments(&services_, W("out/pj.kvz").c_str(), W("out/").c_str(), keys_.c_str(), 0), kOk);
  sys::Calls() = sys::SystemOwnCalls();
  ExpectPutIntoPlace({W("out/a.txt"), W("out/b.bin")}, "RBKorDecrypterPJ");
  EXPECT_EQ(korvtest::ReadFileBytes(W("out/a.txt")), "compte rendu");

  const std::string mail =
      "Subject: x\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
      "lettre\r\n--b\r\nContent-Type: text/html\r\n\r\n<html>page</html>\r\n--b\r\nContent-Type: application/pdf; "
      "name=\"r.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nUERG\r\n--b--\r\n";
  Record();
  ASSERT_EQ(mime::SplitMime(mail, W("mail/").c_str(), W("html/").c_str(), W("pj/").c_str(), 0), kOk);
  sys::Calls() = sys::SystemOwnCalls();
  ExpectPutIntoPlace({W("mail/corps.txt"), W("html/corps.html"), W("pj/r.pdf")}, "RBDEMIMER");
  Record();
  ASSERT_EQ(mime::SplitMime("Subject: x\r\n\r\nbody", W("mail/letter.txt").c_str(), "", "", 1), kOk);
  sys::Calls() = sys::SystemOwnCalls();
  ExpectPutIntoPlace({W("mail/letter.txt")}, "RBDEMIMER, the caller's file");
}

TEST_F(OutputOrderTest, TheByteIsFlushedBeforeTheAnswer) {
  Record();
  int32_t old = 0;
  ASSERT_EQ(WriteByteAt(W("in/a.txt").c_str(), 2, 'X', &old), kOk);
  sys::Calls() = sys::SystemOwnCalls();
  bool wrote = false, syncedAfter = false;
  for (const Event& e : g_events) {
    if (e.path != W("in/a.txt")) continue;
    if (e.kind == Event::kWrite) wrote = true;
    if (e.kind == Event::kSync && wrote) syncedAfter = true;
    if (e.kind == Event::kClose) break;
  }
  EXPECT_TRUE(wrote && syncedAfter);
  EXPECT_EQ(korvtest::ReadFileBytes(W("in/a.txt")), "coXpte rendu");
}

}  // namespace
}  // namespace korv
