// Methods present only as fixed answers: the facilities behind them are not
// part of this library. They do no work and return at once.
#include "platform/result_codes.h"
#include "plugin/handler_support.h"
#include "plugin/handlers.h"

namespace korv::plugin {

int32_t RB_CDECL RBSignInit() { return kErrSignInit; }
int32_t RB_CDECL RBSignKill() { return kOk; }
int32_t RB_CDECL RBSignMem(HS, HS*, HS, int32_t, HS) { return kErrGeneric; }  // resultat untouched
int32_t RB_CDECL RBGetX509Auth(HS* resultat) {
  StoreEmpty(resultat);
  return kOk;
}
int32_t RB_CDECL RBAuth(HS, HS) { return kErrGeneric; }
int32_t RB_CDECL RBAESEncrypt128(HS, HS, HS*) { return kErrGeneric; }  // resultat untouched
void RB_CDECL RBMacToWin(HS, HS* resultat) { StoreEmpty(resultat); }     // no conversion is made
void RB_CDECL RBWinToMac(HS, HS* resultat) { StoreEmpty(resultat); }     // no conversion is made
int32_t RB_CDECL RBWriteCryptedFile(HS, HS, HS) { return kErrGeneric; }
// Also the handler of RBWrFile.
int32_t RB_CDECL RBWriteCryptedFile2(HS, HS, HS, HS, HS) { return kErrGeneric; }
int32_t RB_CDECL RBGetTORQFromDest(FolderItem, HS*, HS*) { return kErrGeneric; }  // from, dest untouched
int32_t RB_CDECL RBGetTORQFromDest2(FolderItem, HS*, HS*, int32_t) { return kErrGeneric; }
int32_t RB_CDECL RBAppendToFile(FolderItem, HS) { return kErrGeneric; }

}  // namespace korv::plugin
