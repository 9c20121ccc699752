// Processor features that select the fast kernels: detected once per
// process, and the one switch that keeps kernels off them.
//
// Each kernel family has a portable twin with the same results; the family
// runs its fast kernel only when every feature it needs is both present and
// allowed. What is allowed starts as everything, or nothing when the process
// starts with the environment variable KORV_CPU=portable (other values are
// ignored); Force() changes it at any time, from any thread.
#pragma once
#include <atomic>
#include <cstdint>

namespace korv::cpu {

enum Feature : uint32_t {
  kSsse3 = 1u << 0,
  kSse41 = 1u << 1,
  kPclmul = 1u << 2,
  kAvx2 = 1u << 3,  // only where the system saves the wide registers
  kSha = 1u << 4,
  kVpclmul = 1u << 5,  // the carry-less multiply on the wide registers
  // AVX-512 with byte permutes and byte compress (F, BW, VBMI, VBMI2), only
  // where the system saves the 512-bit registers and their masks
  kAvx512Bytes = 1u << 6,
};
constexpr uint32_t kEveryFeature = kSsse3 | kSse41 | kPclmul | kAvx2 | kSha | kVpclmul | kAvx512Bytes;

enum class Kernel : int {
  kCrc32Fold,   // carry-less multiply folding of the CRC-32
  kXorWide,     // keystream XOR 32 bytes per instruction
  kArmour,      // the armour's three coders, sixteen characters per step
  kSha1Rounds,  // SHA-1 on the SHA extensions
  kArmourWide,  // the armour's coders, thirty-two characters per step
  kTextMap,     // the Macintosh/Windows byte maps and line-end counts
  kBase64Wide,  // whole base64 groups of mail bodies, thirty-two characters per step
  kCrc32Wide,   // CRC-32 folding on the 256-bit carry-less multiply
  kArmour512,   // the armour's coders on 512-bit byte permutes, a body line per step
  kTextMap512,  // the byte maps on 512-bit byte permutes, line feeds dropped by compress
  kCount
};

// The features the kernel's instructions need (never none, so no kernel
// runs on a processor without x86 features).
constexpr uint32_t Needs(Kernel k) {
  switch (k) {
    case Kernel::kCrc32Fold: return kPclmul | kSse41;
    case Kernel::kXorWide: return kAvx2;
    case Kernel::kArmour: return kSsse3;
    case Kernel::kSha1Rounds: return kSha | kSsse3 | kSse41;
    case Kernel::kArmourWide: return kAvx2;
    case Kernel::kTextMap: return kAvx2;
    case Kernel::kBase64Wide: return kAvx2;
    case Kernel::kCrc32Wide: return kAvx2 | kVpclmul | kPclmul | kSse41;
    case Kernel::kArmour512: return kAvx512Bytes | kAvx2;
    case Kernel::kTextMap512: return kAvx512Bytes | kAvx2;
    case Kernel::kCount: break;
  }
  return ~0u;
}
const char* Name(Kernel k);

// What the processor has (0 off x86).
uint32_t Detected();
// Kernels use only the features in allowed & Detected() from now on.
void Force(uint32_t allowed);
// Force(0) or Force(kEveryFeature): every family on its portable twin, or
// each on the best path the processor offers.
void ForcePortable(bool portable);

namespace detail {
constexpr uint32_t kNotYet = 1u << 31;
// Detected() & allowed, kNotYet before the first question.
inline std::atomic<uint32_t> active{kNotYet};
uint32_t FirstActive();
}  // namespace detail

// The features kernels may use now. Inline: dispatch points ask it per call.
inline uint32_t Active() {
  const uint32_t a = detail::active.load(std::memory_order_relaxed);
  return (a & detail::kNotYet) ? detail::FirstActive() : a;
}
// True when the family runs its fast kernel now.
inline bool Use(Kernel k) { return (Active() & Needs(k)) == Needs(k); }
// The next wider family that runs instead of k when both may run (the
// armour's AVX2 coders take the place of its SSSE3 ones and its AVX-512
// coders that of the AVX2 ones, the 256-bit CRC folding that of the 128-bit
// one, the AVX-512 byte maps those on AVX2), or k itself.
constexpr Kernel SupersededBy(Kernel k) {
  switch (k) {
    case Kernel::kArmour: return Kernel::kArmourWide;
    case Kernel::kArmourWide: return Kernel::kArmour512;
    case Kernel::kCrc32Fold: return Kernel::kCrc32Wide;
    case Kernel::kTextMap: return Kernel::kTextMap512;
    default: return k;
  }
}
// True when the processor could run the family's fast kernel (whatever is
// forced).
inline bool Available(Kernel k) { return (Detected() & Needs(k)) == Needs(k); }

// Test builds count every call of a fast kernel, so tests can tell which
// path really ran. Elsewhere the count is a no-op and FastCalls() is 0.
#ifdef KORV_FAULT_INJECTION
constexpr bool kCountsFastCalls = true;
void CountFastCall(Kernel k);
uint64_t FastCalls(Kernel k);
#else
constexpr bool kCountsFastCalls = false;
inline void CountFastCall(Kernel) {}
inline uint64_t FastCalls(Kernel) { return 0; }
#endif

}  // namespace korv::cpu
