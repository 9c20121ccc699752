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

class SystemFile {
 public:
  SystemFile() = default;
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;
  SystemFile(SystemFile&& other) noexcept : native_(other.native_), position_(other.position_) {
    other.native_ = kNoFile;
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

 private:
  // A descriptor on POSIX, a HANDLE on Windows; -1 is "none" for both
  // (INVALID_HANDLE_VALUE).
  static constexpr intptr_t kNoFile = -1;
  intptr_t native_ = kNoFile;
  uint64_t position_ = 0;  // where the next Read or Write starts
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

}  // namespace korv
