// Attachment translation: the encrypted file is decrypted and the same
// content encrypted again for another user; the archive is not opened.
#include "attachments/attachment_crypt.h"
#include "attachments/attachment_support.h"
#include "messages/payload.h"
#include "platform/result_codes.h"

namespace korv {

using attachments::Create;
using attachments::FileHolder;
using attachments::Progress;
using attachments::ReadStep;

int32_t TranslateAttachments(const char* sourceFile, const char* pathDestFile, const char* path,
                             const char* username, int32_t progress) {
  auto services = Create<WinPlatform>();
  if (!services) return kErrNoMemory;
  services->Init(0);
  FileHolder source(Create<DiskKeyFile>().release());
  if (!source) return kErrNoMemory;
  source->Init(services.get());
  const bool named = source->SetPath(sourceFile) == 0;
  Progress(progress, "Source file : %s\n", sourceFile);

  PlatformBuffer<uint8_t> buffer(services.get());
  uint32_t length = 0;
  const ReadStep step =
      named ? attachments::OpenAndReadWhole(
                  source.get(), ModeRead, buffer, &length,
                  [&](uint32_t n) { Progress(progress, "Source file len : %d\n", int(n)); },
                  [&] { Progress(progress, "Lecture OK\n"); }, services.get())
            : ReadStep::kOpen;
  switch (step) {
    case ReadStep::kOpen: return kErrKeyMissing;
    case ReadStep::kSize:
    case ReadStep::kRead: return kErrShortRead;
    case ReadStep::kAllocate: return kErrNoMemory;
    case ReadStep::kDone: break;
  }
  source->Close();
  // This operation has always answered -7 for a file that is too long.
  if (length >= kMaxEncryptedAttachmentBytes) return kErrNoMemory;

  PlatformBuffer<uint8_t> plain(services.get());
  uint32_t plainLength = 0;
  int32_t result = DecryptPayload(buffer.get(), length, plain.out(), &plainLength, path, 0);
  if (result != kOk) {
    Progress(progress, "Err decrypterbinaireMem2 : %d\n", int(result));
    return result;
  }
  Progress(progress, "Decryptage OK\n");
  buffer.reset();

  PlatformBuffer<uint8_t> encrypted(services.get());
  uint32_t encryptedLength = 0;
  result = EncryptPayload(plain.get(), plainLength, encrypted.out(), &encryptedLength, username, path, 0);
  if (result != kOk) return result;
  plain.reset();

  FileHolder target(Create<DiskKeyFile>().release());
  if (!target) return kErrNoMemory;
  target->Init(services.get());
  // A path longer than the path field is refused, never cut.
  if (target->SetPath(pathDestFile) != 0 || target->Open(ModeCreate) != 0) return kErrCreateFile;
  if (target->Write(encrypted.get(), encryptedLength) != 0 || target->Close() != 0) return kErrShortWrite;
  Progress(progress, "Cryptage OK, fichier resultat : %s\n", pathDestFile);
  return kOk;
}

}  // namespace korv
