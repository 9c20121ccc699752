#include "platform/system_files.h"

#include "platform/fault_injection.h"
#include "platform/system_calls.h"

namespace korv {

using fault::ShouldFail;
using fault::Site;

SystemFile& SystemFile::operator=(SystemFile&& other) noexcept {
  if (this != &other) {
    Close();
    native_ = other.native_;
    position_ = other.position_;
    other.native_ = kNoFile;
  }
  return *this;
}

bool SystemFile::Open(SystemPath path, FileAccess access) {
  if (IsOpen() || path.text() == nullptr || ShouldFail(Site::kFileOpen)) return false;
  intptr_t native = kNoFile;
  if (!sys::OpenNative(path, access, &native)) return false;
  native_ = native;
  position_ = 0;
  return true;
}

bool SystemFile::Read(void* buffer, size_t count, size_t* done) {
  if (done != nullptr) *done = 0;
  if (!IsOpen() || ShouldFail(Site::kFileRead)) return false;
  if (count == 0) return true;
  if (buffer == nullptr) return false;
  size_t transferred = 0;
  const bool ok = sys::ReadNative(native_, position_, buffer, count, &transferred);
  position_ += transferred;
  if (done != nullptr) *done = transferred;
  return ok;
}

bool SystemFile::Write(const void* buffer, size_t count, size_t* done) {
  if (done != nullptr) *done = 0;
  if (!IsOpen() || ShouldFail(Site::kFileWrite)) return false;
  if (count == 0) return true;
  if (buffer == nullptr) return false;
  size_t transferred = 0;
  const bool ok = sys::WriteNative(native_, position_, buffer, count, &transferred);
  position_ += transferred;
  if (done != nullptr) *done = transferred;
  return ok;
}

bool SystemFile::Seek(uint64_t offset) {
  if (!IsOpen() || ShouldFail(Site::kFileSeek) || !sys::PositionFits(offset)) return false;
  position_ = offset;
  return true;
}

bool SystemFile::Size(uint64_t* length) {
  if (!IsOpen() || length == nullptr || ShouldFail(Site::kFileSize)) return false;
  return sys::SizeNative(native_, length);
}

bool SystemFile::LockExclusive() {
  if (!IsOpen() || ShouldFail(Site::kFileLock)) return false;
  return sys::LockNative(native_);
}

bool SystemFile::Sync() {
  if (!IsOpen() || ShouldFail(Site::kFileSync)) return false;
  return sys::SyncNative(native_);
}

bool SystemFile::Close() {
  if (!IsOpen()) return true;
  // Closed whatever the switch says, so no descriptor leaks.
  const bool injected = ShouldFail(Site::kFileClose);
  const bool closed = sys::CloseNative(native_);
  native_ = kNoFile;
  return closed && !injected;
}

bool RemoveFile(SystemPath path) {
  if (path.text() == nullptr || ShouldFail(Site::kFileRemove)) return false;
  return sys::RemoveNative(path);
}

bool RenameFile(SystemPath from, SystemPath to) {
  if (from.text() == nullptr || to.text() == nullptr || ShouldFail(Site::kFileRename)) return false;
  return sys::RenameNative(from, to);
}

NameHolds WhatNameHolds(SystemPath path) {
  if (path.text() == nullptr) return NameHolds::kOther;
  return sys::WhatNameHoldsNative(path);
}

bool FileExists(SystemPath path) {
  if (path.text() == nullptr || ShouldFail(Site::kFileOpen)) return false;
  return sys::ReadableFileNative(path);
}

}  // namespace korv
