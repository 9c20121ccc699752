#include "platform/cpu_features.h"

#include <cstdlib>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
#define KORV_X86_CPUID 1
#endif

namespace korv::cpu {
namespace {

uint32_t Detect() {
  uint32_t f = 0;
#ifdef KORV_X86_CPUID
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return 0;
  const unsigned maxLeaf = eax;
  __get_cpuid(1, &eax, &ebx, &ecx, &edx);
  if ((ecx >> 9) & 1) f |= kSsse3;
  if ((ecx >> 19) & 1) f |= kSse41;
  if ((ecx >> 1) & 1) f |= kPclmul;
  // The wide registers survive a task switch only when the system enabled
  // their saving (XCR0 bits 1 and 2), which the OSXSAVE bit lets us read.
  const bool osxsave = (ecx >> 27) & 1;
  const bool avx = (ecx >> 28) & 1;
  bool wideSaved = false;
  bool widestSaved = false;  // and the 512-bit registers with their masks (bits 5 to 7)
  if (osxsave && avx) {
    unsigned lo = 0, hi = 0;
    __asm__ __volatile__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    wideSaved = (lo & 6) == 6;
    widestSaved = (lo & 0xE6) == 0xE6;
  }
  if (maxLeaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    if (((ebx >> 5) & 1) && wideSaved) f |= kAvx2;
    if ((ebx >> 29) & 1) f |= kSha;
    if (((ecx >> 10) & 1) && wideSaved) f |= kVpclmul;
    // AVX-512 F and BW with the byte permutes (VBMI) and byte compress (VBMI2).
    const bool bytes512 = ((ebx >> 16) & 1) && ((ebx >> 30) & 1) && ((ecx >> 1) & 1) && ((ecx >> 6) & 1);
    if (bytes512 && widestSaved && ((ebx >> 5) & 1)) f |= kAvx512Bytes;
  }
#endif
  return f;
}

uint32_t AllowedAtStart() {
  const char* v = std::getenv("KORV_CPU");
  return v != nullptr && std::strcmp(v, "portable") == 0 ? 0 : kEveryFeature;
}

struct Start {
  uint32_t detected;
  uint32_t allowed;
};

const Start& AtStart() {
  static const Start start{Detect(), AllowedAtStart()};
  return start;
}

// What Force() last allowed, kNotYet while it was never called.
std::atomic<uint32_t> forced{detail::kNotYet};

#ifdef KORV_FAULT_INJECTION
std::atomic<uint64_t> fastCalls[int(Kernel::kCount)];
#endif

}  // namespace

const char* Name(Kernel k) {
  switch (k) {
    case Kernel::kCrc32Fold: return "CRC-32 folding";
    case Kernel::kXorWide: return "wide XOR";
    case Kernel::kArmour: return "armour";
    case Kernel::kSha1Rounds: return "SHA-1 rounds";
    case Kernel::kArmourWide: return "wide armour";
    case Kernel::kTextMap: return "text map";
    case Kernel::kBase64Wide: return "wide base64";
    case Kernel::kCrc32Wide: return "wide CRC-32 folding";
    case Kernel::kArmour512: return "512-bit armour";
    case Kernel::kTextMap512: return "512-bit text map";
    case Kernel::kCount: break;
  }
  return "?";
}

uint32_t Detected() { return AtStart().detected; }

void Force(uint32_t allowed) {
  allowed &= kEveryFeature;
  forced.store(allowed, std::memory_order_relaxed);
  detail::active.store(Detected() & allowed, std::memory_order_relaxed);
}

void ForcePortable(bool portable) { Force(portable ? 0 : kEveryFeature); }

namespace detail {

// Fills `active` once. A Force() on another thread meanwhile wins: it
// stores after reading `forced`, or the exchange below sees its value.
uint32_t FirstActive() {
  const Start& start = AtStart();
  const uint32_t f = forced.load(std::memory_order_relaxed);
  uint32_t expected = kNotYet;
  active.compare_exchange_strong(expected, start.detected & ((f & kNotYet) ? start.allowed : f),
                                 std::memory_order_relaxed);
  return active.load(std::memory_order_relaxed);
}

}  // namespace detail

#ifdef KORV_FAULT_INJECTION
void CountFastCall(Kernel k) { fastCalls[int(k)].fetch_add(1, std::memory_order_relaxed); }
uint64_t FastCalls(Kernel k) { return fastCalls[int(k)].load(std::memory_order_relaxed); }
#endif

}  // namespace korv::cpu
