// Arbitrary text through the armour decoder, on the processor's fast path
// and on the portable one.
//
// Checks: no crash or leak; the codes are 0, -3, -4 or -7; 0 and -3 hand out
// a buffer, -4 and -7 nothing; both paths agree byte for byte, and the
// NUL-terminated decoder with the counted one on the bytes before the first
// NUL; what decodes with 0 encodes again into text that decodes to the same
// bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "keys/text_armour.h"
#include "platform/cpu_features.h"
#include "services/win_platform.h"

namespace {

struct Decoded {
  int32_t code;
  std::string bytes;
  bool handedOut;
};

Decoded DecodeOnce(korv::WinPlatform& services, const uint8_t* text, uint32_t length) {
  korv::TextArmour armour;
  armour.Init(&services);
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  uint32_t outLength = 7;
  Decoded d;
  d.code = armour.Decode(text, length, &out, &outLength);
  d.handedOut = out != nullptr;
  if (out == nullptr && outLength != 0) std::abort();
  if (out != nullptr) {
    d.bytes.assign(reinterpret_cast<const char*>(out), outLength);
    services.Free(out);
  }
  armour.Term();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  korv::WinPlatform services;
  services.Init(0);
  const auto length = static_cast<uint32_t>(size);

  korv::cpu::ForcePortable(false);
  const Decoded fast = DecodeOnce(services, data, length);
  korv::cpu::ForcePortable(true);
  const Decoded portable = DecodeOnce(services, data, length);
  korv::cpu::ForcePortable(false);

  switch (fast.code) {
    case 0:
    case -3:
      if (!fast.handedOut) std::abort();
      break;
    case -4:
    case -7:
      if (fast.handedOut) std::abort();
      break;
    default:
      std::abort();
  }
  if (fast.code != portable.code || fast.bytes != portable.bytes || fast.handedOut != portable.handedOut)
    std::abort();

  // The same bytes as a NUL-terminated text: DecodeText gives what Decode
  // gives for the bytes before the first NUL.
  {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Decoded cut = DecodeOnce(services, data, static_cast<uint32_t>(std::strlen(text.c_str())));
    korv::TextArmour armour;
    armour.Init(&services);
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    uint32_t outLength = 7;
    const int32_t code = armour.DecodeText(text.c_str(), &out, &outLength);
    if (code != cut.code || (out != nullptr) != cut.handedOut) std::abort();
    if (out == nullptr && outLength != 0) std::abort();
    if (out != nullptr) {
      if (std::string(reinterpret_cast<const char*>(out), outLength) != cut.bytes) std::abort();
      services.Free(out);
    }
  }

  if (fast.code == 0) {
    korv::TextArmour armour;
    armour.Init(&services);
    uint8_t* text = nullptr;
    uint32_t textLength = 0;
    if (armour.Encode(reinterpret_cast<const uint8_t*>(fast.bytes.data()), uint32_t(fast.bytes.size()), &text,
                      &textLength) != 0)
      std::abort();
    const Decoded again = DecodeOnce(services, text, textLength);
    services.Free(text);
    if (again.code != 0 || again.bytes != fast.bytes) std::abort();
  }
  return 0;
}
