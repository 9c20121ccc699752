// Attachment translation: the encrypted file is decrypted and the same
// content encrypted again for another user; the archive is not opened.
#include <memory>

#include "attachments/attachment_crypt.h"
#include "attachments/attachment_support.h"
#include "messages/payload.h"
#include "platform/new_object.h"
#include "platform/owned_buffer.h"
#include "platform/progress.h"
#include "platform/result_codes.h"

namespace korv {

int32_t TranslateAttachments(Platform* services, const char* sourceFile, const char* pathDestFile,
                             const char* path, const char* username, int32_t progress) {
  OwnedBuffer<> block(services, Bytes::kSecret);  // the file, then the archive image behind the headers
  // This operation has always answered -7 for a file that is too long.
  int32_t result = attachments::ReadAndDecryptSource(
      sourceFile, {ModeRead, /*reportOpenFailure=*/false, kErrNoMemory}, path, progress, services, block);
  if (result != kOk) return result;

  // The new layers go on where the old ones came off.
  result = EncryptPayloadInPlace(services, block.get(), attachments::PlainLength(block), username, path, 0);
  if (result != kOk) return result;
  const uint32_t length = block.length();
  OwnedBuffer<> encrypted(services, Bytes::kPublic, block.release(), length);  // not secret, not wiped

  result = attachments::PutAttachmentFile(pathDestFile, encrypted.get(), encrypted.length());
  if (result != kOk) return result;
  PrintProgress(progress == kProgressOn, "Cryptage OK, fichier resultat : %s\n", pathDestFile);
  return kOk;
}

}  // namespace korv
