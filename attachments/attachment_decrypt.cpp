// Attachment decryption: the encrypted file is read whole, both layers come
// off, the archive inside is loaded and every entry is written as a file
// into the destination folder.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "attachments/attachment_archive.h"
#include "attachments/attachment_crypt.h"
#include "attachments/attachment_support.h"
#include "messages/payload.h"
#include "platform/file_names.h"
#include "platform/new_object.h"
#include "platform/owned_buffer.h"
#include "platform/progress.h"
#include "platform/result_codes.h"

namespace korv {
namespace {


// Writes one entry. The name comes from the sender: whatever it says, the
// file lands directly inside the destination folder.
int32_t ExtractEntry(AttachmentArchive* archive, int32_t i, const char* pathDestFiles, Platform* services,
                     int32_t progress) {
  const char* stored = archive->GetName(i);
  const size_t fullLength = std::strlen(stored);
  PrintProgress(progress == kProgressOn, "filename[%d] len: %d\n", i, int(fullLength));
  std::string name(stored, fullLength);
  if (name.size() > kMaxExtractedNameBytes) {
    name.resize(kMaxExtractedNameBytes);
    PrintProgress(progress == kProgressOn, "filename[%d] len limit : %d\n", i, int(kMaxExtractedNameBytes));
  }
  PrintProgress(progress == kProgressOn, "filename[%d] : %s\n", i, name.c_str());
  // A stored name with a NUL byte is not what its text shows. Unsafe names
  // are written under their index instead, so they cannot escape or clobber
  // anything outside the folder.
  names::ReducedName reduced = names::ReduceOutsideName(name, names::kArchiveEntryNames);
  if (archive->GetNameLength(i) != fullLength || reduced.fate != names::NameFate::kKept) {
    name = "entry_" + std::to_string(i);
  } else {
    name = std::move(reduced.name);
  }

  std::unique_ptr<DiskFile> file = NewObject<DiskFile>();
  if (!file) return kErrNoMemory;
  file->Init(services);
  const std::string fullPath = std::string(pathDestFiles) + name;  // no separator is inserted
  PrintProgress(progress == kProgressOn, "filename[%d] : %s\n", i, fullPath.c_str());
  // A path longer than the path field is refused, never cut: the cut path
  // would name another file.
  const bool named = file->SetPath(fullPath.c_str()) == 0;

  uint8_t* data = nullptr;
  uint32_t length = 0;
  const int32_t found = archive->GetFile(i, &data, &length);
  if (found != kOk) return found;
  if (!named || file->Open(ModeCreate) != 0) return kErrCreateFile;
  // An entry without data is written as an empty file; later entries follow.
  if (length != 0 && file->Write(data, length) != 0) return kErrShortWrite;
  if (file->Close() != 0) return kErrShortWrite;  // a failed flush loses bytes
  PrintProgress(progress == kProgressOn, "write ok\n");
  return kOk;
}

}  // namespace

int32_t KORExtractFiles(AttachmentArchive* archive, const char* pathDestFiles, Platform* services,
                        int32_t progress) {
  int32_t result = kErrNoEntries;  // an archive without entries reports -73
  PrintProgress(progress == kProgressOn, "nb file(s) ds .kvz : %d\n", archive->GetCount());
  for (int32_t i = 0; i < archive->GetCount(); ++i) {
    result = ExtractEntry(archive, i, pathDestFiles, services, progress);
    if (result != kOk) break;
  }
  return result;
}

int32_t DecryptAttachments(Platform* services, const char* sourceFile, const char* pathDestFiles,
                           const char* path, int32_t progress) {
  PrintProgress(progress == kProgressOn, "KORDecrypterPJ\n");
  OwnedBuffer<> plain(services, Bytes::kSecret);  // the archive image
  // "r+b": the source is opened for reading and writing, but not changed.
  int32_t result = attachments::ReadAndDecryptSource(
      sourceFile, {ModeUpdate, /*reportOpenFailure=*/true, kErrAttachmentTooBig}, path, progress, services, plain);
  if (result != kOk) return result;

  std::unique_ptr<AttachmentArchive> archive = NewObject<AttachmentArchive>();
  if (!archive) return kErrNoMemory;
  archive->InitServices(services);
  result = archive->LoadStruct(plain.get(), plain.length());
  plain.reset();  // the archive holds its own copies
  if (result == kOk) {
    PrintProgress(progress == kProgressOn, "LoadStruct OK\n");
    result = KORExtractFiles(archive.get(), pathDestFiles, services, progress);
    if (result == kOk) PrintProgress(progress == kProgressOn, "KORExtractFiles OK\n");
  }
  return result;  // the archive's entries go with it
}

}  // namespace korv
