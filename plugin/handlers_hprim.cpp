// RBDHPRIM: a scrambled HPRIM report record -> readable text, sender and
// doctor names.
#include "hprim/hprim_decoder.h"
#include "platform/result_codes.h"
#include "plugin/handler_support.h"
#include "plugin/handlers.h"
#include "plugin/host_bridge.h"
#include "services/win_platform.h"

namespace korv::plugin {

int32_t RB_CDECL RBDHPRIM(HS donnees, int32_t len, HS* resultat, HS key, HS* labo, HS* destinataire) {
  return Guarded([&]() -> int32_t {
    // The record is read as `len` bytes from the string's byte address. A
    // host that cannot hand the bytes out gives no record at all, never
    // `len` bytes of something else; one that tells the string's length
    // never has bytes past its end read: such a `len` is refused, not cut
    // (a cut record would decode to a cut report, reported as success).
    const char* record = StringGetCString(donnees);
    const int32_t recordLength = record != nullptr ? len : 0;
    OutText text;
    HprimNames names{};
    const int32_t known = record != nullptr ? StringGetByteLength(donnees) : -1;
    if (known >= 0 && recordLength > known) {
      return Finish(kErrLengthPastString, {{resultat, nullptr, 0}, {labo, nullptr, 0}, {destinataire, nullptr, 0}});
    }
    WinPlatform services;
    services.Init(0);
    const int32_t code = DecodeHprimReport(&services, reinterpret_cast<const uint8_t*>(record), recordLength,
                                           InText(key), &text.data, &text.length, &names);
    // A short record leaves every by-reference string as it was.
    if (code == kErrRecordTooShort) return code;
    return Finish(code,
                  {{resultat, text.data, text.length},
                   {labo, names.labo, kHprimNameBytes},
                   {destinataire, names.destinataire, kHprimNameBytes}},
                  {&text});
  });
}

}  // namespace korv::plugin
