// Handlers of mail decoding: the base64 round trip check, encoded words of a
// header text, and the MIME splitter.
#include <cstring>
#include <string_view>

#include "mime/base64_round_trip.h"
#include "mime/encoded_words.h"
#include "mime/mime_splitter.h"
#include "platform/owned_buffer.h"
#include "platform/result_codes.h"
#include "plugin/handler_support.h"
#include "plugin/handlers.h"
#include "services/win_platform.h"

namespace korv::plugin {

int32_t RB_CDECL RBTest(HS donnees, HS* resultat) {
  const char* text = InText(donnees);
  WinPlatform services;
  uint8_t* decoded = nullptr;
  uint32_t length = 0;
  const int32_t code = mime::Base64RoundTrip(&services, text, std::strlen(text), &decoded, &length);
  StoreBytes(resultat, decoded, length);
  if (decoded != nullptr) services.Free(decoded);
  return code;
}

int32_t RB_CDECL RBDEMIMER(HS medonnees, HS mailfolder, HS htmlfolder, HS pjfolder, int32_t foldersarefiles) {
  const char* mail = InText(medonnees);
  return Guarded([&] {
    return mime::SplitMime(std::string_view(mail, std::strlen(mail)), InText(mailfolder), InText(htmlfolder),
                           InText(pjfolder), foldersarefiles);
  });
}

void RB_CDECL RBDeISOChaine(HS source, HS* resultat) {
  const char* text = InText(source);
  const uint32_t n = static_cast<uint32_t>(std::strlen(text));
  WinPlatform services;
  // n + 100 cannot overflow: a host text is far below 4 GiB.
  const OwnedBuffer<char> out(&services, Bytes::kPublic, static_cast<char*>(services.Allocate(n + 100)), n + 100);
  if (!out) {  // a failed allocation gives an empty resultat
    StoreEmpty(resultat);
    return;
  }
  size_t length = 0;
  mime::DecodeEncodedWords(std::string_view(text, n), out.get(), &length);
  StoreBytes(resultat, out.get(), static_cast<uint32_t>(length));
}

}  // namespace korv::plugin
