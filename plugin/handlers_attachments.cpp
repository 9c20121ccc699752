// Handlers of the attachment methods: packing and encryption, decryption into
// a folder, and re-keying for another user. They print no progress lines.
#include "attachments/attachment_crypt.h"
#include "platform/result_codes.h"
#include "plugin/handler_support.h"
#include "plugin/handlers.h"

namespace korv::plugin {
namespace {
constexpr int32_t kNoProgress = 0;
}

int32_t RB_CDECL RBKorvelanerPJ(HS filesToCrypt, HS targetfilename, HS username, HS keypath, HS fieldto,
                                int32_t format) {
  return Guarded([&] {
    return EncryptAttachments(InText(filesToCrypt), InText(targetfilename), InText(username), InText(keypath),
                              InText(fieldto), format, kNoProgress);
  });
}

int32_t RB_CDECL RBKorDecrypterPJ(HS sourceFile, HS pathDestFiles, HS path) {
  return Guarded([&] {
    return DecryptAttachments(InText(sourceFile), InText(pathDestFiles), InText(path), kNoProgress);
  });
}

int32_t RB_CDECL RBTranslationPJ(HS sourceFile, HS pathDestFile, HS path, HS username) {
  return Guarded([&] {
    return TranslateAttachments(InText(sourceFile), InText(pathDestFile), InText(path), InText(username),
                                kNoProgress);
  });
}

}  // namespace korv::plugin
