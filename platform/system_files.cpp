#include "platform/system_files.h"

#include <algorithm>
#include <string_view>

#include "platform/fault_injection.h"
#include "platform/file_names.h"
#include "platform/system_calls.h"

namespace korv {

using fault::ShouldFail;
using fault::Site;

SystemFile& SystemFile::operator=(SystemFile&& other) noexcept {
  if (this != &other) {
    Close();
    native_ = other.native_;
    position_ = other.position_;
    view_ = other.view_;
    other.native_ = kNoFile;
    other.view_ = FileView{};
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

bool SystemFile::MapForReading(uint64_t at, size_t count) {
  if (view_.bytes != nullptr) sys::UnmapNative(&view_);
  view_ = FileView{};
  if (!IsOpen() || count == 0) return false;
  FileView view;
  if (!sys::MapNative(native_, at, count, &view)) return false;
  view_ = view;
  return true;
}

bool SystemFile::Close() {
  if (view_.bytes != nullptr) sys::UnmapNative(&view_);
  view_ = FileView{};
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

// ------------------------------------------------------------- outputs

std::string FolderOfPath(const char* path) {
  const std::string_view p(path != nullptr ? path : "");
#ifdef _WIN32
  const size_t cut = p.find_last_of("/\\:");
#else
  const size_t cut = p.find_last_of('/');
#endif
  return cut == std::string_view::npos ? std::string() : std::string(p.substr(0, cut + 1));
}

namespace {

// A temporary's name: the prefix, 16 hexadecimal digits from the system's
// random source, the suffix.
bool TemporaryName(std::string* name) {
  unsigned char random[names::kTemporaryDigits / 2];
  if (!sys::RandomBytesNative(random, sizeof random)) return false;
  static const char kDigits[] = "0123456789abcdef";
  *name = std::string(names::kTemporaryPrefix);
  for (const unsigned char byte : random) {
    *name += kDigits[byte >> 4];
    *name += kDigits[byte & 15];
  }
  *name += names::kTemporarySuffix;
  return true;
}

// Names tried for one temporary: a name taken already (which random names
// practically never are) gives the next one.
constexpr int kTemporaryAttempts = 16;

// The host's bytes of a path's folder: all of it when the path's host part
// covers the folder (the common case: the host's folder, then a name).
size_t FolderHostBytes(const std::string& folder, size_t pathHostBytes) {
  return pathHostBytes >= folder.size() ? SystemPath::kAllHost : pathHostBytes;
}

}  // namespace

OutputSet::~OutputSet() {
  if (open_) Drop();
  for (Staged& staged : staged_) RemoveStaged(staged);
  for (Folder& folder : folders_) {
    if (folder.native != -1) sys::CloseFolderNative(folder.native);  // the lock goes with it
  }
}

void OutputSet::RemoveStaged(Staged& staged) {
  if (staged.temporary.empty()) return;
  staged.held.Close();
  RemoveFile(SystemPath(staged.temporary.c_str(), staged.temporaryHost));
  staged.temporary.clear();
}

void OutputSet::LockAndSweep(Folder& folder) {
  if (folder.locked) return;
  folder.locked = !ShouldFail(Site::kFileLock) && sys::LockFolderNative(folder.native);
  if (!folder.locked) return;  // no lock, no sweep: another call may be writing here
  std::vector<std::string> left;
  const SystemPath where(folder.spellings[0].c_str(), folder.hostBytes);
  if (ShouldFail(Site::kFileLookUp) || !sys::ListTemporariesNative(where, &left)) return;
  for (const std::string& name : left) {
    if (ShouldFail(Site::kFileRemove)) continue;
    const std::string path = folder.spellings[0] + name;  // the name is ASCII: any part of the path
    sys::RemoveLeftTemporaryNative(SystemPath(path.c_str(), folder.hostBytes));
  }
}

bool OutputSet::ClaimFolder(const std::string& path, size_t hostBytes, size_t* index) {
  for (size_t i = 0; i < folders_.size(); ++i) {
    for (const std::string& spelling : folders_[i].spellings) {
      if (spelling == path) {
        *index = i;
        return true;
      }
    }
  }
  Folder folder;
  folder.spellings.push_back(path);
  folder.hostBytes = hostBytes;
  if (ShouldFail(Site::kFileOpen) || !sys::OpenFolderNative(SystemPath(path.c_str(), hostBytes), &folder.native,
                                                            &folder.key)) {
    return false;
  }
  // Another spelling of a folder claimed already: one lock, one flush.
  for (size_t i = 0; i < folders_.size(); ++i) {
    if (folders_[i].key == folder.key) {
      sys::CloseFolderNative(folder.native);
      folders_[i].spellings.push_back(path);
      *index = i;
      return true;
    }
  }
  folders_.push_back(std::move(folder));
  *index = folders_.size() - 1;
  return true;
}

bool OutputSet::Claim(std::initializer_list<SystemPath> paths) {
  std::vector<size_t> fresh;
  bool all = true;
  for (const SystemPath path : paths) {
    if (path.text() == nullptr) continue;
    const std::string folder = FolderOfPath(path.text());
    const size_t before = folders_.size();
    size_t index = 0;
    if (!ClaimFolder(folder, FolderHostBytes(folder, path.hostBytes()), &index)) {
      all = false;  // its files fail at their Begin
      continue;
    }
    if (folders_.size() > before && index == folders_.size() - 1) fresh.push_back(index);
  }
  std::sort(fresh.begin(), fresh.end(), [this](size_t a, size_t b) { return folders_[a].key < folders_[b].key; });
  for (const size_t i : fresh) LockAndSweep(folders_[i]);
  return all;
}

bool OutputSet::Begin(SystemPath named, AtLink atLink) {
  if (open_) Drop();
  if (named.text() == nullptr) return false;
  std::string resolved;
  if (sys::kLinksLeadToFiles && atLink == AtLink::kFollowLink && WhatNameHolds(named) == NameHolds::kLink) {
    // A link that leads nowhere is refused.
    if (ShouldFail(Site::kFileLookUp) || !sys::LinkTargetNative(named, &resolved)) return false;
  }
  const SystemPath path = resolved.empty() ? named : SystemPath(resolved.c_str());
  const std::string folderPath = FolderOfPath(path.text());
  const size_t folderHost = FolderHostBytes(folderPath, path.hostBytes());
  size_t folder = 0;
  const size_t before = folders_.size();
  if (!ClaimFolder(folderPath, folderHost, &folder)) return false;
  if (folders_.size() > before && folder == folders_.size() - 1) LockAndSweep(folders_[folder]);
  // A folder, a FIFO or a device under the name is never replaced: no
  // file is begun for it.
  if (ShouldFail(Site::kFileLookUp) || WhatNameHolds(path) == NameHolds::kOther) return false;
  // A later file for the same name replaces an earlier one of the set.
  for (Staged& staged : staged_) {
    if (staged.final == path.text()) RemoveStaged(staged);
  }
  Staged staged;
  staged.final = path.text();
  staged.finalHost = path.hostBytes();
  staged.folder = folder;
  staged.temporaryHost = folderHost;  // the folder's parts, then an ASCII name
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    std::string name;
    if (!TemporaryName(&name)) return false;
    const std::string temporary = folderPath + name;
    if (current_.Open(SystemPath(temporary.c_str(), folderHost), FileAccess::kCreateNew)) {
      staged.temporary = temporary;
      break;
    }
    // Nothing under the name, yet no file made: none can be made there.
    if (WhatNameHolds(SystemPath(temporary.c_str(), folderHost)) == NameHolds::kNothing) return false;
  }
  if (staged.temporary.empty()) return false;
  sys::FileIdentity identity;
  if (!sys::IdentityNative(current_.native_, &identity)) {
    current_.Close();
    RemoveFile(SystemPath(staged.temporary.c_str(), staged.temporaryHost));
    return false;
  }
  staged.device = identity.device;
  staged.node = identity.node;
  staged_.push_back(std::move(staged));
  open_ = true;
  return true;
}

bool OutputSet::Finish() {
  if (!open_) return false;
  open_ = false;
  Staged& staged = staged_.back();
  bool ok = true;
  if (sys::kTemporariesStayOpen) {
    staged.held = std::move(current_);
  } else {
    ok = current_.Close();  // a failed close can be a lost write
  }
  if (!ok) {
    RemoveStaged(staged);
    return false;
  }
  staged.finished = true;
  return true;
}

void OutputSet::Drop() {
  if (!open_) return;
  open_ = false;
  current_.Close();
  RemoveStaged(staged_.back());
}

bool OutputSet::Commit(Placing how) {
  if (open_) Drop();
  placed_ = 0;
  failure_ = Failure::kNone;
  bool ok = true;
  // A file that cannot go on: false when the commit ends here (nothing is
  // renamed), true when the others go on without it.
  auto refuse = [&](Staged& staged, Failure why) {
    if (failure_ == Failure::kNone) failure_ = why;
    ok = false;
    if (how == Placing::kAsOne) return false;
    RemoveStaged(staged);
    return true;
  };
  // Every file flushed first, once all are written: the file system then
  // writes them out together, where a flush after each file would wait for
  // the device file by file. Each is flushed through a descriptor checked
  // to be the file this set created: a name swapped under it fails.
  for (Staged& staged : staged_) {
    if (staged.temporary.empty()) continue;
    bool flushed = staged.finished;
    if (flushed && sys::kTemporariesStayOpen) {
      flushed = staged.held.Sync();  // held open, its deletion not shared: still ours
    } else if (flushed) {
      SystemFile again;
      sys::FileIdentity now;
      flushed = again.Open(SystemPath(staged.temporary.c_str(), staged.temporaryHost), FileAccess::kRead) &&
                sys::IdentityNative(again.native_, &now) &&
                now.device == staged.device && now.node == staged.node && again.Sync();
    }
    if (!flushed && !refuse(staged, Failure::kNotFlushed)) return false;
  }
  // Every name checked before the first rename: a name that holds a
  // folder, a FIFO or a device is never replaced.
  for (Staged& staged : staged_) {
    if (staged.temporary.empty()) continue;
    if (!ShouldFail(Site::kFileLookUp) &&
        WhatNameHolds(SystemPath(staged.final.c_str(), staged.finalHost)) != NameHolds::kOther) {
      continue;
    }
    if (!refuse(staged, Failure::kNotPlaced)) return false;
  }
  std::vector<bool> touched(folders_.size(), false);
  for (Staged& staged : staged_) {
    if (staged.temporary.empty()) continue;
    // Windows: the rename needs the file closed; a failed close can be a
    // lost write.
    if (!staged.held.Close()) {
      if (!refuse(staged, Failure::kNotFlushed)) break;
      continue;
    }
    if (ShouldFail(Site::kFileRename) ||
        !sys::PlaceNative(SystemPath(staged.temporary.c_str(), staged.temporaryHost),
                          SystemPath(staged.final.c_str(), staged.finalHost))) {
      if (!refuse(staged, Failure::kNotPlaced)) break;  // the rest is removed with the set
      continue;
    }
    staged.temporary.clear();
    touched[staged.folder] = true;
    ++placed_;
  }
  // The new names are made durable even when a later rename failed.
  for (size_t i = 0; i < folders_.size(); ++i) {
    if (!touched[i]) continue;
    if (ShouldFail(Site::kFileSync) || !sys::SyncFolderNative(folders_[i].native)) {
      ok = false;
      if (failure_ == Failure::kNone) failure_ = Failure::kNotFlushed;
    }
  }
  return ok;
}

}  // namespace korv
