// The file seam on POSIX systems: plain descriptors, no stdio buffer.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>  // rename

#include "platform/system_calls.h"

namespace korv::sys {
namespace {

// Bytes handed to one read or write: Linux moves at most about 2 GiB per
// call anyway, and the loops below take the rest.
constexpr size_t kMostPerCall = size_t{1} << 30;

const SystemCalls kSystemCalls = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    ::read,
    ::write,
    ::lseek,
    ::fstat,
    ::flock,
    ::fsync,
    ::close,
    ::unlink,
    ::rename,
};

SystemCalls g_calls = kSystemCalls;

int Descriptor(intptr_t native) { return static_cast<int>(native); }

}  // namespace

SystemCalls& Calls() { return g_calls; }
const SystemCalls& SystemOwnCalls() { return kSystemCalls; }

bool OpenNative(const char* path, FileAccess access, intptr_t* native) {
  int flags = O_RDONLY;
  switch (access) {
    case FileAccess::kRead: flags = O_RDONLY; break;
    case FileAccess::kUpdate: flags = O_RDWR; break;
    case FileAccess::kCreate: flags = O_RDWR | O_CREAT | O_TRUNC; break;
    // With O_EXCL a link in the last place is not followed: the open fails.
    case FileAccess::kCreateNew: flags = O_RDWR | O_CREAT | O_EXCL; break;
  }
  // Not inherited by programs the host starts: a key file stays this
  // process's.
  flags |= O_CLOEXEC;
  int fd;
  do {
    fd = g_calls.open(path, flags, 0666);  // the umask applies, as for fopen
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  *native = fd;
  return true;
}

bool ReadNative(intptr_t native, void* buffer, size_t count, size_t* done) {
  auto* at = static_cast<unsigned char*>(buffer);
  size_t got = 0;
  while (got < count) {
    const size_t want = count - got < kMostPerCall ? count - got : kMostPerCall;
    const ssize_t n = g_calls.read(Descriptor(native), at + got, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // an error, or the end of the file
    got += static_cast<size_t>(n);
  }
  *done = got;
  return got == count;
}

bool WriteNative(intptr_t native, const void* buffer, size_t count, size_t* done) {
  const auto* at = static_cast<const unsigned char*>(buffer);
  size_t put = 0;
  while (put < count) {
    const size_t want = count - put < kMostPerCall ? count - put : kMostPerCall;
    const ssize_t n = g_calls.write(Descriptor(native), at + put, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a write that takes nothing would never end
    put += static_cast<size_t>(n);
  }
  *done = put;
  return put == count;
}

bool SeekNative(intptr_t native, uint64_t offset) {
  if (offset > uint64_t(INT64_MAX)) return false;
  const off_t to = static_cast<off_t>(offset);
  if (to < 0 || uint64_t(to) != offset) return false;  // beyond what off_t holds
  return g_calls.lseek(Descriptor(native), to, SEEK_SET) == to;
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

bool RemoveNative(const char* path) { return g_calls.unlink(path) == 0; }

bool RenameNative(const char* from, const char* to) { return g_calls.rename(from, to) == 0; }

}  // namespace korv::sys
#endif
