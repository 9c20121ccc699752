// Attachment decryption: the encrypted file is read whole, both layers come
// off where it lies, and the archive inside is walked one entry at a time, each entry
// restored and written before the next (memory bounded by the largest
// entry, not by the archive), under temporary names that become the
// entries' names once every entry is whole.
#include "attachments/attachment_archive.h"
#include "attachments/attachment_crypt.h"
#include "attachments/attachment_support.h"
#include "attachments/extraction.h"
#include "platform/owned_buffer.h"
#include "platform/progress.h"
#include "platform/result_codes.h"

namespace korv {
namespace {

// The entries of an archive image, one at a time: the cursor restores an
// entry, the extraction writes it under its temporary name, and the next
// entry may reuse the memory.
int32_t ExtractImage(const uint8_t* image, uint32_t length, const char* pathDestFiles, Platform* services,
                     int32_t progress) {
  ArchiveCursor cursor(services);
  int32_t result = cursor.Open(image, length);
  if (result != kOk) return result;
  PrintProgress(progress == kProgressOn, "LoadStruct OK\n");
  PrintProgress(progress == kProgressOn, "nb file(s) ds .kvz : %d\n", int(cursor.Declared()));
  if (cursor.Declared() == 0) return kErrNoEntries;
  attachments::Extraction extraction(pathDestFiles, services, progress);
  while (cursor.Read() < cursor.Declared()) {
    const int32_t index = int32_t(cursor.Read());
    ArchiveEntryView entry;
    result = cursor.Next(&entry);
    if (result != kOk) return result;  // nothing is written: the extraction removes its files
    result = extraction.Add(index, entry.name, entry.nameLength, entry.data, entry.length);
    if (result != kOk) return result;
  }
  return extraction.Commit();
}

}  // namespace

int32_t KORExtractFiles(AttachmentArchive* archive, const char* pathDestFiles, Platform* services,
                        int32_t progress) {
  PrintProgress(progress == kProgressOn, "nb file(s) ds .kvz : %d\n", archive->GetCount());
  if (archive->GetCount() <= 0) return kErrNoEntries;  // an archive without entries reports -73
  attachments::Extraction extraction(pathDestFiles, services, progress);
  for (int32_t i = 0; i < archive->GetCount(); ++i) {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    int32_t result = archive->GetFile(i, &data, &length);
    if (result == kOk) result = extraction.Add(i, archive->GetName(i), archive->GetNameLength(i), data, length);
    if (result != kOk) return result;
  }
  return extraction.Commit();
}

int32_t DecryptAttachments(Platform* services, const char* sourceFile, const char* pathDestFiles,
                           const char* path, int32_t progress) {
  PrintProgress(progress == kProgressOn, "KORDecrypterPJ\n");
  OwnedBuffer<> block(services, Bytes::kSecret);  // the file, then the archive image behind the headers
  // "r+b": the source is opened for reading and writing, but not changed.
  int32_t result = attachments::ReadAndDecryptSource(
      sourceFile, {ModeUpdate, /*reportOpenFailure=*/true, kErrAttachmentTooBig}, path, progress, services, block);
  if (result != kOk) return result;
  result = ExtractImage(attachments::PlainOf(block), attachments::PlainLength(block), pathDestFiles, services,
                        progress);
  if (result == kOk) PrintProgress(progress == kProgressOn, "KORExtractFiles OK\n");
  return result;
}

}  // namespace korv
