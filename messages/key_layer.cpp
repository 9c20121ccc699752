#include "messages/key_layer.h"

#include <cstdio>
#include <cstring>

#include "keys/key_file.h"
#include "platform/file_names.h"
#include "platform/new_object.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/progress.h"
#include "platform/result_codes.h"

namespace korv {

int32_t EncryptLayer(Platform* services, PadCipher* cipher, const char* keyFolder, const char* extension,
                     const uint8_t* data, uint32_t count, KeyLayer& layer, uint8_t** outBlock,
                     uint32_t* outLength) {
  *outBlock = nullptr;
  *outLength = 0;
  std::unique_ptr<DiskFile> key = NewObject<DiskFile>();
  if (key == nullptr) return layer.missingObject;
  if (key->Init(services) != kOk) return kErrGeneric;

  // A path the file object refuses (too long) stays empty and is tested as
  // a missing key below, like a stem that is no file name.
  key->SetPath({keyFolder, kClefsFolder, layer.stem, ".", extension});
  std::snprintf(layer.path, sizeof layer.path, "%s", key->Path());
  if (layer.announce != nullptr) PrintProgress(true, layer.announce, layer.path);

  int32_t result = kErrKeyMissing;
  // A user name that is no key stem (a path, a device) names no key: the
  // encryption would rewrite the first 224 bytes of whatever it names.
  if (names::IsKeyStem(layer.stem) && key->Path()[0] != '\0' && key->Exists() == kOk) {
    result = cipher->Encrypt(data, count, outBlock, outLength, key.get());
    // Read after the write-back: the line shows the use count just stored.
    if (result == kOk) cipher->DescribeKey(layer.description, key.get());
  }
  key->Close();
  key->Term();
  return result;
}

}  // namespace korv
