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
#include <functional>

#include "platform/owned_buffer.h"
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
// Bytes an archive may restore in all, its entries' data together: an
// archive that would restore more is refused (-53) before its bytes pass
// the bound. The sender packs files of 200,000,000 bytes at most in a file
// of that size; format 2 compresses, and 1 GiB leaves room for what
// compresses well while no crafted stream makes memory or disk run out.
inline constexpr uint64_t kArchiveMaxRestoredBytes = uint64_t(1) << 30;

// What an entry takes in an image besides its data: the record, the name
// length and the name.
inline constexpr uint64_t EntryHeadBytes(uint32_t nameLength) {
  return uint64_t(kArchiveEntryInfoBytes) + 4 + nameLength;
}
// The end mark after the last entry.
inline constexpr uint32_t kArchiveEndBytes = 4;
// The most bytes LZO1X-1 makes of `length` bytes (the library's bound for
// input that does not compress).
inline constexpr uint64_t LzoStoredMost(uint32_t length) { return uint64_t(length) + length / 16 + 64 + 3; }

// LZO1X-1 compression of `length` bytes (data may be null for none) into
// `out`, which has room for LzoStoredMost(length) bytes, with a work memory
// of LzoCompressWorkBytes() bytes that holds positions only (not secret).
// The work memory is cleared first, so the stream depends on the bytes
// alone. The two areas do not overlap: the library's last literal run is a
// memcpy. 0; -15 (library mismatch); -14.
uint32_t LzoCompressWorkBytes();
int32_t LzoCompress(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLength, void* work);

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

// One entry of an archive image, as ArchiveCursor hands it out. Its bytes
// stay valid until the cursor moves on.
struct ArchiveEntryView {
  ArchiveEntryInfo info;        // host order; storedLength == length
  const char* name = nullptr;   // nameLength bytes in the image, not terminated (may hold NUL)
  uint32_t nameLength = 0;
  const uint8_t* data = nullptr;  // null for an entry of no bytes
  uint32_t length = 0;
};

// Walks an archive image one entry at a time. Stored data is handed out
// from the image itself; a format-2 entry is restored into one work buffer
// that the cursor keeps and grows, so memory is bounded by the largest
// entry, never by the archive; and the restored total by
// kArchiveMaxRestoredBytes. Every length is checked against the bytes left
// before anything is allocated.
class ArchiveCursor {
 public:
  // `maxRestored`: the bound on the restored total (smaller in tests).
  explicit ArchiveCursor(Platform* services, uint64_t maxRestored = kArchiveMaxRestoredBytes);
  ArchiveCursor(const ArchiveCursor&) = delete;
  ArchiveCursor& operator=(const ArchiveCursor&) = delete;

  // Reads the head (the image is not copied and must outlive the cursor).
  // 0 with Declared() entries to come; 0 with none for a buffer that is no
  // archive (no magic in its first 72 bytes, a recipient text of 10,000
  // bytes or more); -23 for a head cut short. The fields read before a
  // failure can be asked for.
  int32_t Open(const uint8_t* image, uint32_t length);
  // The next entry, while Read() < Declared(). 0; -14/-15 for a format-2
  // entry that does not decompress (it is then handed out in its stored
  // form, and the walk goes on); -23 (cut short, lying lengths, more than
  // 1000 entries), -53 (the restored total would pass the bound) and -7 end
  // the walk: every later call gives the same code.
  int32_t Next(ArchiveEntryView* entry);
  // Hands the work buffer holding the entry just restored to the caller
  // when that entry fills at least half of it (a later entry obtains a new
  // one); false, with nothing handed over, otherwise.
  bool TakeRestored(OwnedBuffer<>* into);
  // Hands the work buffer (whatever it holds, secret) to the caller, for a
  // walk that is over: the last entry handed out is no longer valid.
  void ReleaseWork(OwnedBuffer<>* into);
  // For an image whose bytes are still arriving (its layers coming off
  // behind the walk): before Open and Next read bytes of [0, upTo), they
  // call await(upTo), which returns once those bytes are there, or false
  // when they never will be (the step then fails as on a cut image).
  void AwaitWith(std::function<bool(uint32_t upTo)> await) { await_ = std::move(await); }

  bool HasFormat() const { return hasFormat_; }
  uint32_t Format() const { return format_; }
  const uint8_t* UserName() const { return userName_; }  // 64 bytes, or null when not read
  const uint8_t* FieldTo() const { return fieldTo_; }    // FieldToLength() bytes, or null
  uint32_t FieldToLength() const { return fieldToLength_; }
  uint32_t Declared() const { return declared_; }
  uint32_t Read() const { return read_; }

 private:
  Platform* services_;
  const uint8_t* image_ = nullptr;
  uint32_t length_ = 0;
  uint32_t position_ = 0;
  bool hasFormat_ = false;
  uint32_t format_ = 0;
  const uint8_t* userName_ = nullptr;
  const uint8_t* fieldTo_ = nullptr;
  uint32_t fieldToLength_ = 0;
  uint32_t declared_ = 0;
  uint32_t read_ = 0;
  uint64_t maxRestored_;
  uint64_t restored_ = 0;    // data bytes handed out so far
  int32_t stopped_ = 0;      // the code that ended the walk
  OwnedBuffer<> work_;       // restored format-2 entries
  uint32_t workCapacity_ = 0;
  bool viewInWork_ = false;  // the last entry handed out lies in work_
  uint32_t viewLength_ = 0;
  std::function<bool(uint32_t)> await_;
};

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
  // not be obtained); -23 (truncated or lying archive); -53 (the entries
  // would restore more than kArchiveMaxRestoredBytes). The buffer is not
  // kept.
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

  // An image written in place, piece by piece, the same bytes as Serialize
  // makes of the same entries: the head (magic to entry count) takes
  // HeadBytes(), and PutHead writes it with `entries` as the count;
  // PutEntryHead writes an entry's record and name (EntryHeadBytes of the
  // name's length), its data to follow; the end mark is four zero bytes.
  uint32_t HeadBytes() const;
  void PutHead(uint8_t* at, uint32_t entries);
  void PutEntryHead(const ArchiveEntryInfo& info, const char* name, uint32_t nameLength, uint8_t* at);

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
