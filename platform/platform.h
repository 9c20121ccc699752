// The services object: every operation creates one, hands it to each worker
// object through Init, allocates and releases every buffer through it, and
// deletes it at its end. Virtual operations are declared in slot order; the
// slot order is part of the design, so new virtuals go after slot 28 only.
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
  // areas kept for reuse back to the system (platform.cpp).
  virtual ~Platform();

  // A buffer that the caller overwrites whole before anything reads it (LZO
  // work and output areas, an archive image, a file read whole): the heap of
  // Allocate and Release, without the space fill. Null for 0 bytes, as
  // Allocate. Not a slot.
  void* AllocateForOverwrite(uint32_t size);

  // Typed release: frees through slot 2 and nulls the caller's pointer.
  template <typename T>
  void Free(T*& pointer) {
    void* raw = const_cast<void*>(static_cast<const void*>(pointer));
    Release(&raw, 0);
    pointer = nullptr;
  }

  // --- non-virtual: key header byte order (keys/) ---------------------------
  void SwapKeyHeader(KeyHeader* header);

  // --- non-virtual: CRC-32 over crcTable (keys/) ----------------------------
  static uint32_t ReflectBits(uint32_t value, int bits);
  void BuildCrcTable();
  uint32_t ComputeCrc32(const void* data, uint32_t count);

  // --- non-virtual: message envelope (messages/) ----------------------------
  // Out buffers come from Allocate, hold exactly *outLength bytes and belong
  // to the caller. Results: 0 or -7.
  int32_t AppendRecipients(const uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength,
                           const char* to, const char* cc, const char* bcc);
  int32_t AppendText(const uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength,
                     const char* text);
  int32_t ExtractBody(const uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength);
  int32_t ExtractTrailer(const uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength);
  // Writes the tagged block's content (NUL-terminated) into out, which holds
  // at least 250 bytes, or the empty text.
  void ExtractTagged(const uint8_t* data, uint32_t length, const char* tag, char* out);
  int32_t EndEnvelope();

 protected:
  char lineEnd_[8] = {};
  uint32_t crcTable_[256] = {};
};

class WinPlatform : public Platform {
 public:
  static constexpr size_t kKeyFolderMax = 256;  // characters, terminator excluded

  int32_t Init(int32_t reserved) override;
  void* Allocate(uint32_t size) override;
  void Release(void** buffer, uint32_t size) override;
  void CopyBytes(const void* source, void* destination, uint32_t count) override;
  KeyFile* OpenKeyFile(const char* fileName) override;

  // --- slots 23 to 28 -------------------------------------------------------
  virtual void CurrentKeyYear(char* out);                                     // 23
  virtual void SetKeyFolder(const char* path);                                // 24
  virtual void MakeMessageId(const void* data, uint32_t length, char* out);   // 25
  virtual void BytesToHex(const void* data, uint32_t length, char* out);      // 26
  virtual void ByteToHex(uint8_t byte, char* out);                            // 27
  virtual void FormatDateTime(char* out);                                     // 28

  const char* KeyFolder() const { return keyFolder_; }

 private:
  char keyFolder_[kKeyFolderMax + 1] = {};
};

// Owns a buffer from the services object and releases it through the same
// object; early returns cannot leak.
template <typename T = uint8_t>
class PlatformBuffer {
 public:
  PlatformBuffer(Platform* services, T* pointer = nullptr) : services_(services), pointer_(pointer) {}
  ~PlatformBuffer() { reset(); }
  PlatformBuffer(const PlatformBuffer&) = delete;
  PlatformBuffer& operator=(const PlatformBuffer&) = delete;

  T* get() const { return pointer_; }
  T** out() { reset(); return &pointer_; }
  T* release() { T* p = pointer_; pointer_ = nullptr; return p; }
  void reset(T* p = nullptr) {
    if (pointer_ != nullptr) services_->Free(pointer_);
    pointer_ = p;
  }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  Platform* services_;
  T* pointer_;
};

}  // namespace korv
