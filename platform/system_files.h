// The system file seam: every file the product opens, reads, writes,
// positions, measures, locks, flushes, closes or deletes goes through here.
// Below it one implementation per system makes the calls through a table of
// system calls (platform/system_calls.h); above it nothing includes a system
// header for files. Each operation is a site of the test-only fault switch
// (platform/fault_injection.h), checked here before the system is asked, so
// every file call of the product can be made to fail on command.
//
// Nothing is buffered: each Read and Write is handed to the system at once,
// so a failed write is reported by Write itself, not by a later Close.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace korv {

// A path as the seam takes it. Its first hostBytes bytes are a path the
// host handed over, in the host's code page (the ANSI code page on
// Windows); the rest is a file name this system made from a mail or an
// archive, in UTF-8 (platform/file_names.h). A plain `const char*` is a
// path of the host's alone. On POSIX the system takes the bytes as they
// are; on Windows the seam turns each part into UTF-16 from its own code
// page, once, and calls the wide functions.
class SystemPath {
 public:
  static constexpr size_t kAllHost = static_cast<size_t>(-1);
  SystemPath(const char* hostPath) : text_(hostPath) {}  // NOLINT: implicit, every host path is one
  SystemPath(const char* text, size_t hostBytes) : text_(text), hostBytes_(hostBytes) {}
  const char* text() const { return text_; }
  size_t hostBytes() const { return hostBytes_; }

 private:
  const char* text_;
  size_t hostBytes_ = kAllHost;
};

// How a file is opened: the three modes of the key file object, and a
// creation that never opens what is already there. Every mode opens only
// regular files: a FIFO, a device or a folder under the name fails the
// open at once.
enum class FileAccess {
  kRead,       // "rb":  existing file, read only
  kUpdate,     // "r+b": existing file, read and write, not truncated
  kCreate,     // "w+b": created or truncated, read and write
  kCreateNew,  // created, read and write; fails when the name exists, a
               // link included, which is never followed (O_CREAT | O_EXCL |
               // O_NOFOLLOW, CREATE_NEW)
};

class OutputSet;

// The bytes of a file seen in place (SystemFile::MapForReading): `bytes`
// is the byte at `from`; `base`, `span` and `mapping` are what the system
// hands back when the view goes.
struct FileView {
  const uint8_t* bytes = nullptr;
  uint64_t from = 0;
  size_t count = 0;
  void* base = nullptr;
  size_t span = 0;
  intptr_t mapping = -1;  // Windows: the file mapping object
};

class SystemFile {
 public:
  SystemFile() = default;
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;
  SystemFile(SystemFile&& other) noexcept : native_(other.native_), position_(other.position_), view_(other.view_) {
    other.native_ = kNoFile;
    other.view_ = FileView{};
  }
  SystemFile& operator=(SystemFile&& other) noexcept;
  // Closes a file left open; call Close to learn whether that succeeded.
  ~SystemFile() { Close(); }

  // False when the file cannot be opened, and when this object holds an
  // open file already (that one stays open).
  bool Open(SystemPath path, FileAccess access);
  bool IsOpen() const { return native_ != kNoFile; }
  // Exactly count bytes from the current position, or false (at the end of
  // the file too). `done`, when given, receives the bytes transferred even
  // when the answer is false.
  bool Read(void* buffer, size_t count, size_t* done = nullptr);
  // Exactly count bytes at the current position, or false.
  bool Write(const void* buffer, size_t count, size_t* done = nullptr);
  // The position, in bytes from the start; past the end is allowed. Kept
  // here: the next Read or Write goes to the system at that position.
  bool Seek(uint64_t offset);
  // The file's length; the position does not move.
  bool Size(uint64_t* length);
  // An exclusive advisory lock on the whole file, held until Close; waits
  // for another holder. The lock belongs to this open file (flock, not a
  // classic fcntl record lock, which any close of the same file by the
  // process would drop).
  bool LockExclusive();
  // Pushes written bytes through to the storage device.
  bool Sync();
  // Closes the file whatever happens; false when the system reports a
  // failure (or the fault switch fires). True when nothing was open.
  bool Close();
  // A long read without a copy: count bytes from `at` seen in place, in
  // the system's cache, read-only, until Close or the next MapForReading.
  // False when the system cannot show them so (a file shorter than the
  // range, a memory file system, no room in the address space, a map
  // refused): Read them then. A view is no file call: it neither moves the
  // position nor counts at a fault site.
  bool MapForReading(uint64_t at, size_t count);
  // The n bytes from `at`, when the view holds them all; else null.
  const uint8_t* Mapped(uint64_t at, size_t n) const {
    if (view_.bytes == nullptr || at < view_.from || at - view_.from > view_.count ||
        n > view_.count - (at - view_.from)) {
      return nullptr;
    }
    return view_.bytes + (at - view_.from);
  }

 private:
  friend class OutputSet;  // asks which file it created
  // A descriptor on POSIX, a HANDLE on Windows; -1 is "none" for both
  // (INVALID_HANDLE_VALUE).
  static constexpr intptr_t kNoFile = -1;
  intptr_t native_ = kNoFile;
  uint64_t position_ = 0;  // where the next Read or Write starts
  FileView view_;
};

// Deletes the file named by path.
bool RemoveFile(SystemPath path);
// Gives the file `from` the name `to`, in one step, replacing a file of
// that name (both names in one folder). A link under `to` is replaced,
// never followed; a FIFO, a device or a folder there is never replaced:
// false.
bool RenameFile(SystemPath from, SystemPath to);

// What lies under a name, the name itself looked at (a link is not
// followed). kOther: a FIFO, a device, a folder, or a name that cannot be
// looked at.
enum class NameHolds { kNothing, kFile, kLink, kOther };
NameHolds WhatNameHolds(SystemPath path);
// True when path names a regular file that can be opened for reading (a
// site of the fault switch, as an open).
bool FileExists(SystemPath path);

// Outputs put into place: every file the library writes for the caller
// under a name from outside or from the caller (attachment files, entries
// of an extraction, the files of a split mail) is written by an OutputSet,
// so that each such name holds, at every instant and after a crash, what
// stood there before or the whole new file, and a success is on the device
// before it is reported:
//   1. Begin(path): the folder of path is claimed for the set, and a
//      temporary is created beside path under a name no one can predict or
//      take ("~korv-" + 16 random hexadecimal digits + ".tmp", created new,
//      a link never followed; no outside name of that form is ever used,
//      see names::LooksLikeTemporaryName). The caller writes File().
//   2. Finish(): the temporary is whole.
//   3. Commit(): every temporary flushed to the device, through a
//      descriptor checked to be the file this set created (all flushes
//      after all writes: the file system groups them), then every final
//      name checked (nothing there, a file or a link: anything else fails
//      the commit before any rename), then each temporary renamed over its
//      final name in the order begun, then each folder flushed once; only
//      then true.
// A commit that fails before its renames leaves every final name as it
// was; one that fails during them leaves each name old or new, never
// emptied or removed, and the rest not placed. A set that goes without a
// commit, or after a failed one, removes its temporaries.
//
// The claim of a folder: an exclusive lock of the folder, held until the
// set goes (POSIX: flock on the folder's own descriptor; Windows, which
// cannot lock a folder: a named mutex of the folder's full path, for the
// processes of this session); under it the temporaries of the library's
// own form found there are removed, left by a call that was killed, so no
// plaintext outlives a crash beyond the next call into its folder. Calls
// into one folder take turns. On Windows each temporary also stays open
// without sharing its deletion until its rename, so that a call of another
// session or machine cannot remove it. A folder whose file system has no
// locks is used without one, and nothing is removed there.
//
// Costs: one flush per file and one per folder.
class OutputSet {
 public:
  OutputSet() = default;
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Claims the folders of these output paths at once, in one order that
  // every process follows (a set that claims two folders one at a time
  // could wait for another that holds them the other way round). Paths of
  // a folder not claimed here are claimed at their Begin. False when a
  // folder cannot be opened (the others are claimed all the same).
  bool Claim(std::initializer_list<SystemPath> paths);
  // Starts the file that is to stand under `path`; an earlier file of the
  // set for the same path is dropped (the later one replaces it). False
  // when the folder cannot be claimed, a folder, a FIFO or a device stands
  // under the name, or no temporary can be made there.
  // kFollowLink, for a path the caller names itself: a link there stands
  // for the file it leads to (on POSIX), which is the one replaced, as an
  // open for writing would have written it; a link that leads nowhere is
  // refused. kReplaceLink, for names from outside: a link is replaced,
  // never followed.
  enum class AtLink { kReplaceLink, kFollowLink };
  bool Begin(SystemPath path, AtLink atLink = AtLink::kReplaceLink);
  // The file begun last, open for writing from position 0.
  SystemFile& File() { return current_; }
  // The file begun last is whole: closed (POSIX; Windows: kept open until
  // its rename). False, the file dropped, when the close fails. Its flush
  // comes with the commit.
  bool Finish();
  // Drops the file begun last: its temporary goes.
  void Drop();
  // Puts every finished file into place; see above. kEachAlone: a file
  // whose name is refused, or whose rename fails, is dropped, and the
  // others are placed all the same (false all the same).
  enum class Placing { kAsOne, kEachAlone };
  bool Commit(Placing how = Placing::kAsOne);
  // Final names given their new file by Commit, in the order begun.
  size_t Placed() const { return placed_; }
  // Why the last Commit failed: a file or a folder not flushed to the
  // device, or a file not given its name.
  enum class Failure { kNone, kNotFlushed, kNotPlaced };
  Failure LastFailure() const { return failure_; }

 private:
  struct Folder {
    std::vector<std::string> spellings;  // as the outputs' paths spell it, separator included
    size_t hostBytes = SystemPath::kAllHost;  // of the first spelling
    intptr_t native = -1;  // open for its lock and flush
    std::string key;       // the same for every spelling of the folder
    bool locked = false;
  };
  struct Staged {
    std::string temporary, final;
    size_t temporaryHost = SystemPath::kAllHost, finalHost = SystemPath::kAllHost;  // SystemPath's parts
    size_t folder = 0;
    uint64_t device = 0, node = 0;  // the file created (POSIX)
    SystemFile held;                // open until the rename (Windows)
    bool finished = false;
  };
  bool ClaimFolder(const std::string& folder, size_t hostBytes, size_t* index);
  void LockAndSweep(Folder& folder);
  void RemoveStaged(Staged& staged);

  std::vector<Folder> folders_;
  std::vector<Staged> staged_;
  SystemFile current_;
  bool open_ = false;  // staged_.back() is the file begun last and not finished
  size_t placed_ = 0;
  Failure failure_ = Failure::kNone;
};

// The folder part of a path, its last separator included; empty for none.
std::string FolderOfPath(const char* path);

}  // namespace korv
