// The services object: every operation receives one, hands it to each
// worker object through Init, and allocates and releases every buffer
// through it. Platform is the interface with its portable operations and
// neutral defaults; the one concrete services object, WinPlatform, lives
// above the key store and the messages (services/win_platform.h), whose
// operations it composes.
//
// The virtual operations are declared in slot order, and that order is kept
// however the code moves: worker objects, a host and peer modules built
// against this layout call the services object through its table by slot
// number, not by name (the tests read the slots by index, see
// tests/support/vtable_slot.h). New virtuals therefore go after the last
// slot of WinPlatform (28) only, and none is ever reordered or removed.
#pragma once
#include <cstddef>
#include <cstdint>

namespace korv {

class KeyFile;
struct KeyHeader;

class Platform {
 public:
  Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // --- slots 0 to 22 -------------------------------------------------------
  virtual int32_t Init(int32_t reserved);                                     // 0
  virtual void* Allocate(uint32_t size);                                      // 1
  virtual void Release(void** buffer, uint32_t size);                         // 2
  virtual void CopyBytes(const void* source, void* destination, uint32_t count);  // 3
  virtual int32_t FormatInteger(int32_t value, char* out);                    // 4
  // Slots 5 and 8 name and create key file objects below the key folder;
  // the base has no key folder and answers null for both.
  virtual KeyFile* OpenKeyFile(const char* fileName);                         // 5
  virtual void GetBytes(const void* source, uint32_t sourceLength, void* destination,
                        uint32_t count, uint32_t* position);                  // 6
  virtual void PutBytes(const void* source, uint32_t count, void* destination,
                        uint32_t* position, int32_t write);                   // 7
  virtual KeyFile* OpenKeyFileForHeader(KeyHeader* header);                   // 8
  virtual void PutHex8(uint32_t value, char** cursor);                        // 9
  virtual uint32_t GetHex8(const char** cursor);                              // 10
  virtual int32_t FindFirst(const void* data, uint32_t length, const char* pattern);  // 11
  virtual int32_t FindLast(const void* data, uint32_t length, const char* pattern);   // 12
  virtual void ByteSwap32(void* value);                                       // 13
  virtual void ByteSwapU32(void* value);                                      // 14
  virtual void ByteSwap16(void* value);                                       // 15
  virtual int32_t WindowsToMac(uint8_t** buffer, uint32_t* length);           // 16
  virtual int32_t MacToWindows(uint8_t** buffer, uint32_t* length);           // 17
  virtual const char* LineEnd();                                              // 18
  virtual int32_t IsLittleEndian();                                           // 19
  virtual void* AllocateBlock(uint32_t size);                                 // 20
  virtual void* BlockAddress(void* block);                                    // 21
  virtual void ReleaseBlock(void** block);                                    // 22

  // After every slot, so it takes none of them. Also hands the big heap
  // areas kept for reuse back to the system (platform/heap.h).
  virtual ~Platform();

  // A buffer that the caller overwrites whole before anything reads it (LZO
  // work and output areas, an archive image, a file read whole): the heap of
  // Allocate and Release, without the space fill. Null for 0 bytes, as
  // Allocate. Not a slot.
  void* AllocateForOverwrite(uint32_t size);

  // MacToWindows without touching its input: a new buffer (from the heap of
  // Allocate, `extra` bytes longer than the text, those left unwritten)
  // holding the Windows form of the n bytes at `text`, its text length in
  // *outLength. 0, or -7 with nothing handed out. For a caller whose text
  // lies inside a larger buffer. Not a slot.
  int32_t MacToWindowsCopy(const uint8_t* text, uint32_t n, uint32_t extra, uint8_t** out, uint32_t* outLength);

  // MacToWindows within one buffer: the n bytes at buffer + at become their
  // Windows form at buffer[0, *outLength), when `capacity` bytes hold it
  // and `extra` more (0); otherwise -7 and nothing changed. Not a slot.
  // With `crs` given, it holds the CRs among the n bytes (as ScanMacText
  // counts them), and they are not counted again.
  int32_t MacToWindowsInPlace(uint8_t* buffer, uint32_t capacity, uint32_t at, uint32_t n, uint32_t extra,
                              uint32_t* outLength, const uint64_t* crs = nullptr);

  // One pass over a Macintosh text ahead of its conversion: `split` is
  // where FindFirst(text, n, marker) finds the marker (n when it does not),
  // `crs` the CRs before it, and `nul` the first NUL byte before it (n when
  // none) with `crsBeforeNul` the CRs before that. The Windows form holds
  // its first NUL at nul + crsBeforeNul. `marker` is not empty and opens
  // with no NUL; a null marker scans the whole text (split = n). Not a
  // slot.
  struct MacTextScan {
    uint32_t split = 0;
    uint64_t crs = 0;
    uint32_t nul = 0;
    uint64_t crsBeforeNul = 0;
  };
  MacTextScan ScanMacText(const uint8_t* text, uint32_t n, const char* marker);

  // WindowsToMac without touching its input: the Macintosh form of the n
  // bytes at `text` written to `out` (room bytes, at least n less the LF
  // bytes among them); returns its length. For a caller that builds the
  // converted text inside a buffer of its own. Not a slot.
  uint32_t WindowsToMacCopy(const uint8_t* text, uint32_t n, uint8_t* out, uint32_t room);
  // What WindowsToMacCopy makes of a NUL-terminated text, before it is
  // made: the text's length (to the NUL; at most `most` bytes are looked
  // at, and a text that reaches it measures `most`) and *lineFeeds, the LF
  // bytes among them, which the Macintosh form drops. One pass. Not a slot.
  uint64_t MeasureWindowsText(const char* text, uint64_t most, uint64_t* lineFeeds);

  // What a buffer of AllocateForOverwrite can hold: at least what was asked
  // for (the heap may round up). Not a slot.
  uint32_t CapacityOf(const void* buffer);

  // Typed release: frees through slot 2 and nulls the caller's pointer.
  template <typename T>
  void Free(T*& pointer) {
    void* raw = const_cast<void*>(static_cast<const void*>(pointer));
    Release(&raw, 0);
    pointer = nullptr;
  }

  // The CRC-32 table of the key integrity check (keys/crc32.h fills and
  // reads it); nothing else touches it.
  uint32_t* CrcTable() { return crcTable_; }

 protected:
  char lineEnd_[8] = {};
  uint32_t crcTable_[256] = {};
};

}  // namespace korv
