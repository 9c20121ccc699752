// Attachment translation: the encrypted file is decrypted and the same
// content encrypted again for another user; the archive is not opened.
#include "attachments/attachment_crypt.h"
#include "attachments/attachment_support.h"
#include "messages/payload.h"
#include "platform/progress.h"
#include "platform/result_codes.h"

namespace korv {

using attachments::Create;
using attachments::FileHolder;

int32_t TranslateAttachments(Platform* services, const char* sourceFile, const char* pathDestFile,
                             const char* path, const char* username, int32_t progress) {
  PlatformBuffer<uint8_t> plain(services);
  uint32_t plainLength = 0;
  // This operation has always answered -7 for a file that is too long.
  int32_t result = attachments::ReadAndDecryptSource(
      sourceFile, {ModeRead, /*reportOpenFailure=*/false, kErrNoMemory}, path, progress, services, plain,
      &plainLength);
  if (result != kOk) return result;

  PlatformBuffer<uint8_t> encrypted(services);
  uint32_t encryptedLength = 0;
  result = EncryptPayload(services, plain.get(), plainLength, encrypted.out(), &encryptedLength, username, path, 0);
  if (result != kOk) return result;
  plain.reset();

  FileHolder target(Create<DiskKeyFile>().release());
  if (!target) return kErrNoMemory;
  target->Init(services);
  // A path longer than the path field is refused, never cut.
  if (target->SetPath(pathDestFile) != 0 || target->Open(ModeCreate) != 0) return kErrCreateFile;
  if (target->Write(encrypted.get(), encryptedLength) != 0 || target->Close() != 0) return kErrShortWrite;
  PrintProgress(progress == kProgressOn, "Cryptage OK, fichier resultat : %s\n", pathDestFile);
  return kOk;
}

}  // namespace korv
