// The virtual operations of the services object: buffers, byte order,
// hexadecimal numbers, searches, line end, key folder, clock and message
// identifiers. Text conversion lives in text_conversion.cpp; the key file,
// CRC-32 and envelope operations live with their data (keys/, messages/).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#if defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#endif

#include "platform/byte_order.h"
#include "platform/fault_injection.h"
#include "platform/hex.h"
#include "platform/local_time.h"
#include "platform/platform.h"
#include "platform/sha1.h"

namespace korv {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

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
  for (int i = 0; i < 8; ++i) out[i] = kHexDigits[(value >> (28 - 4 * i)) & 15];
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

// =========================================================================
// WinPlatform: memory, copying, key folder and the clock
// =========================================================================

namespace {

// The runtime heap for every buffer (free() releases it). Big areas are
// written front to back: on Linux huge pages make that one fault per 2 MB
// instead of one per 4 KB.
//
// A big area released is kept (at most two) for the next big
// buffer instead of going back to the system, whose fresh pages would have
// to be cleared again: a large message passes through several buffers of
// its size in turn. Kept areas go back to the system when a buffer they
// cannot hold is asked for (so they never add to the peak) and whenever a
// services object goes: nothing is kept beyond the operation that released
// it. Callers wipe secret buffers before they release them.
#if defined(__linux__)
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kBigArea = 4 * kHugePage;

struct SpareArea {
  void* area = nullptr;
  size_t capacity = 0;
};

// One set for the process, behind a lock. Not thread-local: the module may
// be unloaded while threads live on, and a thread-local object with a
// destructor in an unloaded module is left for the runtime (and leak
// checkers) to trip over. Nothing here has a destructor of its own: every
// services object that goes hands the areas back.
struct SpareAreas {
  SpareArea slot[2];
  void FreeAll() {
    for (SpareArea& s : slot) {
      std::free(s.area);
      s = SpareArea{};
    }
  }
};

SpareAreas gSpare;       // guarded by gSpareLock
std::mutex gSpareLock;
#endif

void* TakeArea(uint32_t size) {
#if defined(__linux__)
  if (size >= kBigArea) {
    const size_t rounded = (size_t(size) + kHugePage - 1) & ~(kHugePage - 1);
    const std::lock_guard<std::mutex> hold(gSpareLock);
    // The smallest kept area that holds the buffer; its pages beyond the
    // buffer go back to the system, so the buffer costs no more memory than
    // an area of its own.
    SpareArea* best = nullptr;
    for (SpareArea& s : gSpare.slot) {
      if (s.area != nullptr && s.capacity >= rounded && (best == nullptr || s.capacity < best->capacity)) best = &s;
    }
    if (best != nullptr) {
      void* area = best->area;
      if (best->capacity > rounded) {
        madvise(static_cast<uint8_t*>(area) + rounded, best->capacity - rounded, MADV_DONTNEED);
      }
      *best = SpareArea{};
      return area;
    }
    gSpare.FreeAll();
    // A 64-bit area is mapped with room for a later buffer up to half as
    // large again (an armoured text, 1.38 times its bytes; a text whose
    // line ends widen): pages never touched cost no memory, only addresses.
    size_t reserved = rounded;
    if (sizeof(void*) == 8) reserved = (rounded + rounded / 2 + kHugePage - 1) & ~(kHugePage - 1);
    void* area = std::aligned_alloc(kHugePage, reserved);
    if (area == nullptr && reserved != rounded) area = std::aligned_alloc(kHugePage, reserved = rounded);
    if (area != nullptr) madvise(area, reserved, MADV_HUGEPAGE);
    return area;
  }
#endif
  return std::malloc(size);
}

void GiveBackArea(void* area) {
  if (area == nullptr) return;
#if defined(__linux__)
  const size_t usable = malloc_usable_size(area);
  if (usable >= kBigArea && reinterpret_cast<uintptr_t>(area) % kHugePage == 0) {
    const size_t capacity = usable & ~(kHugePage - 1);  // whole huge pages
    const std::lock_guard<std::mutex> hold(gSpareLock);
    SpareArea* slot = nullptr;
    for (SpareArea& s : gSpare.slot) {
      if (s.area == nullptr) slot = &s;
    }
    if (slot == nullptr) {
      // Both taken: the smallest of the three goes back to the system.
      slot = gSpare.slot[0].capacity <= gSpare.slot[1].capacity ? &gSpare.slot[0] : &gSpare.slot[1];
      if (slot->capacity >= capacity) {
        std::free(area);
        return;
      }
      std::free(slot->area);
    }
    *slot = SpareArea{area, capacity};
    return;
  }
#endif
  std::free(area);
}

}  // namespace

Platform::~Platform() {
#if defined(__linux__)
  const std::lock_guard<std::mutex> hold(gSpareLock);
  gSpare.FreeAll();
#endif
}


int32_t WinPlatform::Init(int32_t) {
  keyFolder_[0] = 0;
  return 0;
}

void* WinPlatform::Allocate(uint32_t size) {
  if (fault::ShouldFail(fault::Site::kAllocate)) return nullptr;
  // A size of 0 gives no buffer: callers treat it as out of memory.
  if (size == 0) return nullptr;
  // Every instance uses the runtime heap, so a buffer from one services
  // object may be released through another.
  void* buffer = TakeArea(size);
  if (buffer != nullptr) std::memset(buffer, 0x20, size);  // spaces, not zeros
  return buffer;
}

void* Platform::AllocateForOverwrite(uint32_t size) {
  if (fault::ShouldFail(fault::Site::kAllocate)) return nullptr;
  if (size == 0) return nullptr;
  return TakeArea(size);  // the runtime heap, as WinPlatform's Allocate
}

void WinPlatform::Release(void** buffer, uint32_t) {
  if (buffer == nullptr) return;
  GiveBackArea(*buffer);
  *buffer = nullptr;
}

void WinPlatform::CopyBytes(const void* source, void* destination, uint32_t count) {
  if (count != 0) std::memcpy(destination, source, count);
}

void WinPlatform::CurrentKeyYear(char* out) {
  // Years since 1900; two-digit years before 90 belong to the 2000s.
  int years = LocalTimeNow().tm_year;
  if (years < 90) years += 100;
  std::snprintf(out, 12, "%d", years);
}

void WinPlatform::SetKeyFolder(const char* path) {
  // A longer folder is refused, never cut: a cut path names another folder.
  if (path == nullptr || std::strlen(path) > kKeyFolderMax) {
    keyFolder_[0] = 0;
    return;
  }
  std::strcpy(keyFolder_, path);
}

void WinPlatform::MakeMessageId(const void* data, uint32_t length, char* out) {
  if (data == nullptr || out == nullptr) return;
  out[0] = 0;
  const std::tm t = LocalTimeNow();
  // Six numbers run together, month from 0: peers derive the same form.
  char stamp[80];
  const int stampLength = std::snprintf(stamp, sizeof stamp, "%d%d%d%d%d%d", t.tm_year, t.tm_mon, t.tm_mday,
                                        t.tm_hour, t.tm_min, t.tm_sec);
  if (stampLength <= 0 || uint64_t(length) + uint32_t(stampLength) > UINT32_MAX) return;
  // The digest of the data followed by the stamp. The data is hashed where
  // it lies (a whole message is not copied for it); the buffer that is
  // allocated holds the stamp, and without it the output stays empty.
  PlatformBuffer<uint8_t> buffer(this, static_cast<uint8_t*>(Allocate(uint32_t(stampLength))));
  if (!buffer) return;  // output stays empty
  CopyBytes(stamp, buffer.get(), uint32_t(stampLength));
  Sha1Context context;
  Sha1Init(&context);
  Sha1Update(&context, data, length);
  Sha1Update(&context, buffer.get(), uint32_t(stampLength));
  uint8_t digest[20];
  Sha1Final(&context, digest);
  BytesToHex(digest, 20, out);
}

void WinPlatform::BytesToHex(const void* data, uint32_t length, char* out) {
  HexEncode(data, length, out);
  out[2 * size_t(length)] = 0;
}

void WinPlatform::ByteToHex(uint8_t byte, char* out) { ByteToHexDigits(byte, out); }

void WinPlatform::FormatDateTime(char* out) {
  const std::tm t = LocalTimeNow();
  // 19 characters and a NUL for any four-digit year, as callers size it.
  char text[80];
  const int n = std::snprintf(text, sizeof text, "%d-%.2d-%.2d %.2d:%.2d:%.2d", t.tm_year + 1900, t.tm_mon + 1,
                              t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::memcpy(out, text, size_t(n) + 1);
}

}  // namespace korv
