// The file object of the key store. KeyFile is the abstract interface,
// DiskFile its implementation on the system file seam
// (platform/system_files.h). DiskFile is the plain binary file of the
// attachment operations too: their sources, their targets and the files
// they extract.
//
// Every operation returns a signed 32-bit result, 0 for success; DiskFile
// passes each raw result through MapError, so its codes are 0, -1, -2
// (IsOpen only) and -43.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "platform/paths.h"
#include "platform/system_files.h"

namespace korv {

class Platform;
struct KeyHeader;

enum KeyFileMode : int32_t {
  ModeUpdate = 0,  // "r+b": existing file, read and write
  ModeRead = 1,    // "rb":  existing file, read only
  ModeCreate = 2,  // "w+b": create or truncate, read and write
};

class KeyFile {
 public:
  KeyFile() = default;
  KeyFile(const KeyFile&) = delete;
  KeyFile& operator=(const KeyFile&) = delete;

  virtual int32_t Init(Platform* services);                    // 0
  virtual int32_t Term();                                      // 1
  virtual int32_t Open(int32_t mode);                          // 2
  virtual int32_t Size(uint32_t* length);                      // 3
  virtual int32_t Seek(uint32_t offset);                       // 4
  virtual int32_t Reserved(int32_t value);                     // 5
  virtual int32_t Read(void* buffer, uint32_t count);          // 6
  virtual int32_t Write(const void* buffer, uint32_t count);   // 7
  virtual int32_t Close();                                     // 8
  virtual int32_t Exists();                                    // 9
  virtual int32_t Remove();                                    // 10
  virtual int32_t IsOpen();                                    // 11
  // 0 stays 0, -43 stays -43, every other code becomes -1. Declared here so
  // that it keeps slot 12 of DiskFile ahead of the two slots below.
  virtual int32_t MapError(int16_t code);                      // 12
  // Exclusive advisory lock on the open file, held until Close; a second
  // call while it is held does nothing. The base class has no file and
  // answers 0.
  virtual int32_t LockExclusive();                             // 13
  // Pushes written bytes through to the storage device.
  virtual int32_t Sync();                                      // 14

  virtual ~KeyFile() = default;

  // For a long read of an open file: count bytes from offset seen in place
  // (read-only, until Close), so the keystream is XORed from the system's
  // cache with no copy. False when the file cannot be seen so: Read it.
  virtual bool MapForReading(uint32_t offset, uint32_t count);
  // n bytes from offset that the view holds, else null.
  virtual const uint8_t* Mapped(uint32_t offset, uint32_t n) const;

  // The key its file name names: the stem (owner name, or Master) and the
  // year extension of "stem.extension". Set by whoever names a key file;
  // a file without it (a plain file) is not checked.
  void SetKeyName(std::string_view stem, std::string_view extension);
  // Whether a header read from this file (host order) is the key its name
  // names: the owner (the header's ownerNameLength bytes from ownerName on,
  // as a key lookup takes them) equal to the stem as Windows compares file
  // names, and the year minus 1900 equal to the extension. A key copied or
  // renamed under another name (last year's key as this year's, one owner's
  // key under another's name) is refused before its body is read.
  bool HeaderMatchesName(const KeyHeader& header) const;

 protected:
  Platform* services_ = nullptr;  // not owned

 private:
  bool named_ = false;
  uint32_t stemLength_ = 0;
  char stem_[kMaxPathBytes + 1] = {};
  char extension_[16] = {};
};

class DiskFile : public KeyFile {
 public:
  // path holds at most 255 bytes and its terminator.
  static constexpr uint32_t kPathCapacity = kMaxPathBytes + 1;

  ~DiskFile() override = default;  // the seam closes a file left open

  int32_t Init(Platform* services) override;
  int32_t Open(int32_t mode) override;
  int32_t Size(uint32_t* length) override;
  int32_t Seek(uint32_t offset) override;
  int32_t Read(void* buffer, uint32_t count) override;
  int32_t Write(const void* buffer, uint32_t count) override;
  int32_t Close() override;
  int32_t Exists() override;
  int32_t Remove() override;
  int32_t IsOpen() override;
  int32_t MapError(int16_t code) override;
  int32_t LockExclusive() override;
  int32_t Sync() override;
  bool MapForReading(uint32_t offset, uint32_t count) override;
  const uint8_t* Mapped(uint32_t offset, uint32_t n) const override;

  // Creates the file named by the path and opens it for reading and
  // writing, failing (-1) when that name exists already, as a file or a
  // link, which is never followed. Otherwise as Open.
  int32_t OpenNew();

  // Names the file. A path longer than 255 bytes is refused, never cut (a cut
  // path names another file): the path becomes empty, which no open accepts,
  // and the answer is -1.
  int32_t SetPath(const char* path);
  // The same for a path made of pieces joined as they are.
  int32_t SetPath(std::initializer_list<std::string_view> pieces);
  const char* Path() const { return path_; }

 private:
  char path_[kPathCapacity] = {};
  int16_t isOpen_ = 0;
  // Set by LockExclusive until Close. Windows locks are not re-entrant: a
  // second lock of the same range by the same handle would wait for itself.
  bool locked_ = false;
  SystemFile file_;  // open while isOpen_ is 1
};

}  // namespace korv
