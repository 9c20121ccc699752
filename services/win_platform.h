// The one concrete services object. It supplies memory (the heap of
// platform/heap.h), copying, the key folder and the clock, and composes the
// operations that live with their subsystems: the key slots, key header byte
// order and CRC-32 forward to keys/, the envelope operations to messages/.
// Code below this layer receives the object as a Platform and calls those
// free functions itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/paths.h"
#include "platform/platform.h"

namespace korv {

class WinPlatform : public Platform {
 public:
  static constexpr size_t kKeyFolderMax = korv::kKeyFolderMax;  // characters, terminator excluded

  int32_t Init(int32_t reserved) override;                                    // 0
  void* Allocate(uint32_t size) override;                                     // 1
  void Release(void** buffer, uint32_t size) override;                        // 2
  void CopyBytes(const void* source, void* destination, uint32_t count) override;  // 3
  KeyFile* OpenKeyFile(const char* fileName) override;                        // 5
  KeyFile* OpenKeyFileForHeader(KeyHeader* header) override;                  // 8

  // --- slots 23 to 28 -------------------------------------------------------
  virtual void CurrentKeyYear(char* out);                                     // 23
  virtual void SetKeyFolder(const char* path);                                // 24
  virtual void MakeMessageId(const void* data, uint32_t length, char* out);   // 25
  virtual void BytesToHex(const void* data, uint32_t length, char* out);      // 26
  virtual void ByteToHex(uint8_t byte, char* out);                            // 27
  virtual void FormatDateTime(char* out);                                     // 28

  const char* KeyFolder() const { return keyFolder_; }

  // --- not slots: key header byte order and CRC-32 (keys/) ------------------
  void SwapKeyHeader(KeyHeader* header);
  static uint32_t ReflectBits(uint32_t value, int bits);
  void BuildCrcTable();
  uint32_t ComputeCrc32(const void* data, uint32_t count);

  // --- not slots: message envelope (messages/envelope.h) --------------------
  int32_t AppendRecipients(const uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength,
                           const char* to, const char* cc, const char* bcc);
  int32_t AppendText(const uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength,
                     const char* text);
  int32_t ExtractBody(const uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength);
  int32_t ExtractTrailer(const uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength);
  void ExtractTagged(const uint8_t* data, uint32_t length, const char* tag, char* out);

 private:
  char keyFolder_[kKeyFolderMax + 1] = {};
};

// A services object made and initialised for one operation, or null when it
// cannot be made (the caller answers with its operation's code for that).
std::unique_ptr<WinPlatform> NewServices();

}  // namespace korv
