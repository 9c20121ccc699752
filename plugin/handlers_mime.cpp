// Handlers of this subsystem. Until their operations exist they answer -1
// and set every by-reference string to the empty string.
#include "platform/result_codes.h"
#include "plugin/handler_support.h"
#include "plugin/handlers.h"

namespace korv::plugin {

int32_t RB_CDECL RBTest(HS, HS* resultat) { return Finish(kErrGeneric, {{resultat, nullptr, 0}}); }
int32_t RB_CDECL RBDEMIMER(HS, HS, HS, HS, int32_t) { return kErrGeneric; }
void RB_CDECL RBDeISOChaine(HS, HS* resultat) { StoreEmpty(resultat); }

}  // namespace korv::plugin
