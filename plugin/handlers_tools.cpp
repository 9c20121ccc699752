// Small tools: hexadecimal text, SHA-1 digests, and one byte of a file.
#include <cstring>

#include "platform/hex.h"
#include "platform/result_codes.h"
#include "platform/sha1.h"
#include "platform/write_byte.h"
#include "plugin/handler_support.h"
#include "plugin/handlers.h"
#include "services/win_platform.h"

namespace korv::plugin {

void RB_CDECL RBHexadecimal(HS donnees, HS* resultat) {
  const char* text = InText(donnees);
  WinPlatform services;
  char* hex = nullptr;
  uint32_t length = 0;
  // A failed allocation gives an empty resultat; there is no result value.
  HexText(&services, text, static_cast<uint32_t>(std::strlen(text)), &hex, &length);
  StoreBytes(resultat, hex, length);
  if (hex != nullptr) services.Free(hex);
}

int32_t RB_CDECL RBSha1(HS donnees, HS* resultat) {
  const char* text = InText(donnees);
  char hex[kSha1HexDigits];
  Sha1Hex(text, static_cast<uint32_t>(std::strlen(text)), hex);
  StoreBytes(resultat, hex, kSha1HexDigits);
  return kOk;
}

int32_t RB_CDECL RBWriteByte(HS path, int32_t frompos, int32_t valuepos, int32_t* oldvalue) {
  return WriteByteAt(InText(path), frompos, valuepos, oldvalue);
}

}  // namespace korv::plugin
