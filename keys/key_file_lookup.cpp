#include "keys/key_file_lookup.h"

#include <cstddef>
#include <cstring>
#include <memory>

#include "keys/key_file.h"
#include "keys/key_header.h"
#include "platform/file_names.h"
#include "platform/new_object.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace korv {

KeyFile* OpenKeyFile(Platform& services, const char* keyFolder, const char* fileName) {
  if (fileName == nullptr || keyFolder == nullptr) return nullptr;
  std::unique_ptr<DiskFile> file = NewObject<DiskFile>();
  // A path too long is refused, never cut.
  if (file == nullptr || file->SetPath({keyFolder, kClefsFolder, fileName}) != 0) return nullptr;
  file->Init(&services);
  return file.release();
}

KeyFile* OpenKeyFileForHeader(Platform& services, const char* keyFolder, KeyHeader* header) {
  if (header == nullptr || header->version != kKeyHeaderVersion) return nullptr;
  // Clamped in the record itself: callers see the lengths that were used.
  if (header->labelLength > kLabelMax) header->labelLength = kLabelMax;
  if (header->labelLength < 0) header->labelLength = 0;
  if (header->ownerNameLength > kOwnerLookupMax || header->ownerNameLength < 0)
    header->ownerNameLength = 0;

  // A length above 40 runs on into the fields after ownerName, within the
  // record (48 + 63 < 224).
  const int32_t ownerLength = header->ownerNameLength;
  const uint8_t* owner = reinterpret_cast<const uint8_t*>(header) + offsetof(KeyHeader, ownerName);
  if (!names::IsKeyStem({reinterpret_cast<const char*>(owner), static_cast<size_t>(ownerLength)})) return nullptr;

  char name[kOwnerLookupMax + 1 + 12 + 1];
  std::memcpy(name, owner, static_cast<size_t>(ownerLength));
  name[ownerLength] = '.';
  // Any 32-bit year gives a plain number; the difference wraps, never overflows.
  const auto extension =
      static_cast<int32_t>(static_cast<uint32_t>(header->year) - static_cast<uint32_t>(kYearBase));
  services.FormatInteger(extension, name + ownerLength + 1);
  KeyFile* key = OpenKeyFile(services, keyFolder, name);
  // The key file's own header must name the same owner and year.
  if (key != nullptr) {
    key->SetKeyName({name, static_cast<size_t>(ownerLength)}, name + ownerLength + 1);
  }
  return key;
}

}  // namespace korv
