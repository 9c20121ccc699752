// Handlers of the message methods: encryption, decryption and the
// acknowledgement of receipt.
#include <cstring>

#include "messages/acknowledgement.h"
#include "messages/envelope.h"
#include "messages/envelope_markers.h"
#include "messages/message_crypt.h"
#include "platform/result_codes.h"
#include "plugin/handler_support.h"
#include "plugin/handlers.h"
#include "services/win_platform.h"

namespace korv::plugin {

namespace {

constexpr uint32_t kEncryptIdBufferBytes = 200;  // RBKorvelanerPerso4's identifier
constexpr uint32_t kDecryptIdBufferBytes = 256;  // RBKorDecrypter4's identifier
constexpr uint32_t kAnswerBufferBytes = 1000;    // acknowledgement text and terminator
// Stops the build if kMessageIdBufferMin grows past 200, since EncryptMessage is given the buffer
// without its size.
static_assert(kEncryptIdBufferBytes >= kMessageIdBufferMin);
// ExtractTagged is given no size for its output either, so the buffer must hold at least
// kTaggedContentMax bytes.
static_assert(kDecryptIdBufferBytes >= kTaggedContentMax);

// A text an operation handed back, its length as the operation told it.
OutText Owned(char* text, uint32_t length, bool secret) {
  // A null text gets length 0, whatever length the operation left behind, so the pair stays
  // consistent.
  return {reinterpret_cast<uint8_t*>(text), text != nullptr ? length : 0, secret};
}

// Shared body of the three encrypting methods, which differ only in param and messagid. With a
// null messagid no identifier is asked for and none is stored.
int32_t Encrypt(HS donnees, HS* resultat, HS username, HS keypath, HS fieldto, HS fieldcc, HS fieldBCC,
                const char* param, HS* messagid) {
  return Guarded([&] {
    char identifier[kEncryptIdBufferBytes] = "";
    char* result = nullptr;
    uint32_t length = 0;
    const std::unique_ptr<WinPlatform> services = NewServices();
    // Without a services object result stays null, so Finish empties the host strings and has
    // nothing to free.
    const int32_t code = services == nullptr
                             ? kErrGeneric
                             : EncryptMessage(services.get(), InText(donnees), &result, InText(username),
                                              InText(keypath), InText(fieldto), InText(fieldcc), InText(fieldBCC),
                                              param, messagid != nullptr ? identifier : nullptr, &length);
    // The encrypted text: key lines and armour, no NUL, nothing secret.
    OutText text = Owned(result, length, false);
    if (messagid == nullptr) return Finish(code, {{resultat, text.data, text.length, true}}, {&text});
    // The identifier goes in with all 200 bytes of its buffer and without noNul, so Finish cuts it
    // at its first NUL. The encrypted text goes by its length alone.
    return Finish(code, {{resultat, text.data, text.length, true}, {messagid, identifier, sizeof identifier}},
                  {&text});
  });
}

// Runs DecryptMessage; `store` builds the by-reference results of one method
// from the body and trailer texts (both null on failure).
template <typename Store>
int32_t Decrypt(HS donnees, HS keypath, Store&& store) {
  // The services object belongs to this body and lives until store returns, so store can still use
  // it on the trailer.
  return Guarded([&] {
    char* body = nullptr;
    char* trailer = nullptr;
    uint32_t bodyLength = 0, trailerLength = 0;
    const std::unique_ptr<WinPlatform> services = NewServices();
    const int32_t code = services == nullptr ? kErrGeneric
                                             : DecryptMessage(services.get(), InText(donnees), &body, InText(keypath),
                                                              &trailer, &bodyLength, &trailerLength);
    OutText bodyText = Owned(body, bodyLength, true);
    OutText trailerText = Owned(trailer, trailerLength, true);
    // Runs on failure too. Each store must pass both texts to Finish for release, or they would be
    // neither wiped nor freed.
    return store(services.get(), code, bodyText, trailerText);
  });
}

}  // namespace

int32_t RB_CDECL RBKorvelaner(HS donnees, HS* resultat, HS username, HS keypath, HS fieldto, HS fieldcc,
                              HS fieldBCC) {
  return Encrypt(donnees, resultat, username, keypath, fieldto, fieldcc, fieldBCC, "", nullptr);
}

int32_t RB_CDECL RBKorvelanerPerso(HS donnees, HS* resultat, HS username, HS keypath, HS fieldto, HS fieldcc,
                                   HS fieldBCC, HS param) {
  return Encrypt(donnees, resultat, username, keypath, fieldto, fieldcc, fieldBCC, InText(param), nullptr);
}

int32_t RB_CDECL RBKorvelanerPerso4(HS donnees, HS* resultat, HS username, HS keypath, HS fieldto, HS fieldcc,
                                    HS fieldBCC, HS param, HS* messagid) {
  return Encrypt(donnees, resultat, username, keypath, fieldto, fieldcc, fieldBCC, InText(param), messagid);
}

int32_t RB_CDECL RBKorDecrypter(HS donnees, HS* resultat, HS keypath) {
  // The trailer is still in the release list: the host does not get it, but it has to be wiped and
  // freed like the body.
  return Decrypt(donnees, keypath, [&](Platform*, int32_t code, OutText& body, OutText& trailer) {
    // The trailer goes back unread.
    return Finish(code, {{resultat, body.data, body.length, true}}, {&body, &trailer});
  });
}

int32_t RB_CDECL RBKorDecrypter4(HS donnees, HS* resultat, HS keypath, HS* messageid) {
  return Decrypt(donnees, keypath, [&](Platform* services, int32_t code, OutText& body, OutText& trailer) {
    char identifier[kDecryptIdBufferBytes] = "";
    // The null test also covers a missing services object, since the trailer is then null and
    // services is not dereferenced. Without a trailer the identifier stays empty.
    if (trailer.data != nullptr) ExtractTagged(*services, trailer.data, trailer.length, kIdTag, identifier);
    return Finish(code, {{resultat, body.data, body.length, true}, {messageid, identifier, sizeof identifier}},
                  {&body, &trailer});
  });
}

int32_t RB_CDECL RBKorDecrypterParam(HS donnees, HS* resultat, HS keypath, HS* param) {
  return Decrypt(donnees, keypath, [&](Platform*, int32_t code, OutText& body, OutText& trailer) {
    // Hands back the whole trailer, where RBKorDecrypter4 picks one tagged value out of it. Both
    // texts carry noNul, so their lengths are taken as given.
    return Finish(code, {{resultat, body.data, body.length, true}, {param, trailer.data, trailer.length, true}},
                  {&body, &trailer});
  });
}

int32_t RB_CDECL RBKorGenererAccuse(HS typeaccuse, HS messageid, HS* reponsearenvoyer) {
  // An empty identifier acknowledges nothing: said with a code, not with
  // 0 and an empty text.
  const char* identifier = InText(messageid);
  if (identifier[0] == '\0') {
    StoreEmpty(reponsearenvoyer);
    return kErrNoIdentifier;
  }
  // Keeps an exception from leaving through the host's call; the code Guarded returns is dropped.
  Guarded([&] {
    char answer[kAnswerBufferBytes] = "";
    BuildAcknowledgement(InText(typeaccuse), identifier, answer, sizeof answer);
    // Cut at the first NUL, so the host gets the text and not the whole 1000-byte buffer.
    StoreText(reponsearenvoyer, answer, sizeof answer);
    return kOk;
  });
  return kOk;  // whether or not a text was made
}

}  // namespace korv::plugin
