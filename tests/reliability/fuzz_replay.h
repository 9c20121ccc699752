// Registry of the fuzz harness entries compiled into the reliability tests:
// the build wraps every fuzz/<name>_fuzz.cpp with its entry renamed, and
// each wrapper registers itself here, so the kept inputs of a harness run
// through exactly the code the fuzzer ran.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace korvtest::rel {

using FuzzEntry = int (*)(const uint8_t*, size_t);
using FuzzInit = int (*)(int*, char***);

struct FuzzHarness {
  FuzzEntry entry = nullptr;
  FuzzInit init = nullptr;  // LLVMFuzzerInitialize, when the harness has one
};

inline std::map<std::string, FuzzHarness>& FuzzHarnesses() {
  static std::map<std::string, FuzzHarness> harnesses;
  return harnesses;
}

struct FuzzRegistration {
  FuzzRegistration(const char* name, FuzzEntry entry, FuzzInit init) { FuzzHarnesses()[name] = {entry, init}; }
};

}  // namespace korvtest::rel
