#include "attachments/extraction.h"

#include <string_view>
#include <utility>

#include "attachments/attachment_crypt.h"
#include "platform/file_names.h"
#include "platform/paths.h"
#include "platform/progress.h"
#include "platform/result_codes.h"
#include "platform/system_files.h"

namespace korv::attachments {

Extraction::Extraction(const char* pathDestFiles, Platform*, int32_t progress)
    : destination_(pathDestFiles != nullptr ? pathDestFiles : ""), progress_(progress) {}

Extraction::~Extraction() = default;  // temporaries not placed go with the output set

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

  const std::string entry = destination_ + name;  // no separator is inserted
  PrintProgress(progress, "filename[%d] : %s\n", index, entry.c_str());
  // The final path must fit the path field too: refused, never cut.
  if (entry.size() > kMaxPathBytes) return kErrCreateFile;

  // The destination is the host's, in its code page; the entry's name after
  // it is UTF-8.
  if (!outputs_.Begin(SystemPath(entry.c_str(), destination_.size()))) return kErrCreateFile;
  // An entry without data is written as an empty file; later entries follow.
  if ((length != 0 && !outputs_.File().Write(data, length)) || !outputs_.Finish()) return kErrShortWrite;
  PrintProgress(progress, "write ok\n");
  return kOk;
}

int32_t Extraction::Commit() {
  if (outputs_.Commit()) return kOk;
  return outputs_.LastFailure() == OutputSet::Failure::kNotFlushed ? kErrShortWrite : kErrCreateFile;
}

}  // namespace korv::attachments
