// Stored and computed checksums of a key file, for the host to compare.
#include <cstring>
#include <memory>
#include <string_view>

#include "keys/crc32.h"
#include "keys/key_file.h"
#include "keys/key_header.h"
#include "keys/key_integrity.h"
#include "platform/local_time.h"
#include "platform/new_object.h"
#include "platform/owned_buffer.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/result_codes.h"

namespace korv {

namespace {

// With kStoredOnly the computed pointer is never written, so it may be null.
enum class Want { kStoredOnly, kStoredAndComputed };

// Reads the file at `file`'s path and fills the checksums; the file is
// never written.
int32_t ReadChecksums(Platform& services, DiskFile& file, Want want, uint32_t* stored,
                      uint32_t* computed) {
  int32_t result = file.Exists();
  if (result != 0) return result;
  result = file.Open(ModeRead);
  if (result != 0) return result;

  uint32_t fileLength = 0;
  if (file.Size(&fileLength) != 0) {
    file.Close();
    return kErrGeneric;
  }
  if (fileLength < kKeyHeaderSize) {
    file.Close();
    return kErrBadVersion;
  }
  const uint32_t readLength = want == Want::kStoredAndComputed ? fileLength : kKeyHeaderSize;
  // A key file's body is its pad: secret.
  OwnedBuffer<> buffer(&services, Bytes::kSecret, static_cast<uint8_t*>(services.Allocate(readLength)),
                       readLength);
  if (!buffer) {
    file.Close();
    return kErrNoMemory;
  }
  result = file.Seek(0);
  if (result == 0) result = file.Read(buffer.get(), readLength);
  if (result == 0) {
    KeyHeader header;
    std::memcpy(&header, buffer.get(), kKeyHeaderSize);
    SwapKeyHeader(services, &header);
    if (!file.HeaderMatchesName(header)) {
      result = kErrKeyNamedOtherwise;  // another key than the one asked for
    } else if (header.year < kOldestKeyYear) {
      result = kErrKeyTooOld;
    } else if (header.keyLength < 0 || uint32_t(header.keyLength) != fileLength - kKeyHeaderSize) {
      result = kErrKeyLength;
    } else {
      *stored = header.bodyCrc;
      if (want == Want::kStoredAndComputed) {
        BuildCrcTable(services.CrcTable());
        *computed = ComputeCrc32(services.CrcTable(), buffer.get() + kKeyHeaderSize, uint32_t(header.keyLength));
      }
    }
  }
  file.Close();  // read only: its result changes nothing
  return result;
}

}  // namespace

int32_t CheckKeyCrc(Platform* services, const char* userName, const char* keyFolder, int32_t year,
                    uint32_t* storedCrc, uint32_t* computedCrc) {
  *storedCrc = 0;
  *computedCrc = 0;

  char extension[16];
  if (year != 0) {
    services->FormatInteger(
        static_cast<int32_t>(static_cast<uint32_t>(year) - static_cast<uint32_t>(kYearBase)), extension);
  } else {
    CurrentKeyYear(extension);
  }
  std::unique_ptr<DiskFile> file = NewObject<DiskFile>();
  if (!file || file->Init(services) != 0) return kErrGeneric;
  // An over-long path is refused (empty path), and Exists then answers -1.
  file->SetPath({keyFolder ? keyFolder : "", kClefsFolder, userName ? userName : "", ".", extension});
  file->SetKeyName(userName ? userName : "", extension);

  uint32_t stored = 0, computed = 0;
  const int32_t result = ReadChecksums(*services, *file, Want::kStoredAndComputed, &stored, &computed);
  file->Term();
  if (result == 0) {
    *storedCrc = stored;
    *computedCrc = computed;
  }
  return result;
}

// A path's file name read as a key file name, stem "." year extension (a
// decimal number): the stem and the extension; false for any other name.
static bool KeyNameOfPath(std::string_view path, std::string_view* stem, std::string_view* extension) {
  const size_t slash = path.find_last_of(kPathSeparator == '/' ? "/" : "/\\:");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
  std::string_view digits = name.substr(dot + 1);
  if (digits[0] == '-') digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  *stem = name.substr(0, dot);
  *extension = name.substr(dot + 1);
  return true;
}

int32_t ReadKeyCrc(Platform* services, const char* keyPath, int32_t /*year: takes no part*/, uint32_t* storedCrc) {
  *storedCrc = 0;
  std::unique_ptr<DiskFile> file = NewObject<DiskFile>();
  if (!file || file->Init(services) != 0) return kErrGeneric;
  file->SetPath(keyPath ? keyPath : "");
  // A file named as a key file (owner.125) must hold that key; a file of
  // any other name (a copy, "clef.bak") is read as it is.
  std::string_view stem, extension;
  if (KeyNameOfPath(keyPath ? keyPath : "", &stem, &extension)) file->SetKeyName(stem, extension);

  uint32_t stored = 0;
  const int32_t result = ReadChecksums(*services, *file, Want::kStoredOnly, &stored, nullptr);
  file->Term();
  if (result == 0) *storedCrc = stored;
  return result;
}

}  // namespace korv
