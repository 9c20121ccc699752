// Handlers of this subsystem. Until their operations exist they answer -1
// and set every by-reference string to the empty string.
#include "platform/result_codes.h"
#include "plugin/handler_support.h"
#include "plugin/handlers.h"

namespace korv::plugin {

int32_t RB_CDECL RBDHPRIM(HS, int32_t, HS* resultat, HS, HS* labo, HS* destinataire) {
  return Finish(kErrGeneric, {{resultat, nullptr, 0}, {labo, nullptr, 0}, {destinataire, nullptr, 0}});
}

}  // namespace korv::plugin
