// Handlers of mail decoding: the base64 round trip check, encoded words of a
// header text, and the MIME splitter.
#include <cstring>
#include <string_view>

#include "mime/encoded_words.h"
#include "mime/mime_splitter.h"
#include "mime/transfer_decoding.h"
#include "platform/platform.h"
#include "platform/result_codes.h"
#include "plugin/handler_support.h"
#include "plugin/handlers.h"

namespace korv::plugin {
namespace {

constexpr uint32_t kRoundTripBuffer = 500;
constexpr uint32_t kRoundTripMaxInput = 375;  // its encoding fills the 500 bytes exactly

// A services-object buffer released on every path.
struct ServiceBuffer {
  explicit ServiceBuffer(Platform& services, uint32_t size)
      : services(services), bytes(static_cast<uint8_t*>(services.Allocate(size))) {}
  ~ServiceBuffer() {
    if (bytes != nullptr) services.Free(bytes);
  }
  ServiceBuffer(const ServiceBuffer&) = delete;
  ServiceBuffer& operator=(const ServiceBuffer&) = delete;
  Platform& services;
  uint8_t* bytes;
};

}  // namespace

int32_t RB_CDECL RBTest(HS donnees, HS* resultat) {
  const char* text = InText(donnees);
  const size_t n = std::strlen(text);
  if (n > kRoundTripMaxInput) {
    StoreEmpty(resultat);
    return kErrInputTooLong;
  }
  WinPlatform services;
  services.Init(0);
  ServiceBuffer input(services, kRoundTripBuffer);
  ServiceBuffer encoded(services, kRoundTripBuffer);
  ServiceBuffer decoded(services, kRoundTripBuffer);
  if (input.bytes == nullptr || encoded.bytes == nullptr || decoded.bytes == nullptr) {
    StoreEmpty(resultat);
    return kErrNoMemory;
  }
  std::memcpy(input.bytes, text, n);
  size_t encodedLength = 0;
  const int32_t encodeResult = mime::Base64Encode(input.bytes, n, reinterpret_cast<char*>(encoded.bytes),
                                                  kRoundTripBuffer, &encodedLength);
  if (encodeResult != kOk) {
    StoreEmpty(resultat);
    return encodeResult;
  }
  mime::Base64DecodeState state;
  size_t decodedLength = kRoundTripBuffer;
  int32_t invalid = 0;
  const int32_t r = mime::Base64Decode(reinterpret_cast<const char*>(encoded.bytes), encodedLength, decoded.bytes,
                                       &decodedLength, &state, &invalid);
  // The sixth byte is cleared on purpose: callers check that the host
  // string keeps a NUL byte inside it.
  decoded.bytes[5] = 0;
  StoreBytes(resultat, decoded.bytes, static_cast<uint32_t>(decodedLength));
  return r;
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
  services.Init(0);
  // n + 100 cannot overflow: a host text is far below 4 GiB.
  ServiceBuffer out(services, n + 100);
  if (out.bytes == nullptr) {  // a failed allocation gives an empty resultat
    StoreEmpty(resultat);
    return;
  }
  size_t length = 0;
  mime::DecodeEncodedWords(std::string_view(text, n), reinterpret_cast<char*>(out.bytes), &length);
  StoreBytes(resultat, out.bytes, static_cast<uint32_t>(length));
}

}  // namespace korv::plugin
