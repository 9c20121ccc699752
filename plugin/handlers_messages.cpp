// Handlers of this subsystem. Until their operations exist they answer -1
// and set every by-reference string to the empty string.
#include "messages/acknowledgement.h"
#include "platform/result_codes.h"
#include "plugin/handler_support.h"
#include "plugin/handlers.h"

namespace korv::plugin {

namespace {
constexpr uint32_t kAnswerBufferBytes = 1000;  // acknowledgement text and terminator
}  // namespace

int32_t RB_CDECL RBKorvelaner(HS, HS* resultat, HS, HS, HS, HS, HS) { return Finish(kErrGeneric, {{resultat, nullptr, 0}}); }
int32_t RB_CDECL RBKorvelanerPerso(HS, HS* resultat, HS, HS, HS, HS, HS, HS) {
  return Finish(kErrGeneric, {{resultat, nullptr, 0}});
}
int32_t RB_CDECL RBKorvelanerPerso4(HS, HS* resultat, HS, HS, HS, HS, HS, HS, HS* messagid) {
  return Finish(kErrGeneric, {{resultat, nullptr, 0}, {messagid, nullptr, 0}});
}
int32_t RB_CDECL RBKorDecrypter(HS, HS* resultat, HS) { return Finish(kErrGeneric, {{resultat, nullptr, 0}}); }
int32_t RB_CDECL RBKorDecrypter4(HS, HS* resultat, HS, HS* messageid) {
  return Finish(kErrGeneric, {{resultat, nullptr, 0}, {messageid, nullptr, 0}});
}
int32_t RB_CDECL RBKorGenererAccuse(HS typeaccuse, HS messageid, HS* reponsearenvoyer) {
  Guarded([&] {
    char answer[kAnswerBufferBytes] = "";
    BuildAcknowledgement(InText(typeaccuse), InText(messageid), answer, sizeof answer);
    StoreText(reponsearenvoyer, answer, sizeof answer);
    return kOk;
  });
  return kOk;  // whether or not a text was made
}
int32_t RB_CDECL RBKorDecrypterParam(HS, HS* resultat, HS, HS* param) {
  return Finish(kErrGeneric, {{resultat, nullptr, 0}, {param, nullptr, 0}});
}

}  // namespace korv::plugin
