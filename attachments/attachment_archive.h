// The "KORV-200" attachment archive: up to 1000 files packed into one byte
// buffer, optionally LZO1X-1 compressed (format 2). The archive lives only in
// memory; attachment encryption serialises it, attachment decryption loads it.
//
// Buffer layout, every integer big-endian:
//
//   0      8   magic "KORV-200", no terminator
//   8      4   format (2: every entry's data is an LZO1X-1 stream)
//   12     64  user name, zero-terminated, zero-filled
//   76     4   L = recipient text length (0..9999)
//   80     L   recipient text, no terminator
//   80+L   4   N = entry count (0..1000)
//   ...        N entries: 48-byte ArchiveEntryInfo, 4-byte name length K,
//              K name bytes, storedLength data bytes
//   end    4   end mark, four zero bytes (written, never read back)
#pragma once
#include <cstdint>

#include "platform/platform.h"

namespace korv {

inline constexpr char kArchiveMagic[] = "KORV-200";
inline constexpr uint32_t kArchiveMagicLength = 8;
inline constexpr int32_t kArchiveMaxEntries = 1000;
inline constexpr uint32_t kArchiveUserNameBytes = 64;
inline constexpr uint32_t kArchiveFieldToBytes = 10000;
inline constexpr uint32_t kArchiveEntryInfoBytes = 48;
// The magic is searched in the first 72 bytes only (so it may start at 0..64).
inline constexpr uint32_t kArchiveMagicWindow = 72;
inline constexpr int32_t kArchiveFormatLzo = 2;
// Format-2 entries carry no uncompressed length: decompression starts with a
// work buffer of this size (what every reader of the format can restore) ...
inline constexpr uint32_t kLzoWorkBytes = 32000000;
// ... and grows it geometrically up to this bound for entries from senders
// that packed bigger files in format 2.
inline constexpr uint32_t kLzoMaxOutputBytes = sizeof(void*) >= 8 ? (1u << 30) : (1u << 29);

// The 48-byte entry record. In memory every field is in host order; in the
// buffer every field is big-endian and two 16-bit gaps (offsets 6 and 18)
// are always written as zero and skipped on reading.
//
//   0 aux1:16  2 aux2:16  4 aux3:16  6 gap:16  8 aux4:32  12 aux5:16
//   14 aux6:16  16 aux7:16  18 gap:16  20 aux8:32  24 fileType:32
//   28 fileCreator:32  32 aux9:32  36 aux10:32  40 storedLength:32  44 aux11:32
struct ArchiveEntryInfo {
  uint16_t aux1 = 0;
  uint16_t aux2 = 0;
  uint16_t aux3 = 0;
  uint32_t aux4 = 0;
  uint16_t aux5 = 0;
  uint16_t aux6 = 0;
  uint16_t aux7 = 0;
  uint32_t aux8 = 0;
  uint32_t fileType = 0;     // four characters, "????" when written by us
  uint32_t fileCreator = 0;  // four characters, "????" when written by us
  uint32_t aux9 = 0;
  uint32_t aux10 = 0;
  uint32_t storedLength = 0;  // data bytes that follow the name
  uint32_t aux11 = 0;
};

// "????": the same four bytes in either byte order.
inline constexpr uint32_t kUnknownFourCharCode = 0x3F3F3F3Fu;

class AttachmentArchive {
 public:
  AttachmentArchive() = default;
  AttachmentArchive(const AttachmentArchive&) = delete;
  AttachmentArchive& operator=(const AttachmentArchive&) = delete;

  virtual int32_t Init(Platform* services, int32_t format);                        // 0
  virtual void SetUserName(const char* text);                                      // 1
  virtual void GetUserName(char* out);                                             // 2
  virtual void SetFieldTo(const char* text);                                       // 3
  // Takes ownership of `data` when it returns 0. Results: 0, -7, -14, -15.
  virtual int32_t AddFile(const ArchiveEntryInfo& info, uint8_t* data, uint32_t length,
                          const char* name);                                       // 4
  // Results: 0; -14/-15 (an entry failed to decompress); -7 (a buffer could
  // not be obtained); -23 (truncated or lying archive). The buffer is not kept.
  virtual int32_t LoadStruct(const uint8_t* buffer, uint32_t length);              // 5
  virtual int32_t Serialize(uint8_t** out, uint32_t* outLength);                   // 6
  // Releases every entry's name and data; the count stays (GetFile then
  // yields no data), and a second call finds nothing to release.
  virtual int32_t FreeEntries();                                                   // 7
  virtual int32_t GetCount();                                                      // 8
  virtual int32_t GetFile(int32_t index, uint8_t** data, uint32_t* length);        // 9
  virtual void ReadEntryInfo(const uint8_t* bytes, ArchiveEntryInfo* record);      // 10
  virtual void WriteEntryInfo(const ArchiveEntryInfo& record, uint8_t* bytes);     // 11
  virtual void SwapEntryInfo(ArchiveEntryInfo* record);                            // 12
  // Entries still held are released first.
  virtual int32_t InitServices(Platform* services);                                // 13

  // After every slot. Frees the entries still held.
  virtual ~AttachmentArchive();

  // Name bytes of an entry as stored (a name may hold NUL bytes, which the
  // zero-terminated entryName cannot show); 0 for an index out of range.
  uint32_t GetNameLength(int32_t index) const;
  const char* GetName(int32_t index) const;
  const ArchiveEntryInfo* GetInfo(int32_t index) const;
  int32_t Format() const { return format_; }
  const char* FieldTo() const { return fieldto_; }

 private:
  int32_t format_ = 1;
  char username_[kArchiveUserNameBytes] = {};
  char fieldto_[kArchiveFieldToBytes] = {};
  int32_t count_ = 0;
  Platform* services_ = nullptr;
  uint8_t* entryData_[kArchiveMaxEntries] = {};
  uint32_t entryLength_[kArchiveMaxEntries] = {};
  char* entryName_[kArchiveMaxEntries] = {};
  ArchiveEntryInfo entryInfo_[kArchiveMaxEntries] = {};
  uint32_t entryNameLength_[kArchiveMaxEntries] = {};
};

}  // namespace korv
