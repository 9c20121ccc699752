#include "attachments/attachment_support.h"

#include <cstdarg>
#include <cstdio>

#include "attachments/attachment_crypt.h"
#include "messages/payload.h"
#include "platform/result_codes.h"

namespace korv::attachments {

void Progress(int32_t progress, const char* format, ...) {
  if (progress != 1) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

int32_t ReadAndDecryptSource(const char* sourceFile, const SourceRead& how, const char* path, int32_t progress,
                             Platform* services, PlatformBuffer<uint8_t>& plain, uint32_t* plainLength) {
  FileHolder file(Create<DiskKeyFile>().release());
  if (!file) return kErrNoMemory;
  file->Init(services);
  const bool named = file->SetPath(sourceFile) == 0;
  Progress(progress, "Source file : %s\n", sourceFile);

  PlatformBuffer<uint8_t> buffer(services);
  uint32_t length = 0;
  const ReadStep step =
      named ? OpenAndReadWhole(
                  file.get(), how.mode, buffer, &length,
                  [&](uint32_t n) { Progress(progress, "Source file len : %d\n", int(n)); },
                  [&] { Progress(progress, "Lecture OK\n"); }, services)
            : ReadStep::kOpen;
  switch (step) {
    case ReadStep::kOpen:
      if (how.reportOpenFailure) Progress(progress, "Err opendf");
      return kErrKeyMissing;
    case ReadStep::kSize:
    case ReadStep::kRead: return kErrShortRead;
    case ReadStep::kAllocate: return kErrNoMemory;
    case ReadStep::kDone: break;
  }
  file->Close();
  if (length >= kMaxEncryptedAttachmentBytes) return how.tooLongCode;

  const int32_t result = DecryptPayload(buffer.get(), length, plain.out(), plainLength, path, 0);
  if (result != kOk) {
    Progress(progress, "Err decrypterbinaireMem2 : %d\n", int(result));
    return result;
  }
  Progress(progress, "Decryptage OK\n");
  return kOk;
}

}  // namespace korv::attachments
