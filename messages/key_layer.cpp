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

namespace {

// The layer's key file object, named: null when it cannot be created (the
// code is in *result).
std::unique_ptr<DiskFile> NamedKey(Platform* services, const char* keyFolder, const char* extension,
                                   KeyLayer& layer, int32_t* result) {
  std::unique_ptr<DiskFile> key = NewObject<DiskFile>();
  if (key == nullptr) {
    *result = layer.missingObject;
    return nullptr;
  }
  if (key->Init(services) != kOk) {
    *result = kErrGeneric;
    return nullptr;
  }
  // A path the file object refuses (too long) stays empty and is tested as
  // a missing key, like a stem that is no file name.
  key->SetPath({keyFolder, kClefsFolder, layer.stem, ".", extension});
  key->SetKeyName(layer.stem, extension);  // its header must name the same owner and year
  std::snprintf(layer.path, sizeof layer.path, "%s", key->Path());
  *result = kOk;
  return key;
}

// Opens the layer's key for the update an encryption makes. A user name
// that is no key stem (a path, a device) names no key: the encryption
// would rewrite the first 224 bytes of whatever it names. A file that
// cannot be opened so is looked at once more, to tell a missing key (no
// regular file that can be read: kErrKeyMissing) from one that cannot be
// updated (the open's code). The key file is opened once when it is there.
int32_t OpenLayerKey(const KeyLayer& layer, DiskFile* key) {
  if (!names::IsKeyStem(layer.stem) || key->Path()[0] == '\0') return kErrKeyMissing;
  const int32_t opened = key->Open(ModeUpdate);
  if (opened == kOk) return kOk;
  return key->Exists() == kOk ? opened : kErrKeyMissing;
}

}  // namespace

int32_t ReserveLayer(Platform* services, PadCipher* cipher, const char* keyFolder, const char* extension,
                     uint32_t count, KeyLayer& layer) {
  int32_t result = kOk;
  std::unique_ptr<DiskFile> key = NamedKey(services, keyFolder, extension, layer, &result);
  if (key == nullptr) return result;
  result = OpenLayerKey(layer, key.get());
  if (result == kErrKeyMissing) {
    layer.noKey = true;  // EncryptLayer reports it, after the master layer as ever
    return kOk;
  }
  if (result == kOk) result = cipher->ReserveFresh(key.get(), count);
  if (result == kOk) layer.key = std::move(key);
  return result;
}

int32_t OpenLayerKeyFile(Platform* services, const char* keyFolder, const char* extension, KeyLayer& layer,
                         std::unique_ptr<DiskFile>* key) {
  int32_t result = kOk;
  std::unique_ptr<DiskFile> named = NamedKey(services, keyFolder, extension, layer, &result);
  if (named == nullptr) return result;
  result = OpenLayerKey(layer, named.get());
  if (result == kOk) *key = std::move(named);
  return result;
}

namespace {

// The layer's key file (the one ReserveLayer holds, or named and tested
// now), then `encrypt(key, fresh)` with it.
template <typename Encrypt>
int32_t WithLayerKey(Platform* services, const char* keyFolder, const char* extension, PadCipher* cipher,
                     KeyLayer& layer, Encrypt&& encrypt) {
  int32_t result = kOk;
  const bool held = layer.key != nullptr;
  std::unique_ptr<DiskFile> key =
      held ? std::move(layer.key) : NamedKey(services, keyFolder, extension, layer, &result);
  if (key == nullptr) return result;
  if (layer.announce != nullptr) PrintProgress(true, layer.announce, layer.path);

  result = held ? kOk : layer.noKey ? kErrKeyMissing : OpenLayerKey(layer, key.get());
  if (result == kOk) {
    const uint8_t* used = nullptr;
    result = encrypt(key.get(), layer.fresh, &used);
    // The header as the encryption wrote it back (the block's, file
    // order): the line shows the use count just stored, and the key file
    // is opened once.
    if (result == kOk) {
      KeyHeader header;
      std::memcpy(&header, used, kKeyHeaderSize);
      cipher->ToHostOrder(&header);
      cipher->DescribeHeader(layer.description, header);
    }
  }
  key->Close();
  key->Term();
  return result;
}

}  // namespace

int32_t EncryptLayer(Platform* services, PadCipher* cipher, const char* keyFolder, const char* extension,
                     const uint8_t* data, uint32_t count, KeyLayer& layer, uint8_t** outBlock,
                     uint32_t* outLength) {
  *outBlock = nullptr;
  *outLength = 0;
  return WithLayerKey(services, keyFolder, extension, cipher, layer,
                      [&](KeyFile* key, bool fresh, const uint8_t** used) {
    const int32_t result = fresh ? cipher->EncryptFresh(data, count, outBlock, outLength, key)
                                 : cipher->Encrypt(data, count, outBlock, outLength, key);
    *used = *outBlock;
    return result;
  });
}

int32_t EncryptLayerInPlace(Platform* services, PadCipher* cipher, const char* keyFolder, const char* extension,
                            uint8_t* block, uint32_t count, KeyLayer& layer) {
  return WithLayerKey(services, keyFolder, extension, cipher, layer,
                      [&](KeyFile* key, bool fresh, const uint8_t** used) {
    *used = block;
    return fresh ? cipher->EncryptFreshInPlace(block, count, key) : cipher->EncryptInPlace(block, count, key);
  });
}

int32_t EncryptLayersInPlace(Platform* services, PadCipher* cipher, const char* keyFolder, const char* extension,
                             uint8_t* block, uint32_t count, KeyLayer& master, KeyLayer& user,
                             const std::function<void(int32_t)>& between, const PassOptions& options) {
  if (user.key == nullptr || !user.fresh || master.fresh || master.key != nullptr || master.noKey) {
    // The layers one after the other.
    if (options.beforeLayers) options.beforeLayers(0, count);
    const int32_t result =
        EncryptLayerInPlace(services, cipher, keyFolder, extension, block + kKeyHeaderSize, count, master);
    between(result);
    if (result != kOk) return result;
    return EncryptLayerInPlace(services, cipher, keyFolder, extension, block, count + kKeyHeaderSize, user);
  }
  // The master layer as EncryptLayerInPlace puts it on, the user's going
  // on in the same pass with the key ReserveLayer holds; then the user
  // layer's turn, which reports what that pass gave it.
  KeyFile* const userKey = user.key.get();
  uint8_t masterHeader[kKeyHeaderSize];
  int32_t userResult = kErrGeneric;
  // The user header as the pass told it to `begun`: the block's bytes may
  // be the caller's output after that.
  uint8_t userHeader[kKeyHeaderSize];
  bool userHeaderTold = false;
  PassOptions pass = options;
  if (options.begun) {
    pass.begun = [&](const uint8_t* inner, const uint8_t* outer) {
      std::memcpy(userHeader, outer, kKeyHeaderSize);
      userHeaderTold = true;
      options.begun(inner, outer);
    };
  }
  const int32_t masterResult = WithLayerKey(
      services, keyFolder, extension, cipher, master, [&](KeyFile* key, bool, const uint8_t** used) {
        int32_t result = kErrGeneric;
        cipher->EncryptLayersInPlace(block, count, key, userKey, &result, &userResult, masterHeader, pass);
        *used = masterHeader;
        return result;
      });
  between(masterResult);
  if (masterResult != kOk) return masterResult;
  return WithLayerKey(services, keyFolder, extension, cipher, user, [&](KeyFile*, bool, const uint8_t** used) {
    *used = userHeaderTold ? userHeader : block;
    return userResult;
  });
}

}  // namespace korv
