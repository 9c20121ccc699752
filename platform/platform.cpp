// The portable operations and neutral defaults of the services object:
// bounded reads and writes, hexadecimal numbers, searches, byte order, line
// end. Text conversion lives in text_conversion.cpp, the heap in heap.cpp.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/fault_injection.h"
#include "platform/heap.h"
#include "platform/hex.h"
#include "platform/platform.h"

namespace korv {

// =========================================================================
// Platform: portable implementations and neutral defaults
// =========================================================================

int32_t Platform::Init(int32_t) { return 0; }

void* Platform::Allocate(uint32_t) { return nullptr; }

void Platform::Release(void** buffer, uint32_t) {
  // The base owns no heap: it only forgets the pointer.
  if (buffer != nullptr) *buffer = nullptr;
}

void Platform::CopyBytes(const void*, void*, uint32_t) {}

KeyFile* Platform::OpenKeyFile(const char*) { return nullptr; }

KeyFile* Platform::OpenKeyFileForHeader(KeyHeader*) { return nullptr; }

int32_t Platform::FormatInteger(int32_t value, char* out) {
  // Callers give room for "%d" of any 32-bit value: 11 characters and a NUL.
  return std::snprintf(out, 12, "%d", static_cast<int>(value));
}

void Platform::GetBytes(const void* source, uint32_t sourceLength, void* destination, uint32_t count,
                        uint32_t* position) {
  // Sum in 64 bits: a position near 2^32 must not wrap past the bound.
  if (uint64_t(*position) + count > sourceLength) return;  // refused: the position stays
  if (destination != nullptr && count != 0) {
    std::memcpy(destination, static_cast<const uint8_t*>(source) + *position, count);
  }
  *position += count;
}

void Platform::PutBytes(const void* source, uint32_t count, void* destination, uint32_t* position,
                        int32_t write) {
  // No bound here: a pass with write 0 measures the layout the caller sizes.
  if (write == 1 && count != 0) {
    std::memcpy(static_cast<uint8_t*>(destination) + *position, source, count);
  }
  *position += count;
}

void Platform::PutHex8(uint32_t value, char** cursor) {
  char* out = *cursor;
  for (int i = 0; i < 8; ++i) out[i] = kUpperHexDigits[(value >> (28 - 4 * i)) & 15];
  *cursor += 8;  // no terminator: the caller goes on writing after the number
}

uint32_t Platform::GetHex8(const char** cursor) {
  // No validation, by design of the stored format: lower-case digits give
  // other values ('a' counts 42), and peers write upper case only.
  const char* in = *cursor;
  uint32_t value = 0;
  for (int i = 0; i < 8; ++i) {
    const auto c = static_cast<uint8_t>(in[i]);
    const uint32_t digit = c >= 0x41 ? uint32_t(c) - 55 : uint32_t(c) - 48;
    value = value * 16 + digit;
  }
  *cursor += 8;
  return value;
}

int32_t Platform::FindFirst(const void* data, uint32_t length, const char* pattern) {
  const size_t p = std::strlen(pattern);
  if (p > length) return -1;
  if (p == 0) return 0;  // an empty pattern matches at once (data may be null)
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Candidates are the places of the pattern's first byte (memchr runs far
  // ahead of a compare at every offset on long texts); the rest is compared
  // there.
  const size_t lastStart = length - p;
  const int first = static_cast<unsigned char>(pattern[0]);
  for (size_t start = 0; start <= lastStart; ++start) {
    const void* hit = std::memchr(bytes + start, first, lastStart - start + 1);
    if (hit == nullptr) return -1;
    start = static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes);
    if (std::memcmp(bytes + start + 1, pattern + 1, p - 1) == 0) return static_cast<int32_t>(start);
  }
  return -1;
}

int32_t Platform::FindLast(const void* data, uint32_t length, const char* pattern) {
  const size_t p = std::strlen(pattern);
  if (p > length) return -1;
  if (p == 0) return static_cast<int32_t>(length);  // the last start tried is length
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t start = length - p + 1; start-- > 0;) {
    if (std::memcmp(bytes + start, pattern, p) == 0) return static_cast<int32_t>(start);
  }
  return -1;
}

void Platform::ByteSwap32(void* value) {
  if (IsLittleEndian() != 1) return;
  reverse4(value);
}

void Platform::ByteSwapU32(void* value) { ByteSwap32(value); }

void Platform::ByteSwap16(void* value) {
  if (IsLittleEndian() != 1) return;
  auto* b = static_cast<uint8_t*>(value);
  const uint8_t t = b[0];
  b[0] = b[1];
  b[1] = t;
}

const char* Platform::LineEnd() {
  lineEnd_[0] = '\r';
  lineEnd_[1] = '\n';
  lineEnd_[2] = 0;
  return lineEnd_;
}

int32_t Platform::IsLittleEndian() {
  // Decided through CopyBytes, as every byte move of the system is; the
  // bytes start at zero so the base (whose CopyBytes does nothing) says 0.
  const int32_t one = 1;
  uint8_t bytes[4] = {0, 0, 0, 0};
  CopyBytes(&one, bytes, 4);
  return bytes[0] == 1 ? 1 : 0;
}

void* Platform::AllocateBlock(uint32_t size) { return Allocate(size); }

void* Platform::BlockAddress(void* block) { return block; }

void Platform::ReleaseBlock(void** block) { Release(block, 0); }

Platform::~Platform() { heap::FreeKeptAreas(); }

uint32_t Platform::CapacityOf(const void* buffer) {
  const size_t usable = heap::UsableSize(buffer);
  return usable > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(usable);
}

void* Platform::AllocateForOverwrite(uint32_t size) {
  if (fault::ShouldFail(fault::Site::kAllocate)) return nullptr;
  if (size == 0) return nullptr;
  return heap::Take(size);  // the heap of WinPlatform's Allocate
}

}  // namespace korv
