// Handlers of mail decoding: the base64 round trip check, encoded words of a
// header text, and the MIME splitter.
#include <cstring>
#include <string>
#include <string_view>

#include "mime/base64_round_trip.h"
#include "mime/encoded_words.h"
#include "mime/mime_splitter.h"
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

// The text with its encoded words read by RFC 2047, in Windows-1252, the
// code page the application shows texts in.
void RB_CDECL RBDeISOChaine(HS source, HS* resultat) {
  const char* text = InText(source);
  std::string decoded;
  const int32_t code = Guarded([&] {
    decoded = mime::HeaderTextToWindows(std::string_view(text, std::strlen(text)));
    return kOk;
  });
  if (code != kOk) {  // out of memory: an empty resultat
    StoreEmpty(resultat);
    return;
  }
  StoreBytes(resultat, decoded.data(), static_cast<uint32_t>(decoded.size()));
}

}  // namespace korv::plugin
