// The Macintosh/Windows conversions on every processor path
// (tests/support/processor_paths.h), the vector kernels against the
// portable map and copy. Input: the text. Checks: both directions give the
// same bytes and length on every path as on the portable one, and the
// Windows form has no LF left; the widening in place behind the key headers
// and the scan before it give the same on every path too, and so does the
// measure of the text as a NUL-terminated one (its length to the first NUL
// and the LFs before it), the text alone in a buffer of its size.
#include <cstdint>
#include <cstring>
#include <memory>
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

// The widening in place behind the two key headers, and the scan that
// goes before it, as one string: the Windows form, then the scan's fields.
std::string InPlace(korv::WinPlatform& services, const uint8_t* data, size_t size) {
  const korv::Platform::MacTextScan scan = services.ScanMacText(data, uint32_t(size), "#DESTBEGIN#");
  uint8_t* copy = nullptr;
  uint32_t copyLength = 0;
  if (services.MacToWindowsCopy(data, uint32_t(size), 1, &copy, &copyLength) != 0) __builtin_trap();
  services.Free(copy);
  std::string buffer(448 + size + copyLength + 1, '\xEE');
  std::memcpy(&buffer[448], data, size);
  uint32_t length = 0;
  const uint64_t crs = uint64_t(copyLength) - size;
  if (services.MacToWindowsInPlace(reinterpret_cast<uint8_t*>(&buffer[0]), uint32_t(buffer.size()), 448,
                                   uint32_t(size), 1, &length, &crs) != 0 ||
      length != copyLength)
    __builtin_trap();
  buffer.resize(length);
  return buffer + "|" + std::to_string(scan.split) + "," + std::to_string(scan.crs) + "," +
         std::to_string(scan.nul) + "," + std::to_string(scan.nul < size ? scan.crsBeforeNul : 0);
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
  {
    // The text and its terminator in a buffer of exactly their size: a
    // read past it is a fault the address checker reports.
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';
    const size_t length = strnlen(text.get(), size);
    uint64_t lfs = 0;
    for (size_t i = 0; i < length; ++i) lfs += text[i] == '\n';
    for (const korvtest::ProcessorPath& path : korvtest::ProcessorPaths()) {
      korvtest::OnPath on(path);
      uint64_t got = 0;
      if (services.MeasureWindowsText(text.get(), uint64_t(1) << 32, &got) != length || got != lfs) __builtin_trap();
    }
  }
  korv::cpu::Force(0);
  const std::string inPlace = InPlace(services, data, size);
  for (const korvtest::ProcessorPath& path : korvtest::ProcessorPaths()) {
    korvtest::OnPath on(path);
    if (InPlace(services, data, size) != inPlace) __builtin_trap();
  }
  return 0;
}
