/*
 * Carries strings between the host and the operations on behalf of the handlers. InText reads an
 * argument. Finish builds the host strings through StoreText, StoreBytes or StoreEmpty and only
 * then passes the returned texts to ReleaseText, so each text is still alive while its host string
 * is built.
 */
#include "plugin/handler_support.h"

#include <cstring>

#include "platform/secure_wipe.h"
#include "plugin/host_bridge.h"
#include "services/win_platform.h"

namespace korv::plugin {

const char* InText(HostString s) {
  const char* text = StringGetCString(s);
  return text != nullptr ? text : "";
}

void StoreBytes(HostString* slot, const void* bytes, uint32_t length) {
  if (slot == nullptr) return;
  // Gives REALBuildString a valid address even when there are no bytes.
  static const char kEmpty[1] = {0};
  *slot = REALBuildString(length != 0 && bytes != nullptr ? bytes : kEmpty,
                          bytes != nullptr ? static_cast<int32_t>(length) : 0);
}

void StoreEmpty(HostString* slot) { StoreBytes(slot, nullptr, 0); }

void StoreText(HostString* slot, const void* text, uint32_t maxLength) {
  if (text == nullptr) {
    StoreEmpty(slot);
    return;
  }
  const void* nul = std::memchr(text, 0, maxLength);
  // "abc" in a 200-byte buffer gives 3; with no NUL in range, all maxLength bytes are taken.
  const uint32_t length =
      nul != nullptr ? static_cast<uint32_t>(static_cast<const char*>(nul) - static_cast<const char*>(text))
                     : maxLength;
  StoreBytes(slot, text, length);
}

void ReleaseText(OutText& text) {
  if (text.data != nullptr) {
    // Texts handed back are plaintext (message bodies and trailers,
    // reports) but for the encrypted message: every one but that goes
    // wiped.
    if (text.secret) SecureWipe(text.data, text.length);
    WinPlatform services;
    services.Free(text.data);
  }
  text.length = 0;
}

int32_t Finish(int32_t code, std::initializer_list<ByRefResult> results, std::initializer_list<OutText*> release) {
  for (const ByRefResult& r : results) {
    if (code == kOk && r.noNul) {
      StoreBytes(r.slot, r.text, r.length);
    } else if (code == kOk) {
      StoreText(r.slot, r.text, r.length);
    } else {
      // On failure the text is ignored, even if the operation returned one.
      StoreEmpty(r.slot);
    }
  }
  for (OutText* t : release) {
    if (t != nullptr) ReleaseText(*t);
  }
  return code;
}

}  // namespace korv::plugin
