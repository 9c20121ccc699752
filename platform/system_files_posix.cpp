// The file seam on POSIX systems: plain descriptors, no stdio buffer.
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>  // rename
#include <cstdlib>  // realpath's buffer
#include <limits>

#include "platform/file_names.h"
#include "platform/system_calls.h"

namespace korv::sys {
namespace {

// Bytes handed to one read or write: Linux moves at most about 2 GiB per
// call anyway, and the loops below take the rest.
constexpr size_t kMostPerCall = size_t{1} << 30;

const SystemCalls kSystemCalls = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    ::pread,
    ::pwrite,
    ::fstat,
    ::flock,
    ::fsync,
    ::close,
    ::unlink,
    ::rename,
    [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
    ::ftruncate,
    ::lstat,
    ::stat,
    ::faccessat,
    ::opendir,
    ::readdir,
    ::closedir,
    ::realpath,
    ::mmap,
    ::munmap,
    ::fstatfs,
};

SystemCalls g_calls = kSystemCalls;

int Descriptor(intptr_t native) { return static_cast<int>(native); }

}  // namespace

SystemCalls& Calls() { return g_calls; }
const SystemCalls& SystemOwnCalls() { return kSystemCalls; }

bool OpenNative(SystemPath path, FileAccess access, intptr_t* native) {
  int flags = O_RDONLY;
  switch (access) {
    case FileAccess::kRead: flags = O_RDONLY; break;
    case FileAccess::kUpdate: flags = O_RDWR; break;
    // Emptied below, once the file is known to be a regular one: a
    // truncating open of a device is not for this library to make.
    case FileAccess::kCreate: flags = O_RDWR | O_CREAT; break;
    // With O_EXCL a name that exists fails the open, a link included;
    // O_NOFOLLOW says so once more.
    case FileAccess::kCreateNew: flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
  }
  // Not inherited by programs the host starts: a key file stays this
  // process's. O_NONBLOCK: the open of a FIFO that no one writes would wait
  // for ever; with it the open returns at once and the check below refuses
  // the FIFO. O_NOCTTY: a terminal named by mistake never becomes the
  // host's controlling terminal.
  flags |= O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd;
  do {
    fd = g_calls.open(path.text(), flags, 0666);  // the umask applies, as for fopen
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // Only regular files: a FIFO, a device or a directory named as a file
  // is refused like a file that cannot be opened, never read or written
  // (a read of a FIFO or a terminal would block, a device can give bytes
  // without end).
  // The descriptor keeps O_NONBLOCK: on a regular file the systems ignore
  // it (reads and writes wait for the disk all the same), and a transfer
  // answered with EAGAIN anyway goes back to blocking mode (BackToBlocking).
  struct stat status {};
  bool ok = g_calls.fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (ok && access == FileAccess::kCreate) {
    int rc;
    do {
      rc = g_calls.ftruncate(fd, 0);
    } while (rc != 0 && errno == EINTR);
    ok = rc == 0;
  }
  if (!ok) {
    g_calls.close(fd);
    return false;
  }
  *native = fd;
  return true;
}

bool PositionFits(uint64_t offset) {
  const off_t to = static_cast<off_t>(offset);
  return offset <= uint64_t(INT64_MAX) && to >= 0 && uint64_t(to) == offset;  // beyond what off_t holds
}

// A regular file opened with O_NONBLOCK whose file system answers a
// transfer with "try again" all the same: the descriptor is put back to
// blocking transfers, once per transfer, and the call made again. False when
// that was done already or cannot be done: the transfer fails.
bool BackToBlocking(int fd, int error, bool* done) {
  if ((error != EAGAIN && error != EWOULDBLOCK) || *done) return false;
  *done = true;
  const int flags = g_calls.fcntl(fd, F_GETFL, 0);
  return flags >= 0 && g_calls.fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool ReadNative(intptr_t native, uint64_t from, void* buffer, size_t count, size_t* done) {
  auto* at = static_cast<unsigned char*>(buffer);
  size_t got = 0;
  bool blocking = false;
  while (got < count) {
    if (!PositionFits(from + got)) break;
    const size_t want = count - got < kMostPerCall ? count - got : kMostPerCall;
    const ssize_t n = g_calls.pread(Descriptor(native), at + got, want, static_cast<off_t>(from + got));
    if (n < 0 && (errno == EINTR || BackToBlocking(Descriptor(native), errno, &blocking))) continue;
    if (n <= 0) break;  // an error, or the end of the file
    got += static_cast<size_t>(n);
  }
  *done = got;
  return got == count;
}

bool WriteNative(intptr_t native, uint64_t to, const void* buffer, size_t count, size_t* done) {
  const auto* at = static_cast<const unsigned char*>(buffer);
  size_t put = 0;
  bool blocking = false;
  while (put < count) {
    if (!PositionFits(to + put)) break;
    const size_t want = count - put < kMostPerCall ? count - put : kMostPerCall;
    const ssize_t n = g_calls.pwrite(Descriptor(native), at + put, want, static_cast<off_t>(to + put));
    if (n < 0 && (errno == EINTR || BackToBlocking(Descriptor(native), errno, &blocking))) continue;
    if (n <= 0) break;  // a write that takes nothing would never end
    put += static_cast<size_t>(n);
  }
  *done = put;
  return put == count;
}

bool ReadableFileNative(SystemPath path) {
  // What an open for reading followed by the regular-file check would
  // answer, in two calls instead of five: the name (links followed) is a
  // regular file, and this process may read it.
  struct stat status {};
  return g_calls.stat(path.text(), &status) == 0 && S_ISREG(status.st_mode) &&
         g_calls.faccessat(AT_FDCWD, path.text(), R_OK, AT_EACCESS) == 0;
}

bool SizeNative(intptr_t native, uint64_t* length) {
  struct stat status {};
  if (g_calls.fstat(Descriptor(native), &status) != 0 || status.st_size < 0) return false;
  *length = static_cast<uint64_t>(status.st_size);
  return true;
}

bool LockNative(intptr_t native) {
  int rc;
  do {
    rc = g_calls.flock(Descriptor(native), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool SyncNative(intptr_t native) {
  int rc;
  do {
    rc = g_calls.fsync(Descriptor(native));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool CloseNative(intptr_t native) {
  // Never retried: after an interrupted close the descriptor is gone on
  // Linux, and a retry could close a descriptor another thread just got.
  // The written bytes are with the system by then.
  const int rc = g_calls.close(Descriptor(native));
  return rc == 0 || errno == EINTR;
}

namespace {

// A memory file system keeps its files in pages of 4 KB: measured, seeing
// 100 MB of one in place (its page tables made, then the reads through
// them) costs more than reading it into a buffer in the cache, where a
// disk file system's cache, in large pages, is seen in place at the speed
// of memory.
constexpr decltype(statfs::f_type) kMemoryFileSystem = 0x01021994;  // tmpfs

}  // namespace

bool MapNative(intptr_t native, uint64_t at, size_t count, FileView* view) {
  struct stat status {};
  if (g_calls.fstat(Descriptor(native), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    return false;
  }
  // Only bytes the file holds now: a view past its end would fault.
  if (at > uint64_t(status.st_size) || count > uint64_t(status.st_size) - at) return false;
  struct statfs system {};
  if (g_calls.fstatfs(Descriptor(native), &system) != 0 || system.f_type == kMemoryFileSystem) return false;
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return false;
  const uint64_t start = at - at % uint64_t(page);
  const uint64_t span = at - start + count;
  if (span > SIZE_MAX || start > uint64_t(std::numeric_limits<off_t>::max())) return false;
  int flags = MAP_SHARED;
#ifdef MAP_POPULATE
  flags |= MAP_POPULATE;  // the page tables made in one go, not a fault at a time
#endif
  void* base = g_calls.mmap(nullptr, size_t(span), PROT_READ, flags, Descriptor(native), off_t(start));
  if (base == MAP_FAILED || base == nullptr) return false;
  view->base = base;
  view->span = size_t(span);
  view->from = at;
  view->count = count;
  view->bytes = static_cast<const uint8_t*>(base) + (at - start);
  return true;
}

void UnmapNative(FileView* view) { g_calls.munmap(view->base, view->span); }

bool RemoveNative(SystemPath path) { return g_calls.unlink(path.text()) == 0; }

NameHolds WhatNameHoldsNative(SystemPath path) {
  struct stat status {};
  if (g_calls.lstat(path.text(), &status) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? NameHolds::kNothing : NameHolds::kOther;
  }
  if (S_ISREG(status.st_mode)) return NameHolds::kFile;
  if (S_ISLNK(status.st_mode)) return NameHolds::kLink;
  return NameHolds::kOther;
}

bool RenameNative(SystemPath from, SystemPath to) {
  // rename() would replace a FIFO or a device node too (and a folder, when
  // empty and `from` is one): those are refused here. A link is replaced
  // itself, never what it points to.
  if (WhatNameHoldsNative(to) == NameHolds::kOther) return false;
  return g_calls.rename(from.text(), to.text()) == 0;
}

namespace {
bool FolderIdentity(intptr_t native, FileIdentity* identity) {
  struct stat status {};
  if (g_calls.fstat(Descriptor(native), &status) != 0) return false;
  *identity = {uint64_t(status.st_dev), uint64_t(status.st_ino)};
  return true;
}
}  // namespace

bool OpenFolderNative(SystemPath folder, intptr_t* native, std::string* key) {
  int fd;
  do {
    fd = g_calls.open(folder.text()[0] != 0 ? folder.text() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  FileIdentity identity;
  if (!FolderIdentity(fd, &identity)) {
    g_calls.close(fd);
    return false;
  }
  char text[40];
  std::snprintf(text, sizeof text, "%016llx:%016llx", static_cast<unsigned long long>(identity.device),
                static_cast<unsigned long long>(identity.node));
  *key = text;
  *native = fd;
  return true;
}

// flock on the folder itself: no lock file is left among the practice's
// files, and the lock goes with the descriptor when a process dies.
bool LockFolderNative(intptr_t native) { return LockNative(native); }

bool SyncFolderNative(intptr_t native) {
  int rc;
  do {
    rc = g_calls.fsync(Descriptor(native));
  } while (rc != 0 && errno == EINTR);
  // A file system that cannot flush a folder says EINVAL: its entries are
  // as durable as it makes them.
  return rc == 0 || errno == EINVAL;
}

void CloseFolderNative(intptr_t native) { g_calls.close(Descriptor(native)); }

bool ListTemporariesNative(SystemPath folder, std::vector<std::string>* names) {
  DIR* d = g_calls.opendir(folder.text()[0] != 0 ? folder.text() : ".");
  if (d == nullptr) return false;
  for (struct dirent* e = g_calls.readdir(d); e != nullptr; e = g_calls.readdir(d)) {
    if (names::IsOwnTemporaryName(e->d_name)) names->emplace_back(e->d_name);
  }
  g_calls.closedir(d);
  return true;
}

bool RemoveLeftTemporaryNative(SystemPath path) {
  struct stat status {};
  if (g_calls.lstat(path.text(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
      status.st_uid != geteuid()) {
    return false;
  }
  return g_calls.unlink(path.text()) == 0;
}

bool IdentityNative(intptr_t native, FileIdentity* identity) { return FolderIdentity(native, identity); }

bool PlaceNative(SystemPath from, SystemPath to) { return g_calls.rename(from.text(), to.text()) == 0; }

bool LinkTargetNative(SystemPath path, std::string* target) {
  char* resolved = g_calls.realpath(path.text(), nullptr);
  if (resolved == nullptr) return false;
  *target = resolved;
  std::free(resolved);
  return true;
}

bool RandomBytesNative(void* buffer, size_t count) {
  auto* at = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    const ssize_t n = getrandom(at, count, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    count -= size_t(n);
  }
  return true;
}

}  // namespace korv::sys
#endif
