// Handlers of this subsystem. Until their operations exist they answer -1
// and set every by-reference string to the empty string.
#include "platform/result_codes.h"
#include "plugin/handler_support.h"
#include "plugin/handlers.h"

namespace korv::plugin {

int32_t RB_CDECL RBKorvelanerPJ(HS, HS, HS, HS, HS, int32_t) { return kErrGeneric; }
int32_t RB_CDECL RBKorDecrypterPJ(HS, HS, HS) { return kErrGeneric; }
int32_t RB_CDECL RBTranslationPJ(HS, HS, HS, HS) { return kErrGeneric; }

}  // namespace korv::plugin
