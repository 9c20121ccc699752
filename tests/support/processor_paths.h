// The processor paths a kernel family can take, for tests and fuzz
// harnesses that hold the paths to the same answers: every kernel on its
// portable twin, everything but AVX2 (the 16-byte kernels where a family
// has several widths), everything but AVX-512 (the 32-byte ones), and
// everything the processor has. A path the processor
// cannot take falls back to a narrower one, so each is always runnable.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/cpu_features.h"

namespace korvtest {

struct ProcessorPath {
  const char* name;
  uint32_t allowed;  // for cpu::Force
};

inline const std::vector<ProcessorPath>& ProcessorPaths() {
  static const std::vector<ProcessorPath> paths = {
      {"portable", 0},
      {"no AVX2", korv::cpu::kEveryFeature & ~korv::cpu::kAvx2},
      {"no AVX-512", korv::cpu::kEveryFeature & ~korv::cpu::kAvx512Bytes},
      {"every feature", korv::cpu::kEveryFeature},
  };
  return paths;
}

// Puts the process on a path for a scope, and back on every feature after.
class OnPath {
 public:
  explicit OnPath(const ProcessorPath& p) { korv::cpu::Force(p.allowed); }
  ~OnPath() { korv::cpu::ForcePortable(false); }
  OnPath(const OnPath&) = delete;
  OnPath& operator=(const OnPath&) = delete;
};

}  // namespace korvtest
