#include "attachments/extraction.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "attachments/attachment_crypt.h"
#include "keys/key_file.h"
#include "platform/file_names.h"
#include "platform/new_object.h"
#include "platform/progress.h"
#include "platform/result_codes.h"
#include "platform/system_files.h"

namespace korv::attachments {
namespace {

constexpr char kTemporaryPrefix[] = "~korv-";
constexpr char kTemporarySuffix[] = ".tmp";
// Temporary names tried for one entry before the extraction gives up: each
// one skipped is a file of that name already in the destination.
constexpr uint32_t kTemporaryAttempts = 10000;

}  // namespace

Extraction::Extraction(const char* pathDestFiles, Platform* services, int32_t progress)
    : destination_(pathDestFiles != nullptr ? pathDestFiles : ""), services_(services), progress_(progress) {}

Extraction::~Extraction() {
  if (!committed_) RemoveAll();
}

// The destination is the host's, in its code page; the entry names after it
// are UTF-8 (temporary names are ASCII, the same in both).
SystemPath Extraction::PathOf(const std::string& path) const { return SystemPath(path.c_str(), destination_.size()); }

void Extraction::RemoveAll() {
  for (const File& file : files_) RemoveFile(PathOf(file.named ? file.final : file.temporary));
  files_.clear();
}

int32_t Extraction::CreateTemporary(DiskFile* file, std::string* path) {
  for (uint32_t attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    const std::string name = kTemporaryPrefix + std::to_string(nextNumber_++) + kTemporarySuffix;
    if (given_.Contains(name)) continue;  // an entry's name: its file must not be renamed over
    *path = destination_ + name;
    // A path longer than the path field is refused, never cut.
    if (file->SetPath(path->c_str()) != 0) return kErrCreateFile;
    if (file->OpenNew() == 0) {
      given_.Add(name);
      return kOk;
    }
    // Taken already (a file, a link, a FIFO or anything else under the
    // name): the next number. Nothing there: no file can be made in the
    // folder.
    if (WhatNameHolds(PathOf(*path)) == NameHolds::kNothing) return kErrCreateFile;
  }
  return kErrCreateFile;
}

int32_t Extraction::Add(int32_t index, const char* storedName, uint32_t nameLength, const uint8_t* data,
                        uint32_t length) {
  const bool progress = progress_ == kProgressOn;
  const std::string_view stored(storedName != nullptr ? storedName : "", storedName != nullptr ? nameLength : 0);
  // The name as its text shows it: up to a NUL byte.
  const std::string_view text = stored.substr(0, stored.find('\0'));
  PrintProgress(progress, "filename[%d] len: %d\n", index, int(text.size()));
  if (text.size() > kMaxExtractedNameBytes) {
    PrintProgress(progress, "filename[%d] len limit : %d\n", index, int(kMaxExtractedNameBytes));
  }
  PrintProgress(progress, "filename[%d] : %s\n", index, names::ShortenInStem(text, kMaxExtractedNameBytes).c_str());
  // A stored name with a NUL byte is not what its text shows. Unsafe names
  // are written under their index instead, so they cannot escape or clobber
  // anything outside the folder. The name is judged in its characters, as
  // the sending workstation wrote them (Windows-1252, or UTF-8 from a
  // system whose names are UTF-8), and again once shortened: a cut can
  // leave a name Windows trims or a device.
  std::string name = "entry_" + std::to_string(index);
  if (text.size() == stored.size()) {
    const names::ReducedName reduced =
        names::ReduceOutsideName(names::NameCharacters(text, {}), names::kArchiveEntryNames);
    if (reduced.fate == names::NameFate::kKept) {
      names::ReducedName shortened = names::ReduceOutsideName(
          names::ShortenInStem(reduced.name, kMaxExtractedNameBytes), names::kArchiveEntryNames);
      if (shortened.fate == names::NameFate::kKept) name = std::move(shortened.name);
    }
  }
  name = given_.Take(name, kMaxExtractedNameBytes);

  File entry;
  entry.final = destination_ + name;  // no separator is inserted
  PrintProgress(progress, "filename[%d] : %s\n", index, entry.final.c_str());
  // The final path must fit the path field too: refused, never cut.
  if (entry.final.size() > DiskFile::kPathCapacity - 1) return kErrCreateFile;

  std::unique_ptr<DiskFile> file = NewObject<DiskFile>();
  if (!file) return kErrNoMemory;
  file->Init(services_);
  int32_t result = CreateTemporary(file.get(), &entry.temporary);
  if (result != kOk) return result;
  files_.push_back(entry);  // removed again unless the extraction commits
  // An entry without data is written as an empty file; later entries follow.
  if (length != 0 && file->Write(data, length) != 0) result = kErrShortWrite;
  if (file->Close() != 0 && result == kOk) result = kErrShortWrite;  // a failed flush loses bytes
  file->Term();
  if (result == kOk) PrintProgress(progress, "write ok\n");
  return result;
}

int32_t Extraction::Commit() {
  for (File& file : files_) {
    if (!RenameFile(PathOf(file.temporary), PathOf(file.final))) {
      RemoveAll();
      return kErrCreateFile;
    }
    file.named = true;
  }
  committed_ = true;
  return kOk;
}

}  // namespace korv::attachments
