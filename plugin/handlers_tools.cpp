// Small tools: hexadecimal text, SHA-1 digests, and one byte of a file.
#include <cstdio>
#include <cstring>

#include "platform/hex.h"
#include "platform/platform.h"
#include "platform/result_codes.h"
#include "platform/sha1.h"
#include "plugin/handler_support.h"
#include "plugin/handlers.h"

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
  if (oldvalue != nullptr) *oldvalue = 0;
  const char* name = InText(path);
  std::FILE* f = std::fopen(name, "r+b");  // existing file, byte-exact, not truncated
  if (f == nullptr) return kErrGeneric;
  auto fail = [f](int32_t code) {
    std::fclose(f);
    return code;
  };
  if (frompos < 0 || std::fseek(f, frompos, SEEK_SET) != 0) return fail(kErrGeneric);
  const int old = std::fgetc(f);
  if (old == EOF) return fail(kErrGeneric);  // at or past the end: nothing is written
  if (oldvalue != nullptr) *oldvalue = static_cast<int8_t>(static_cast<uint8_t>(old));
  if (std::fseek(f, frompos, SEEK_SET) != 0) return fail(kErrNotOpen);
  const bool written = std::fputc(valuepos & 0xFF, f) != EOF;
  const bool closed = std::fclose(f) == 0;  // a failed flush is a failed write
  return written && closed ? kOk : kErrNotOpen;
}

}  // namespace korv::plugin
