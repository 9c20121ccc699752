#include "messages/payload.h"

#include <cstring>

#include "keys/pad_cipher.h"
#include "messages/key_layer.h"
#include "platform/local_time.h"
#include "platform/new_object.h"
#include "platform/owned_buffer.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/progress.h"
#include "platform/result_codes.h"

namespace korv {

namespace {

// Progress lines, byte for byte as peers' tools print them (the failure
// line really ends with a blank, LF and CR).
constexpr char kMasterKeyLine[] = "Master Key: %s\n";
constexpr char kUserKeyLine[] = "User Key: %s\n";
constexpr char kMasterFailedLine[] = "KORVELAN ERR - Crypt (Master) failed \n\r";
constexpr char kMasterLengthLine[] = "Crypt datalen2: %d\n";
constexpr char kUserLengthLine[] = "Crypt datalen: %d\n";
constexpr char kKeyCommentLine[] = "GetKeyComment: %s\n";
constexpr char kEncodingEndLine[] = "End of encoding process\n";
constexpr char kDecryptBannerLine[] = "KORVELAN DECRYPTAGE - v1.01 - VAMEDO\n";
constexpr char kOuterLengthLine[] = "UnCrypt datalen2: %d\n";
constexpr char kInnerLengthLine[] = "UnCrypt datalen: %d\n";

// The master layer, then the user's over it, with the progress lines
// between: `layers(cipher, extension, master, user, between, &masterMade,
// &userMade)` puts both layers on, calls `between(code)` where the master
// layer is done, and tells the length of what each layer made.
template <typename Layers>
int32_t WithBothLayers(Platform* services, uint32_t length, const char* userName, const char* keyFolder,
                       bool progress, Layers&& layers) {
  char extension[16] = {};
  CurrentKeyYear(extension);

  std::unique_ptr<PadCipher> cipher = NewObject<PadCipher>();
  if (cipher == nullptr || cipher->Init(services) != kOk) return kErrGeneric;

  KeyLayer master{kMasterStem, kErrNoMemory};
  if (progress) master.announce = kMasterKeyLine;
  KeyLayer user{userName, kErrNoMemory};
  user.fresh = true;
  if (progress) user.announce = kUserKeyLine;
  // The user layer encrypts the master block: the payload and a header.
  int32_t result = ReserveLayer(services, cipher.get(), keyFolder, extension, FreshBytesFor(length), user);
  if (result != kOk) {
    cipher->Term();
    return result;
  }
  uint32_t masterMade = 0, userMade = 0;
  const auto between = [&](int32_t masterResult) {
    if (masterResult == kOk) {
      PrintProgress(progress, kMasterLengthLine, static_cast<int>(masterMade));
      PrintProgress(progress, kKeyCommentLine, master.description);
    } else if (masterResult != kErrKeyMissing) {
      PrintProgress(progress, "%s", kMasterFailedLine);
    }
  };
  result = layers(cipher.get(), extension, master, user, between, &masterMade, &userMade);
  if (result == kOk) {
    PrintProgress(progress, kUserLengthLine, static_cast<int>(userMade));
    PrintProgress(progress, kKeyCommentLine, user.description);
  }
  cipher->Term();
  return result;
}

int32_t EncryptBothLayers(Platform* services, const uint8_t* data, uint32_t length, uint8_t** out,
                          uint32_t* outLength, const char* userName, const char* keyFolder, bool progress) {
  OwnedBuffer<> masterBlock(services, Bytes::kSecret);
  return WithBothLayers(services, length, userName, keyFolder, progress,
                        [&](PadCipher* cipher, const char* extension, KeyLayer& master, KeyLayer& user,
                            const auto& between, uint32_t* masterMade, uint32_t* userMade) {
                          int32_t r = EncryptLayer(services, cipher, keyFolder, extension, data, length, master,
                                                   masterBlock.out(), masterBlock.outLength());
                          *masterMade = masterBlock.length();
                          between(r);
                          if (r != kOk) return r;
                          r = EncryptLayer(services, cipher, keyFolder, extension, masterBlock.get(),
                                           masterBlock.length(), user, out, outLength);
                          *userMade = *outLength;
                          return r;
                        });
}

// EncryptBothLayers over the block itself (block: 448 bytes of room, then
// the payload): the same keys in the same order, the same lines, both
// layers in one pass.
int32_t EncryptBothLayersInPlace(Platform* services, uint8_t* block, uint32_t length, const char* userName,
                                 const char* keyFolder, bool progress, const PassOptions& options) {
  return WithBothLayers(services, length, userName, keyFolder, progress,
                        [&](PadCipher* cipher, const char* extension, KeyLayer& master, KeyLayer& user,
                            const auto& between, uint32_t* masterMade, uint32_t* userMade) {
                          *masterMade = length + kKeyHeaderSize;
                          *userMade = length + kPayloadOverhead;
                          return EncryptLayersInPlace(services, cipher, keyFolder, extension, block, length, master,
                                                      user, between, options);
                        });
}

}  // namespace

int32_t EncryptPayload(Platform* services, const uint8_t* data, uint32_t length, uint8_t** out,
                       uint32_t* outLength, const char* userName, const char* keyFolder, int32_t progress) {
  *out = nullptr;
  *outLength = 0;
  if (userName == nullptr) userName = "";
  if (keyFolder == nullptr) keyFolder = "";
  const int32_t result =
      EncryptBothLayers(services, data, length, out, outLength, userName, keyFolder, progress != 0);
  PrintProgress(progress != 0, "%s", kEncodingEndLine);
  return result;
}

int32_t DecryptPayload(Platform* services, uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength,
                       const char* keyFolder, int32_t progress) {
  *out = nullptr;
  *outLength = 0;
  if (keyFolder == nullptr) keyFolder = "";
  PrintProgress(progress != 0, "%s", kDecryptBannerLine);
  // A folder too long for a services object to hold (it would be left empty
  // and the keys looked up relative to the working folder) names no key.
  if (std::strlen(keyFolder) > kKeyFolderMax) return kErrNoKeyForBlock;

  std::unique_ptr<PadCipher> cipher = NewObject<PadCipher>();
  if (cipher == nullptr || cipher->Init(services) != kOk) return kErrGeneric;

  OwnedBuffer<> inner(services, Bytes::kSecret);
  int32_t result = cipher->DecryptBelow(keyFolder, data, length, inner.out(), inner.outLength());
  if (result == kOk) {
    PrintProgress(progress != 0, kOuterLengthLine, static_cast<int>(inner.length()));
    result = cipher->DecryptBelow(keyFolder, inner.get(), inner.length(), out, outLength);
    if (result == kOk) PrintProgress(progress != 0, kInnerLengthLine, static_cast<int>(*outLength));
  }
  cipher->Term();
  return result;
}

int32_t EncryptPayloadInPlace(Platform* services, uint8_t* block, uint32_t length, const char* userName,
                              const char* keyFolder, int32_t progress) {
  return EncryptPayloadInPlace(services, block, length, userName, keyFolder, progress, PassOptions{});
}

int32_t EncryptPayloadInPlace(Platform* services, uint8_t* block, uint32_t length, const char* userName,
                              const char* keyFolder, int32_t progress, const PassOptions& options) {
  if (userName == nullptr) userName = "";
  if (keyFolder == nullptr) keyFolder = "";
  // The block and its length fit 32 bits (EncryptPayload's out block
  // could not hold more either).
  const int32_t result = length > UINT32_MAX - kPayloadOverhead
                             ? kErrNoMemory
                             : EncryptBothLayersInPlace(services, block, length, userName, keyFolder, progress != 0, options);
  PrintProgress(progress != 0, "%s", kEncodingEndLine);
  return result;
}

struct PayloadStretches::Keys {
  Keys(Platform* s, const char* u, const char* f) : services(s), userName(u), keyFolder(f) {}
  Platform* services;
  const char* userName;
  const char* keyFolder;
  char extension[16] = {};
  std::unique_ptr<PadCipher> cipher;
  KeyLayer master{kMasterStem, kErrNoMemory};
  KeyLayer user{nullptr, kErrNoMemory};
  std::unique_ptr<DiskFile> masterKey;
  std::unique_ptr<PadCipher::Stretches> stretches;
};

PayloadStretches::PayloadStretches(Platform* services, const char* userName, const char* keyFolder)
    : keys_(NewObject<Keys>(services, userName != nullptr ? userName : "", keyFolder != nullptr ? keyFolder : "")) {}

PayloadStretches::~PayloadStretches() { End(); }

int32_t PayloadStretches::Start(uint32_t* room) {
  *room = 0;
  if (keys_ == nullptr) return kErrNoMemory;
  Keys& k = *keys_;
  CurrentKeyYear(k.extension);
  k.cipher = NewObject<PadCipher>();
  if (k.cipher == nullptr || k.cipher->Init(k.services) != kOk) return kErrNoMemory;
  // The sender's key first, locked, as EncryptPayloadInPlace takes it; a
  // missing one is no start (the whole payload's encryption reports it).
  k.user.stem = k.userName;
  k.user.fresh = true;
  int32_t result = ReserveLayer(k.services, k.cipher.get(), k.keyFolder, k.extension, kKeyHeaderSize, k.user);
  if (result == kOk && k.user.key == nullptr) result = kErrKeyMissing;
  if (result == kOk) result = OpenLayerKeyFile(k.services, k.keyFolder, k.extension, k.master, &k.masterKey);
  if (result == kOk) {
    k.stretches = NewObject<PadCipher::Stretches>(k.cipher.get(), k.masterKey.get(), k.user.key.get());
    result = k.stretches == nullptr ? kErrNoMemory : k.stretches->Start(room);
  }
  if (result != kOk) End();
  return result;
}

int32_t PayloadStretches::Record(uint32_t length) { return keys_->stretches->Record(length); }

int32_t PayloadStretches::Headers(uint8_t* block) { return keys_->stretches->Headers(block); }

int32_t PayloadStretches::Put(uint8_t* data, uint32_t n) { return keys_->stretches->Put(data, n); }

int32_t PayloadStretches::End() {
  if (keys_ == nullptr) return kOk;
  Keys& k = *keys_;
  int32_t result = kOk;
  if (k.stretches != nullptr) result = k.stretches->End();
  k.stretches.reset();
  for (std::unique_ptr<DiskFile>* key : {&k.masterKey, &k.user.key}) {
    if (*key == nullptr) continue;
    (*key)->Close();
    (*key)->Term();
    key->reset();
  }
  if (k.cipher != nullptr) k.cipher->Term();
  k.cipher.reset();
  return result;
}

int32_t DecryptPayloadInPlace(Platform* services, uint8_t* block, uint32_t length, const char* keyFolder,
                              int32_t progress) {
  return DecryptPayloadInPlace(services, block, length, keyFolder, progress, PassOptions{});
}

int32_t DecryptPayloadInPlace(Platform* services, uint8_t* block, uint32_t length, const char* keyFolder,
                              int32_t progress, const PassOptions& options) {
  if (keyFolder == nullptr) keyFolder = "";
  PrintProgress(progress != 0, "%s", kDecryptBannerLine);
  if (std::strlen(keyFolder) > kKeyFolderMax) return kErrNoKeyForBlock;

  std::unique_ptr<PadCipher> cipher = NewObject<PadCipher>();
  if (cipher == nullptr || cipher->Init(services) != kOk) return kErrGeneric;

  // The outer layer, then the inner one below its header where it lies,
  // both in one pass over the block; the outer layer's line when it came
  // off whole, as when the layers come off one after the other.
  bool outerOff = false;
  const int32_t result = cipher->DecryptLayersInPlaceBelow(keyFolder, block, length, &outerOff, options);
  if (outerOff) PrintProgress(progress != 0, kOuterLengthLine, static_cast<int>(length - kKeyHeaderSize));
  if (result == kOk) PrintProgress(progress != 0, kInnerLengthLine, static_cast<int>(length - kPayloadOverhead));
  cipher->Term();
  return result;
}

}  // namespace korv
