// Small tools answered in the handlers themselves.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/result_codes.h"
#include "platform/sha1.h"
#include "plugin/handler_support.h"
#include "plugin/handlers.h"

namespace korv::plugin {
namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}

void RB_CDECL RBHexadecimal(HS donnees, HS* resultat) {
  const char* text = InText(donnees);
  const uint32_t n = static_cast<uint32_t>(std::strlen(text));
  WinPlatform services;
  services.Init(0);
  // 2n + 1 cannot overflow: a host text is far below 2 GiB.
  char* out = static_cast<char*>(services.Allocate(2 * n + 1));
  if (out == nullptr) {  // a failed allocation gives an empty resultat
    StoreEmpty(resultat);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    out[2 * i] = kHexDigits[b >> 4];
    out[2 * i + 1] = kHexDigits[b & 15];
  }
  out[2 * n] = 0;
  StoreBytes(resultat, out, 2 * n);
  services.Free(out);
}

int32_t RB_CDECL RBSha1(HS donnees, HS* resultat) {
  const char* text = InText(donnees);
  uint8_t digest[20];
  Sha1(text, static_cast<uint32_t>(std::strlen(text)), digest);
  char hex[40];
  for (int i = 0; i < 20; ++i) {
    hex[2 * i] = kHexDigits[digest[i] >> 4];
    hex[2 * i + 1] = kHexDigits[digest[i] & 15];
  }
  StoreBytes(resultat, hex, 40);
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
