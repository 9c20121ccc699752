/*
 * Turns bytes into allocated hexadecimal text, setting the outputs only once it is complete.
 */
#include "platform/hex.h"

#include "platform/platform.h"
#include "platform/result_codes.h"

namespace korv {

int32_t HexText(Platform* services, const void* data, uint32_t length, char** out, uint32_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  // At most 2147483647 bytes pass, so 2 * length + 1 peaks at exactly UINT32_MAX.
  if (length > (UINT32_MAX - 1) / 2) return kErrNoMemory;
  char* text = static_cast<char*>(services->Allocate(2 * length + 1));
  if (text == nullptr) return kErrNoMemory;
  HexEncode(data, length, text);
  text[2 * size_t(length)] = '\0';
  *out = text;
  *outLength = 2 * length;
  return kOk;
}

}  // namespace korv
