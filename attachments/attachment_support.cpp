/*
 * Reads an encrypted attachment whole into memory and decrypts it in that same buffer, and writes
 * a finished attachment to disk through an output set. Both halves turn the failing step into a
 * result code for the calling operation. Translation runs them in turn: it decrypts with the
 * first, encrypts again in place, then hands the bytes to the second.
 */
#include "attachments/attachment_support.h"

#include <cstring>

#include "attachments/attachment_crypt.h"
#include "messages/payload.h"
#include "platform/new_object.h"
#include "platform/paths.h"
#include "platform/progress.h"
#include "platform/result_codes.h"
#include "platform/system_files.h"

namespace korv::attachments {

int32_t ReadAndDecryptSource(const char* sourceFile, const SourceRead& how, const char* path, int32_t progress,
                             Platform* services, OwnedBuffer<>& block) {
  std::unique_ptr<DiskFile> file = NewObject<DiskFile>();
  if (!file) return kErrNoMemory;
  file->Init(services);
  // A refused path is only noted here, so the source line still prints and the failure shares the
  // kOpen answer below.
  const bool named = file->SetPath(sourceFile) == 0;
  PrintProgress(progress == kProgressOn, "Source file : %s\n", sourceFile);

  OwnedBuffer<> buffer(services, Bytes::kPublic);  // the encrypted file: not secret, not wiped
  uint32_t length = 0;
  const ReadStep step =
      named ? OpenAndReadWhole(
                  file.get(), how.mode, EmptyFile::kRefused, buffer, &length,
                  [&](uint32_t n) {
                    PrintProgress(progress == kProgressOn, "Source file len : %d\n", int(n));
                  },
                  [&] { PrintProgress(progress == kProgressOn, "Lecture OK\n"); }, services)
            : ReadStep::kOpen;
  switch (step) {
    case ReadStep::kOpen:
      if (how.reportOpenFailure) PrintProgress(progress == kProgressOn, "Err opendf");
      return kErrKeyMissing;
    case ReadStep::kSize:
    case ReadStep::kRead: return kErrShortRead;
    // An empty file lands here too, because of kRefused.
    case ReadStep::kAllocate: return kErrNoMemory;
    case ReadStep::kDone: break;
  }
  file->Close();
  // Tested after the read, so a huge file that cannot be allocated answers kErrNoMemory instead.
  // The limit itself is refused: 199,999,999 bytes pass, 200,000,000 do not.
  if (length >= kMaxEncryptedAttachmentBytes) return how.tooLongCode;

  // Secret from here on: the layers come off where the bytes lie.
  block.reset(buffer.release(), length);
  const int32_t result = DecryptPayloadInPlace(services, block.get(), length, path, 0);
  if (result != kOk) {
    PrintProgress(progress == kProgressOn, "Err decrypterbinaireMem2 : %d\n", int(result));
    return result;
  }
  PrintProgress(progress == kProgressOn, "Decryptage OK\n");
  return kOk;
}

int32_t PutAttachmentFile(const char* path, const uint8_t* data, uint32_t length) {
  // A path longer than the path field is refused, never cut.
  if (path == nullptr || std::strlen(path) > kMaxPathBytes) return kErrCreateFile;
  OutputSet output;
  if (!output.Begin(path, OutputSet::AtLink::kFollowLink)) return kErrCreateFile;
  // With length 0 the write is skipped, so data may be null and an empty file results.
  if ((length != 0 && !output.File().Write(data, length)) || !output.Finish()) return kErrShortWrite;
  if (output.Commit()) return kOk;
  return output.LastFailure() == OutputSet::Failure::kNotFlushed ? kErrShortWrite : kErrCreateFile;
}

}  // namespace korv::attachments
