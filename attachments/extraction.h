// The files of one attachment extraction, put into place as one commit
// (platform/system_files.h, OutputSet): each entry is written whole under
// a temporary beside its name; when every entry of the archive is whole,
// Commit flushes them all, checks every final name, then gives each file
// its entry's name, in archive order, replacing a file of that name from
// before, then flushes the folder. An extraction that fails before the
// renames leaves the destination as it was: no temporary file, no entry,
// every file of the practice untouched. One that fails during the renames
// leaves each name with its old file or its new one.
//
// Entry names are the sender's, read into characters, reduced to a file
// name inside the destination (or "entry_<index>"), shortened in their
// stem to 60 characters so
// that the extension survives, and distinct within the extraction, as
// Windows compares names: a name given to an earlier entry makes the next
// one "name (2).ext". No entry overwrites another of the same archive.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_names.h"
#include "platform/platform.h"
#include "platform/system_files.h"

namespace korv::attachments {

class Extraction {
 public:
  // pathDestFiles is the destination folder with its separator; names are
  // appended to it directly.
  Extraction(const char* pathDestFiles, Platform* services, int32_t progress);
  ~Extraction();
  Extraction(const Extraction&) = delete;
  Extraction& operator=(const Extraction&) = delete;

  // Entry `index`: its name as stored (nameLength bytes, possibly holding a
  // NUL) and its bytes (null for none). Prints the entry's progress lines.
  // Results: 0, -13 (no temporary file can be created, or the path is
  // longer than 255 bytes), -24 (it cannot be written completely).
  int32_t Add(int32_t index, const char* storedName, uint32_t nameLength, const uint8_t* data, uint32_t length);
  // Results: 0; -24 when a file or the folder cannot be flushed to the
  // device; -13 when a file cannot be given its name (a folder, a FIFO or a
  // device stands there, or a rename fails).
  int32_t Commit();

 private:
  std::string destination_;
  int32_t progress_;
  OutputSet outputs_;
  names::NameSet given_;  // entry names, as bare names
};

}  // namespace korv::attachments
