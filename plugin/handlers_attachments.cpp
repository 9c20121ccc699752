// Handlers of the attachment methods: packing and encryption, decryption into
// a folder, and re-keying for another user. They print no progress lines.
#include "attachments/attachment_crypt.h"
#include "platform/result_codes.h"
#include "plugin/handler_support.h"
#include "plugin/handlers.h"
#include "services/win_platform.h"

namespace korv::plugin {
namespace {

constexpr int32_t kNoProgress = 0;

// Runs an attachment operation with a services object of its own; -7 when
// none can be made.
template <typename Operation>
int32_t WithServices(Operation&& operation) {
  const std::unique_ptr<WinPlatform> services = NewServices();
  return services == nullptr ? kErrNoMemory : operation(services.get());
}

}  // namespace

int32_t RB_CDECL RBKorvelanerPJ(HS filesToCrypt, HS targetfilename, HS username, HS keypath, HS fieldto,
                                int32_t format) {
  return Guarded([&] {
    return WithServices([&](Platform* services) {
      return EncryptAttachments(services, InText(filesToCrypt), InText(targetfilename), InText(username),
                                InText(keypath), InText(fieldto), format, kNoProgress);
    });
  });
}

int32_t RB_CDECL RBKorDecrypterPJ(HS sourceFile, HS pathDestFiles, HS path) {
  return Guarded([&] {
    return WithServices([&](Platform* services) {
      return DecryptAttachments(services, InText(sourceFile), InText(pathDestFiles), InText(path), kNoProgress);
    });
  });
}

int32_t RB_CDECL RBTranslationPJ(HS sourceFile, HS pathDestFile, HS path, HS username) {
  return Guarded([&] {
    return WithServices([&](Platform* services) {
      return TranslateAttachments(services, InText(sourceFile), InText(pathDestFile), InText(path),
                                  InText(username), kNoProgress);
    });
  });
}

}  // namespace korv::plugin
