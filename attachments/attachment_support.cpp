/*
 * Checks archive entry names before they become file names, and carries out the shared first half
 * of decryption and translation. ReadAndDecryptSource reads a file through OpenAndReadWhole, turns
 * the failing step into a result code, then passes the bytes to DecryptPayload. Progress lines are
 * printed along the way when the caller's flag asks for them.
 */
#include "attachments/attachment_support.h"

#include <cstdarg>
#include <cstdio>
#include <string>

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

namespace {

// Windows opens a device, not a file in the folder, for these names, with
// any extension and trailing spaces: "CON", "nul.txt", "Com1 .log".
bool IsDeviceName(std::string_view name) {
  // Cuts at the first dot, not the last, so "nul.tar.gz" gives "nul". Spaces left before the cut
  // go next, so "Com1 .log" ends as "COM1".
  std::string_view stem = name.substr(0, name.find_first_of(".:"));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper(stem);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (upper == device) return true;
  }
  // The size test comes first so that upper[3] exists. "COM1" to "COM9" match, while "COM0" and
  // "COM10" do not.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

}  // namespace

bool IsSafeEntryName(std::string_view name) {
  if (name.empty()) return false;
  bool onlyDotsAndSpaces = true;
  for (const char c : name) {
    // Where char is signed, an accented byte such as 0xE9 would be negative and fall below 0x20;
    // as unsigned it is 233 and passes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;  // NUL and control bytes
    if (c != '.' && c != ' ') onlyDotsAndSpaces = false;
  }
  if (onlyDotsAndSpaces) return false;
  const bool driveLetter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
  if (name.size() >= 2 && driveLetter && name[1] == ':') return false;
  return !IsDeviceName(name);
}

int32_t ReadAndDecryptSource(const char* sourceFile, const SourceRead& how, const char* path, int32_t progress,
                             Platform* services, PlatformBuffer<uint8_t>& plain, uint32_t* plainLength) {
  FileHolder file(Create<DiskKeyFile>().release());
  if (!file) return kErrNoMemory;
  file->Init(services);
  // A path that SetPath refuses is never opened; it counts as kOpen below and gives
  // kErrKeyMissing, like a file that cannot be opened.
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
  // A length equal to the limit is already too long. The code comes from the caller because it
  // depends on the operation: translation passes kErrNoMemory.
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
