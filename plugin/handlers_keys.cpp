// Handlers of the key store: the two key checksum methods. They write the
// checksums as the host's 32-bit integers; on failure both stay 0.
#include "keys/key_integrity.h"
#include "platform/result_codes.h"
#include "plugin/handler_support.h"
#include "plugin/handlers.h"
#include "services/win_platform.h"

namespace korv::plugin {

int32_t RB_CDECL RBKorvelanCRC32(HS username, HS keypath, int32_t year, int32_t* crcshouldbe,
                                 int32_t* crcfound) {
  return Guarded([&] {
    // Zeroed first, because CheckKeyCrc does not run when no services object can be made.
    uint32_t stored = 0, computed = 0;
    const std::unique_ptr<WinPlatform> services = NewServices();
    const int32_t code = services == nullptr
                             ? kErrGeneric
                             : CheckKeyCrc(services.get(), InText(username), InText(keypath), year, &stored,
                                           &computed);
    // Written whatever the code is, so the host's integers do not keep an earlier value after a
    // failed check. The cast keeps the 32 bits: 0xFFFFFFFF arrives as -1.
    if (crcshouldbe != nullptr) *crcshouldbe = static_cast<int32_t>(stored);
    if (crcfound != nullptr) *crcfound = static_cast<int32_t>(computed);
    return code;
  });
}

// Takes no user name and gives back a single checksum, the one ReadKeyCrc puts in stored, through
// the host's crcfound.
int32_t RB_CDECL RBKorvelanReadCRC32(HS keypath, int32_t year, int32_t* crcfound) {
  return Guarded([&] {
    uint32_t stored = 0;
    const std::unique_ptr<WinPlatform> services = NewServices();
    const int32_t code =
        services == nullptr ? kErrGeneric : ReadKeyCrc(services.get(), InText(keypath), year, &stored);
    if (crcfound != nullptr) *crcfound = static_cast<int32_t>(stored);
    return code;
  });
}

}  // namespace korv::plugin
