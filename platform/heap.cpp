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
#include "platform/heap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#elif defined(_WIN32)
#include <malloc.h>
#endif

namespace korv::heap {
namespace {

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

#ifdef KORV_FAULT_INJECTION
// Test builds only: KORV_RELEASE_SCAN=<hex bytes> makes every release look
// through the whole block for those bytes before it goes, and say so on
// standard error when they are there. A test that puts a distinctive run
// into a message or an attachment learns that way whether any buffer went
// back to the heap still holding it (plaintext that was not wiped). No
// destructor: see SpareAreas.
struct ScanPattern {
  uint8_t bytes[64];
  size_t length = 0;
};

const ScanPattern& ReleaseScanPattern() {
  static const ScanPattern pattern = [] {
    ScanPattern p;
    const char* hex = std::getenv("KORV_RELEASE_SCAN");
    if (hex == nullptr) return p;
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0 && p.length < sizeof p.bytes; i += 2) {
      const int high = nibble(hex[i]), low = nibble(hex[i + 1]);
      if (high < 0 || low < 0) return ScanPattern{};  // not a pattern: no scan
      p.bytes[p.length++] = uint8_t(high << 4 | low);
    }
    return p;
  }();
  return pattern;
}

bool Holds(const uint8_t* data, size_t size, const ScanPattern& p) {
  if (size < p.length) return false;
  const uint8_t* const last = data + (size - p.length);
  for (const uint8_t* at = data; at <= last; ++at) {
    at = static_cast<const uint8_t*>(std::memchr(at, p.bytes[0], size_t(last - at) + 1));
    if (at == nullptr) return false;
    if (std::memcmp(at, p.bytes, p.length) == 0) return true;
  }
  return false;
}

void ScanBeforeRelease(const void* block) {
  const ScanPattern& p = ReleaseScanPattern();
  if (p.length == 0) return;
  if (Holds(static_cast<const uint8_t*>(block), UsableSize(block), p)) {
    std::fprintf(stderr, "korv-release-scan: a released block holds the pattern\n");
    std::fflush(stderr);
  }
}
#endif

}  // namespace

size_t UsableSize(const void* block) {
  if (block == nullptr) return 0;
#if defined(__linux__)
  return malloc_usable_size(const_cast<void*>(block));
#elif defined(_WIN32)
  return _msize(const_cast<void*>(block));
#else
  return 0;
#endif
}

void* Take(uint32_t size) {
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

void GiveBack(void* block) {
  if (block == nullptr) return;
#ifdef KORV_FAULT_INJECTION
  ScanBeforeRelease(block);
#endif
#if defined(__linux__)
  const size_t usable = malloc_usable_size(block);
  if (usable >= kBigArea && reinterpret_cast<uintptr_t>(block) % kHugePage == 0) {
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
        std::free(block);
        return;
      }
      std::free(slot->area);
    }
    *slot = SpareArea{block, capacity};
    return;
  }
#endif
  std::free(block);
}

void FreeKeptAreas() {
#if defined(__linux__)
  const std::lock_guard<std::mutex> hold(gSpareLock);
  gSpare.FreeAll();
#endif
}

}  // namespace korv::heap
