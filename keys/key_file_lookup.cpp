// Naming and creating key file objects below the services object's key
// folder: keyFolder + "Clefs/" + stem + "." + (year - 1900).
#include <cstring>
#include <new>

#include "keys/key_file.h"
#include "keys/key_header.h"
#include "keys/owner_name.h"
#include "platform/fault_injection.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace korv {

bool IsSafeOwnerName(const uint8_t* name, int32_t length) {
  if (length == 1 && name[0] == '.') return false;
  if (length == 2 && name[0] == '.' && name[1] == '.') return false;
  for (int32_t i = 0; i < length; ++i) {
    const uint8_t c = name[i];
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

bool NamesWindowsDevice(const uint8_t* name, int32_t length) {
  int32_t stem = 0;
  while (stem < length && name[stem] != '.') ++stem;
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  auto is = [&](const char* device) {
    int32_t i = 0;
    for (; device[i] != 0; ++i) {
      if (i >= stem) return false;
      uint8_t c = name[i];
      if (c >= 'a' && c <= 'z') c = uint8_t(c - 'a' + 'A');
      if (c != uint8_t(device[i])) return false;
    }
    return i == stem;
  };
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"})
    if (is(device)) return true;
  if (stem == 4) {  // COM or LPT and one digit
    uint8_t p[3];
    for (int i = 0; i < 3; ++i) p[i] = name[i] >= 'a' && name[i] <= 'z' ? uint8_t(name[i] - 'a' + 'A') : name[i];
    const bool port = (p[0] == 'C' && p[1] == 'O' && p[2] == 'M') || (p[0] == 'L' && p[1] == 'P' && p[2] == 'T');
    const uint8_t d = name[3];
    if (port && ((d >= '0' && d <= '9') || d == 0xB9 || d == 0xB2 || d == 0xB3)) return true;
  }
  return false;
}

KeyFile* WinPlatform::OpenKeyFile(const char* fileName) {
  if (fileName == nullptr || fault::ShouldFail(fault::Site::kAllocate)) return nullptr;
  auto* file = new (std::nothrow) DiskKeyFile();
  if (file == nullptr) return nullptr;
  // The key folder is a plain prefix, used as the caller gave it.
  if (file->SetPath({keyFolder_, kClefsFolder, fileName}) != 0) {
    delete file;  // too long: refused, never cut
    return nullptr;
  }
  file->Init(this);
  return file;
}

KeyFile* Platform::OpenKeyFileForHeader(KeyHeader* header) {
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
  if (!IsSafeOwnerName(owner, ownerLength)) return nullptr;
#ifdef _WIN32
  if (NamesWindowsDevice(owner, ownerLength)) return nullptr;
#endif

  char name[kOwnerLookupMax + 1 + 12 + 1];
  std::memcpy(name, owner, static_cast<size_t>(ownerLength));
  name[ownerLength] = '.';
  // Any 32-bit year gives a plain number; the difference wraps, never overflows.
  const auto extension =
      static_cast<int32_t>(static_cast<uint32_t>(header->year) - static_cast<uint32_t>(kYearBase));
  FormatInteger(extension, name + ownerLength + 1);
  return OpenKeyFile(name);
}

}  // namespace korv
