#include "services/win_platform.h"

#include <cstring>

#include "keys/crc32.h"
#include "keys/key_file_lookup.h"
#include "keys/key_header.h"
#include "messages/envelope.h"
#include "platform/fault_injection.h"
#include "platform/heap.h"
#include "platform/hex.h"
#include "platform/local_time.h"
#include "platform/message_id.h"
#include "platform/new_object.h"

namespace korv {

int32_t WinPlatform::Init(int32_t) {
  keyFolder_[0] = 0;
  return 0;
}

void* WinPlatform::Allocate(uint32_t size) {
  if (fault::ShouldFail(fault::Site::kAllocate)) return nullptr;
  // A size of 0 gives no buffer: callers treat it as out of memory.
  if (size == 0) return nullptr;
  // Every instance uses the one heap, so a buffer from one services object
  // may be released through another.
  void* buffer = heap::Take(size);
  if (buffer != nullptr) std::memset(buffer, 0x20, size);  // spaces, not zeros
  return buffer;
}

void WinPlatform::Release(void** buffer, uint32_t) {
  if (buffer == nullptr) return;
  heap::GiveBack(*buffer);
  *buffer = nullptr;
}

void WinPlatform::CopyBytes(const void* source, void* destination, uint32_t count) {
  if (count != 0) std::memcpy(destination, source, count);
}

KeyFile* WinPlatform::OpenKeyFile(const char* fileName) { return korv::OpenKeyFile(*this, keyFolder_, fileName); }

KeyFile* WinPlatform::OpenKeyFileForHeader(KeyHeader* header) {
  return korv::OpenKeyFileForHeader(*this, keyFolder_, header);
}

void WinPlatform::CurrentKeyYear(char* out) { korv::CurrentKeyYear(out); }

void WinPlatform::SetKeyFolder(const char* path) {
  // A longer folder is refused, never cut: a cut path names another folder.
  if (path == nullptr || std::strlen(path) > kKeyFolderMax) {
    keyFolder_[0] = 0;
    return;
  }
  std::strcpy(keyFolder_, path);
}

void WinPlatform::MakeMessageId(const void* data, uint32_t length, char* out) {
  korv::MakeMessageId(*this, data, length, out);
}

void WinPlatform::BytesToHex(const void* data, uint32_t length, char* out) {
  HexEncode(data, length, out);
  out[2 * size_t(length)] = 0;
}

void WinPlatform::ByteToHex(uint8_t byte, char* out) { ByteToHexDigits(byte, out); }

void WinPlatform::FormatDateTime(char* out) { korv::FormatDateTime(out); }

void WinPlatform::SwapKeyHeader(KeyHeader* header) { korv::SwapKeyHeader(*this, header); }

uint32_t WinPlatform::ReflectBits(uint32_t value, int bits) { return korv::ReflectBits(value, bits); }

void WinPlatform::BuildCrcTable() { korv::BuildCrcTable(CrcTable()); }

uint32_t WinPlatform::ComputeCrc32(const void* data, uint32_t count) {
  return korv::ComputeCrc32(CrcTable(), data, count);
}

int32_t WinPlatform::AppendRecipients(const uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength,
                                      const char* to, const char* cc, const char* bcc) {
  return korv::AppendRecipients(*this, data, length, out, outLength, to, cc, bcc);
}

int32_t WinPlatform::AppendText(const uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength,
                                const char* text) {
  return korv::AppendText(*this, data, length, out, outLength, text);
}

int32_t WinPlatform::ExtractBody(const uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength) {
  return korv::ExtractBody(*this, data, length, out, outLength);
}

int32_t WinPlatform::ExtractTrailer(const uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength) {
  return korv::ExtractTrailer(*this, data, length, out, outLength);
}

void WinPlatform::ExtractTagged(const uint8_t* data, uint32_t length, const char* tag, char* out) {
  korv::ExtractTagged(*this, data, length, tag, out);
}

std::unique_ptr<WinPlatform> NewServices() {
  std::unique_ptr<WinPlatform> services = NewObject<WinPlatform>();
  if (services != nullptr && services->Init(0) != 0) services.reset();
  return services;
}

}  // namespace korv
