/*
 * Runs CPUID on the first query and answers later ones from the cached result.
 */
#include "platform/cpu_features.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
#define KORV_X86_CPUID 1
#endif

namespace korv::cpu {
namespace {

struct Features {
  bool sha = false;
};

Features Detect() {
  Features f;
#ifdef KORV_X86_CPUID
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Leaf 0 puts the highest basic leaf in eax; __cpuid_count below reads leaf 7 without checking
  // that it exists.
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0 || eax < 7) return f;
  __get_cpuid(1, &eax, &ebx, &ecx, &edx);
  const bool ssse3 = (ecx >> 9) & 1;
  const bool sse41 = (ecx >> 19) & 1;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  const bool sha = (ebx >> 29) & 1;
  f.sha = sha && ssse3 && sse41;
#endif
  return f;
}

const Features& Cached() {
  // Concurrent first callers still run Detect once, since initialisation of a local static is
  // thread-safe.
  static const Features features = Detect();
  return features;
}

}  // namespace

bool HasShaExtensions() { return Cached().sha; }

}  // namespace korv::cpu
