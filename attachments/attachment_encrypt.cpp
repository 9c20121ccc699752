// Attachment encryption: the listed files are read whole, packed into one
// archive, encrypted as one binary payload and written to the target file.
#include <cstring>
#include <memory>

#include "attachments/attachment_archive.h"
#include "attachments/attachment_crypt.h"
#include "attachments/attachment_support.h"
#include "messages/payload.h"
#include "platform/file_names.h"
#include "platform/new_object.h"
#include "platform/owned_buffer.h"
#include "platform/paths.h"
#include "platform/progress.h"
#include "platform/result_codes.h"

namespace korv {
namespace {

using attachments::ReadStep;

// A name of the list collects at most this many bytes; further bytes of a
// long name are dropped (such a name is longer than any path and refused).
constexpr size_t kListNameBytes = 1023;

// Calls visit(name) for each name of the "|"-separated list, in order, while
// it answers true. A "|" as the very last byte belongs to the last name.
template <typename Visit>
void ForEachListedName(const char* list, Visit&& visit) {
  const size_t length = std::strlen(list);
  char name[kListNameBytes + 1];
  size_t used = 0;
  for (size_t i = 0; i < length; ++i) {
    const char c = list[i];
    const bool last = i + 1 == length;
    if ((c != '|' || last) && used < kListNameBytes) name[used++] = c;
    if (c == '|' || last) {
      name[used] = 0;
      if (!visit(static_cast<const char*>(name))) return;
      used = 0;
    }
  }
}

// The entry name: the bytes after the last separator, looking from the last
// byte down to the second (a separator in the first position is not seen);
// the whole path when there is none or nothing follows it.
const char* BaseName(const char* path) {
  const size_t length = std::strlen(path);
  for (size_t i = length; i-- > 1;) {
    if (path[i] == kPathSeparator) return i + 1 < length ? path + i + 1 : path;
  }
  return path;
}

// A format-2 reader restores at most 32,000,000 bytes per entry, so a list
// holding a bigger file is packed in format 1, which every reader restores.
// Files that cannot be measured are left to the packing pass to report.
bool HoldsFileTooBigForLzo(const char* list, DiskFile* probe) {
  bool tooBig = false;
  ForEachListedName(list, [&](const char* name) {
    uint32_t length = 0;
    if (probe->SetPath(name) == 0 && probe->Open(ModeRead) == 0 && probe->Size(&length) == 0 &&
        length > kLzoWorkBytes) {
      tooBig = true;
    }
    probe->Close();
    return !tooBig;
  });
  return tooBig;
}

// Entry names, distinct within the archive: two files of one base name from
// different folders ("resultat.txt" of two patients) become "resultat.txt"
// and "resultat (2).txt", as Windows compares names, so that no receiver
// keeps one of them only. A number is never one another file of the list
// is named by.
class EntryNames {
 public:
  explicit EntryNames(const char* list) {
    ForEachListedName(list, [this](const char* name) {
      listed_.Add(BaseName(name));
      return true;
    });
  }
  std::string Take(const char* path) { return given_.Take(BaseName(path), 0, &listed_); }

 private:
  names::NameSet listed_;
  names::NameSet given_;
};

// Reads one listed file and hands it to the archive.
int32_t PackFile(const char* name, const std::string& entryName, DiskFile* reader, AttachmentArchive* archive,
                 Platform* services, int32_t progress) {
  PrintProgress(progress == kProgressOn, "source filename = %s\n", name);
  // A path longer than the file object's path field is refused, never cut.
  if (reader->SetPath(name) != 0) return kErrKeyMissing;
  OwnedBuffer<> buffer(services, Bytes::kSecret);  // the file's content, until the archive takes it
  uint32_t length = 0;
  // "r+b": the sources are opened for reading and writing, but not changed.
  // An empty file is an entry of no bytes.
  const ReadStep step = attachments::OpenAndReadWhole(
      reader, ModeUpdate, attachments::EmptyFile::kEmpty, buffer, &length,
      [&](uint32_t n) { PrintProgress(progress == kProgressOn, "length = %i\n", int(n)); }, [] {}, services);
  int32_t result = kOk;
  switch (step) {
    case ReadStep::kOpen: result = kErrKeyMissing; break;
    case ReadStep::kSize:
    case ReadStep::kRead: result = kErrShortRead; break;
    case ReadStep::kAllocate: result = kErrNoMemory; break;
    case ReadStep::kDone: break;
  }
  if (result == kOk) {
    ArchiveEntryInfo info;
    info.fileType = kUnknownFourCharCode;
    info.fileCreator = kUnknownFourCharCode;
    info.storedLength = length;
    result = archive->AddFile(info, buffer.get(), length, entryName.c_str());
    if (result == kOk) buffer.release();  // the archive owns it now
  }
  reader->Close();
  return result;
}

}  // namespace

int32_t EncryptAttachments(Platform* services, const char* filesToCrypt, const char* targetfilename,
                           const char* username, const char* keypath, const char* fieldto, int32_t format,
                           int32_t progress) {
  std::unique_ptr<DiskFile> reader = NewObject<DiskFile>();
  if (!reader) return kErrNoMemory;
  reader->Init(services);
  std::unique_ptr<AttachmentArchive> archive = NewObject<AttachmentArchive>();
  if (!archive) return kErrNoMemory;

  // Format 2 is kept unless a file is too big for what its readers restore.
  const int32_t packFormat =
      format == kArchiveFormatLzo && HoldsFileTooBigForLzo(filesToCrypt, reader.get()) ? 1 : format;
  archive->Init(services, packFormat);
  archive->SetFieldTo(fieldto);
  archive->SetUserName(username);
  PrintProgress(progress == kProgressOn, "userKey = %s\n", username);

  int32_t result = kOk;
  EntryNames entryNames(filesToCrypt);
  ForEachListedName(filesToCrypt, [&](const char* name) {
    result = PackFile(name, entryNames.Take(name), reader.get(), archive.get(), services, progress);
    return result == kOk;
  });
  if (result != kOk) return result;

  OwnedBuffer<> plain(services, Bytes::kSecret);  // the archive image
  result = archive->Serialize(plain.out(), plain.outLength());
  if (result != kOk) return result;
  // The archive image holds every entry: the entries go before the payload
  // encryption needs room for its layers.
  archive->FreeEntries();

  OwnedBuffer<> encrypted(services, Bytes::kPublic);  // not secret, not wiped
  result = EncryptPayload(services, plain.get(), plain.length(), encrypted.out(), encrypted.outLength(), username,
                          keypath, 0);
  if (result != kOk) return result;
  plain.reset();

  std::unique_ptr<DiskFile> writer = NewObject<DiskFile>();
  if (!writer) return kErrNoMemory;
  writer->Init(services);
  if (writer->SetPath(targetfilename) != 0 || writer->Open(ModeCreate) != 0) return kErrCreateFile;
  // A failed close is a failed flush: the file is incomplete.
  if (writer->Write(encrypted.get(), encrypted.length()) != 0 || writer->Close() != 0) return kErrShortWrite;

  PrintProgress(progress == kProgressOn, "Cryptage OK, fichier resultat : %s, length=%d\n", targetfilename,
                int(encrypted.length()));
  PrintProgress(progress == kProgressOn, packFormat == kArchiveFormatLzo ? "Compression LZO\n" : "Sans Compression \n");
  return kOk;
}

}  // namespace korv
