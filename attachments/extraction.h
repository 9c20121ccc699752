// The files of one attachment extraction. Each entry is written whole under
// a temporary name inside the destination, "~korv-<n>.tmp", created
// exclusively (a name that exists, a link included, is never opened: the
// next number is taken). When every entry of the archive is whole, Commit
// gives each file its entry's name, in archive order, replacing a file of
// that name from before. An extraction that does not commit removes every
// file it made, so a refused archive leaves nothing behind: no temporary
// file and no entry.
//
// Entry names are the sender's, read into characters, reduced to a file
// name inside the destination (or "entry_<index>"), shortened in their
// stem to 60 characters so
// that the extension survives, and distinct within the extraction, as
// Windows compares names: a name given to an earlier entry, or used as a
// temporary name, makes the next one "name (2).ext". No entry overwrites
// another of the same archive.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_names.h"
#include "platform/platform.h"
#include "platform/system_files.h"

namespace korv {
class DiskFile;
}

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
  // Results: 0, -7, -13 (no temporary file can be created, or the path is
  // longer than 255 bytes), -24 (it cannot be written completely).
  int32_t Add(int32_t index, const char* storedName, uint32_t nameLength, const uint8_t* data, uint32_t length);
  // Results: 0; -13 when a file cannot be given its name (every file of the
  // extraction is then removed).
  int32_t Commit();

 private:
  struct File {
    std::string temporary;  // full paths
    std::string final;
    bool named = false;     // renamed to `final`
  };
  // Creates a new temporary file in `file` (its path in *path); -13 when
  // none can be created.
  int32_t CreateTemporary(DiskFile* file, std::string* path);
  void RemoveAll();
  SystemPath PathOf(const std::string& path) const;

  std::string destination_;
  Platform* services_;
  int32_t progress_;
  std::vector<File> files_;
  names::NameSet given_;  // entry names and temporary names, as bare names
  uint32_t nextNumber_ = 0;
  bool committed_ = false;
};

}  // namespace korv::attachments
