// The Macintosh/Windows conversions on every processor path
// (tests/support/processor_paths.h), the vector kernels against the
// portable map and copy. Input: the text. Checks: both directions give the
// same bytes and length on every path as on the portable one, and the
// Windows form has no LF left.
#include <cstdint>
#include <cstring>
#include <string>

#include "services/win_platform.h"
#include "tests/support/processor_paths.h"

namespace {

std::string Convert(korv::WinPlatform& services, const uint8_t* data, size_t size, bool toMac) {
  if (size == 0) return std::string();
  auto* buffer = static_cast<uint8_t*>(services.Allocate(uint32_t(size)));
  if (buffer == nullptr) __builtin_trap();
  std::memcpy(buffer, data, size);
  uint32_t length = uint32_t(size);
  const int32_t code = toMac ? services.WindowsToMac(&buffer, &length) : services.MacToWindows(&buffer, &length);
  if (code != 0) __builtin_trap();
  std::string out(reinterpret_cast<const char*>(buffer), length);
  services.Free(buffer);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  korv::WinPlatform services;
  services.Init(0);
  for (bool toMac : {true, false}) {
    korv::cpu::Force(0);
    const std::string reference = Convert(services, data, size, toMac);
    if (toMac && reference.find('\n') != std::string::npos) __builtin_trap();
    for (const korvtest::ProcessorPath& path : korvtest::ProcessorPaths()) {
      korvtest::OnPath on(path);
      if (Convert(services, data, size, toMac) != reference) __builtin_trap();
    }
  }
  return 0;
}
