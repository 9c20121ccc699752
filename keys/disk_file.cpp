// Key file objects on the system file seam.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "keys/key_file.h"
#include "keys/key_header.h"
#include "platform/file_names.h"
#include "platform/result_codes.h"
#include "platform/system_files.h"

namespace korv {
namespace {

bool AccessOf(int32_t mode, FileAccess* access) {
  switch (mode) {
    case ModeUpdate: *access = FileAccess::kUpdate; return true;
    case ModeRead: *access = FileAccess::kRead; return true;
    case ModeCreate: *access = FileAccess::kCreate; return true;
    default: return false;
  }
}

}  // namespace

// ------------------------------------------------------------------ KeyFile
int32_t KeyFile::Init(Platform* services) {
  services_ = services;
  return kOk;
}
int32_t KeyFile::Term() { return kOk; }

void KeyFile::SetKeyName(std::string_view stem, std::string_view extension) {
  // Longer than any key path: no such key can be opened, and none matches.
  named_ = true;
  stemLength_ = 0;
  extension_[0] = '\0';
  if (stem.size() > kMaxPathBytes || extension.size() >= sizeof extension_) {
    stemLength_ = UINT32_MAX;
    return;
  }
  std::memcpy(stem_, stem.data(), stem.size());
  stemLength_ = static_cast<uint32_t>(stem.size());
  std::memcpy(extension_, extension.data(), extension.size());
  extension_[extension.size()] = '\0';
}

bool KeyFile::HeaderMatchesName(const KeyHeader& header) const {
  if (!named_) return true;
  if (stemLength_ == UINT32_MAX) return false;
  // A key lookup takes up to 63 owner bytes, running on past ownerName
  // within the record; so does this comparison.
  const int32_t ownerLength = header.ownerNameLength;
  if (ownerLength < 0 || ownerLength > kOwnerLookupMax) return false;
  const auto* owner = reinterpret_cast<const char*>(&header) + offsetof(KeyHeader, ownerName);
  if (names::FileNameKey({owner, static_cast<size_t>(ownerLength)}) !=
      names::FileNameKey({stem_, stemLength_})) {
    return false;
  }
  char year[16];
  std::snprintf(year, sizeof year, "%d",
                static_cast<int32_t>(static_cast<uint32_t>(header.year) - static_cast<uint32_t>(kYearBase)));
  return std::strcmp(year, extension_) == 0;
}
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
bool KeyFile::MapForReading(uint32_t, uint32_t) { return false; }
const uint8_t* KeyFile::Mapped(uint32_t, uint32_t) const { return nullptr; }

// -------------------------------------------------------------- DiskFile
int32_t DiskFile::SetPath(const char* path) {
  path_[0] = 0;
  if (path == nullptr) return kErrGeneric;
  const size_t n = std::strlen(path);
  if (n > kMaxPathBytes) return kErrGeneric;  // refused, never cut
  std::memcpy(path_, path, n + 1);
  return kOk;
}

int32_t DiskFile::SetPath(std::initializer_list<std::string_view> pieces) {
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

int32_t DiskFile::Init(Platform* services) {
  // A file still open from an earlier use would otherwise be lost.
  file_.Close();
  isOpen_ = 0;
  locked_ = false;
  services_ = services;
  return kOk;
}

int32_t KeyFile::MapError(int16_t code) {
  if (code == 0) return kOk;
  if (code == kErrKeyMissing) return kErrKeyMissing;
  return kErrGeneric;
}

int32_t DiskFile::MapError(int16_t code) { return KeyFile::MapError(code); }

int32_t DiskFile::Open(int32_t mode) {
  if (isOpen_ == 1) return MapError(0);  // stays open in the mode of the first call
  FileAccess access;
  if (!AccessOf(mode, &access) || path_[0] == 0 || !file_.Open(path_, access)) return MapError(-1);
  isOpen_ = 1;
  return MapError(0);
}

int32_t DiskFile::OpenNew() {
  if (isOpen_ == 1) return MapError(-1);  // a file already open is not a new one
  if (path_[0] == 0 || !file_.Open(path_, FileAccess::kCreateNew)) return MapError(-1);
  isOpen_ = 1;
  return MapError(0);
}

int32_t DiskFile::Size(uint32_t* length) {
  if (isOpen_ != 1 || length == nullptr) return MapError(-1);
  uint64_t end = 0;
  // A length that does not fit the 32-bit answer is refused, not wrapped.
  if (!file_.Size(&end) || end > UINT32_MAX) return MapError(-1);
  // The position goes to the end, as callers expect: they Seek before they
  // read.
  if (!file_.Seek(end)) return MapError(-1);
  *length = static_cast<uint32_t>(end);
  return MapError(0);
}

int32_t DiskFile::Seek(uint32_t offset) {
  if (isOpen_ != 1) return MapError(-1);
  return MapError(file_.Seek(offset) ? 0 : -1);
}

int32_t DiskFile::Read(void* buffer, uint32_t count) {
  if (isOpen_ != 1) return MapError(-1);
  return MapError(file_.Read(buffer, count) ? 0 : -1);
}

int32_t DiskFile::Write(const void* buffer, uint32_t count) {
  if (isOpen_ != 1) return MapError(-1);
  return MapError(file_.Write(buffer, count) ? 0 : -1);
}

int32_t DiskFile::Close() {
  if (isOpen_ != 1) return MapError(0);
  isOpen_ = 0;  // closed whatever the close gives
  locked_ = false;
  return MapError(file_.Close() ? 0 : -1);
}

int32_t DiskFile::Exists() {
  if (path_[0] == 0) return MapError(-1);
  return MapError(FileExists(path_) ? 0 : -1);
}

int32_t DiskFile::Remove() {
  if (path_[0] == 0) return MapError(0);
  SystemFile probe;
  if (!probe.Open(path_, FileAccess::kUpdate)) return MapError(0);  // nothing there to remove
  probe.Close();
  return MapError(RemoveFile(path_) ? 0 : -1);
}

int32_t DiskFile::IsOpen() { return isOpen_ == 1 ? kOk : kErrNotOpen; }

int32_t DiskFile::LockExclusive() {
  // Held until Close; waits for another holder.
  if (isOpen_ != 1) return MapError(-1);
  if (locked_) return MapError(0);
  if (!file_.LockExclusive()) return MapError(-1);
  locked_ = true;
  return MapError(0);
}

int32_t DiskFile::Sync() {
  if (isOpen_ != 1) return MapError(-1);
  return MapError(file_.Sync() ? 0 : -1);
}

bool DiskFile::MapForReading(uint32_t offset, uint32_t count) {
  return isOpen_ == 1 && file_.MapForReading(offset, count);
}

const uint8_t* DiskFile::Mapped(uint32_t offset, uint32_t n) const {
  return isOpen_ == 1 ? file_.Mapped(offset, n) : nullptr;
}

}  // namespace korv
