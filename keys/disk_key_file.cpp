// Key file objects on buffered standard-library streams.
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

#include "keys/key_file.h"
#include "platform/fault_injection.h"
#include "platform/result_codes.h"

namespace korv {

using fault::ShouldFail;
using fault::Site;

namespace {

const char* StreamMode(int32_t mode) {
  switch (mode) {
    case ModeUpdate: return "r+b";
    case ModeRead: return "rb";
    case ModeCreate: return "w+b";
    default: return nullptr;
  }
}

bool SeekTo(std::FILE* f, uint64_t offset, int whence) {
#ifdef _WIN32
  return _fseeki64(f, static_cast<__int64>(offset), whence) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), whence) == 0;
#endif
}

int64_t Tell(std::FILE* f) {
#ifdef _WIN32
  return _ftelli64(f);
#else
  return static_cast<int64_t>(ftello(f));
#endif
}

}  // namespace

// ------------------------------------------------------------------ KeyFile
int32_t KeyFile::Init(Platform* services) {
  services_ = services;
  return kOk;
}
int32_t KeyFile::Term() { return kOk; }
int32_t KeyFile::Open(int32_t) { return kOk; }
int32_t KeyFile::Size(uint32_t* length) {
  if (length != nullptr) *length = 0;
  return kOk;
}
int32_t KeyFile::Seek(uint32_t) { return kOk; }
int32_t KeyFile::Reserved(int32_t) { return kOk; }
int32_t KeyFile::Read(void*, uint32_t) { return kOk; }
int32_t KeyFile::Write(const void*, uint32_t) { return kOk; }
int32_t KeyFile::Close() { return kOk; }
int32_t KeyFile::Exists() { return kOk; }
int32_t KeyFile::Remove() { return kOk; }
int32_t KeyFile::IsOpen() { return kOk; }
int32_t KeyFile::LockExclusive() { return kOk; }
int32_t KeyFile::Sync() { return kOk; }

// -------------------------------------------------------------- DiskKeyFile
DiskKeyFile::~DiskKeyFile() {
  if (isOpen_ == 1 && stream_ != nullptr) std::fclose(stream_);
}

int32_t DiskKeyFile::SetPath(const char* path) {
  path_[0] = 0;
  if (path == nullptr) return kErrGeneric;
  const size_t n = std::strlen(path);
  if (n > kMaxPathBytes) return kErrGeneric;  // refused, never cut
  std::memcpy(path_, path, n + 1);
  return kOk;
}

int32_t DiskKeyFile::SetPath(std::initializer_list<std::string_view> pieces) {
  path_[0] = 0;
  size_t total = 0;
  for (std::string_view piece : pieces) {
    if (piece.find('\0') != std::string_view::npos) return kErrGeneric;
    total += piece.size();
    if (total > kMaxPathBytes) return kErrGeneric;  // refused, never cut
  }
  size_t at = 0;
  for (std::string_view piece : pieces) {
    std::memcpy(path_ + at, piece.data(), piece.size());
    at += piece.size();
  }
  path_[at] = 0;
  return kOk;
}

int32_t DiskKeyFile::Init(Platform* services) {
  // A stream still open from an earlier use would otherwise be lost.
  if (isOpen_ == 1 && stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  isOpen_ = 0;
  services_ = services;
  return kOk;
}

int32_t KeyFile::MapError(int16_t code) {
  if (code == 0) return kOk;
  if (code == kErrKeyMissing) return kErrKeyMissing;
  return kErrGeneric;
}

int32_t DiskKeyFile::MapError(int16_t code) { return KeyFile::MapError(code); }

int32_t DiskKeyFile::Open(int32_t mode) {
  if (isOpen_ == 1) return MapError(0);  // stays open in the mode of the first call
  const char* streamMode = StreamMode(mode);
  if (streamMode == nullptr || path_[0] == 0 || ShouldFail(Site::kFileOpen)) return MapError(-1);
  stream_ = std::fopen(path_, streamMode);
  if (stream_ == nullptr) return MapError(-1);
  isOpen_ = 1;
  return MapError(0);
}

int32_t DiskKeyFile::Size(uint32_t* length) {
  if (isOpen_ != 1 || length == nullptr || ShouldFail(Site::kFileSize)) return MapError(-1);
  if (!SeekTo(stream_, 0, SEEK_END)) return MapError(-1);
  const int64_t end = Tell(stream_);
  // A length that does not fit the 32-bit answer is refused, not wrapped.
  if (end < 0 || end > int64_t(UINT32_MAX)) return MapError(-1);
  *length = static_cast<uint32_t>(end);  // the position stays at the end
  return MapError(0);
}

int32_t DiskKeyFile::Seek(uint32_t offset) {
  if (isOpen_ != 1 || ShouldFail(Site::kFileSeek)) return MapError(-1);
  return MapError(SeekTo(stream_, offset, SEEK_SET) ? 0 : -1);
}

int32_t DiskKeyFile::Read(void* buffer, uint32_t count) {
  if (isOpen_ != 1 || ShouldFail(Site::kFileRead)) return MapError(-1);
  if (count == 0) return MapError(0);
  if (buffer == nullptr) return MapError(-1);
  return MapError(std::fread(buffer, 1, count, stream_) == count ? 0 : -1);
}

int32_t DiskKeyFile::Write(const void* buffer, uint32_t count) {
  if (isOpen_ != 1 || ShouldFail(Site::kFileWrite)) return MapError(-1);
  if (count == 0) return MapError(0);
  if (buffer == nullptr) return MapError(-1);
  return MapError(std::fwrite(buffer, 1, count, stream_) == count ? 0 : -1);
}

int32_t DiskKeyFile::Close() {
  if (isOpen_ != 1) return MapError(0);
  // The stream is closed whatever happens, so no descriptor leaks.
  const bool injected = ShouldFail(Site::kFileClose);
#ifdef _WIN32
  // The Windows runtime's fclose can drop the failure of its own last
  // flush, and with it the news that buffered bytes never reached the file:
  // flush first and count that failure too.
  const bool flushed = std::fflush(stream_) == 0;
#else
  const bool flushed = true;
#endif
  const int closed = std::fclose(stream_);
  stream_ = nullptr;
  isOpen_ = 0;
  return MapError(closed == 0 && flushed && !injected ? 0 : -1);
}

int32_t DiskKeyFile::Exists() {
  if (path_[0] == 0 || ShouldFail(Site::kFileOpen)) return MapError(-1);
  std::FILE* f = std::fopen(path_, "rb");
  if (f == nullptr) return MapError(-1);
  std::fclose(f);
  return MapError(0);
}

int32_t DiskKeyFile::Remove() {
  if (path_[0] == 0 || ShouldFail(Site::kFileOpen)) return MapError(0);
  std::FILE* f = std::fopen(path_, "r+b");
  if (f == nullptr) return MapError(0);  // nothing there to remove
  std::fclose(f);
  return MapError(std::remove(path_) == 0 ? 0 : -1);
}

int32_t DiskKeyFile::IsOpen() { return isOpen_ == 1 ? kOk : kErrNotOpen; }

int32_t DiskKeyFile::LockExclusive() {
  // The lock belongs to this stream's open file description (flock, not a
  // classic fcntl record lock, which any close of the file would drop); it
  // lasts until Close. Waits for another holder.
  if (isOpen_ != 1 || ShouldFail(Site::kFileLock)) return MapError(-1);
#ifdef _WIN32
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_)));
  if (h == INVALID_HANDLE_VALUE) return MapError(-1);
  OVERLAPPED ov = {};
  return MapError(LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &ov) ? 0 : -1);
#else
  const int fd = fileno(stream_);
  if (fd < 0) return MapError(-1);
  int rc;
  do {
    rc = flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  return MapError(rc == 0 ? 0 : -1);
#endif
}

int32_t DiskKeyFile::Sync() {
  if (isOpen_ != 1 || ShouldFail(Site::kFileWrite)) return MapError(-1);
  if (std::fflush(stream_) != 0) return MapError(-1);
#ifdef _WIN32
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_)));
  if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h)) return MapError(-1);
#else
  int rc;
  do {
    rc = fsync(fileno(stream_));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return MapError(-1);
#endif
  return MapError(0);
}

}  // namespace korv
