// One layer of the two that messages and payloads carry: the data encrypted
// with one key file of the current year, named below the key folder.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "keys/key_file.h"
#include "keys/pad_cipher.h"

namespace korv {

class PadCipher;
class Platform;

// Key file names of the current year: "Master." + extension, or the user
// name + "." + extension, in the "Clefs" folder below the key folder.
inline constexpr char kMasterStem[] = "Master";

struct KeyLayer {
  const char* stem;        // kMasterStem or the user name
  int32_t missingObject;   // code when the key file object cannot be created
  // The sender's layer gives every message its fresh keystream and never
  // wraps round its key's body (ReserveLayer, PadCipher::EncryptFresh); the
  // master layer keeps the wrap, as every workstation holds the same master
  // body and the sender's layer covers it.
  bool fresh = false;
  // When set: a progress line (format with one %s, the key path) printed on
  // stdout before the key file is tested.
  const char* announce = nullptr;
  // Filled in: the key file path, and its description line after success.
  char path[256] = {};
  char description[kDescribeKeyCapacity] = {};
  // Held between ReserveLayer and EncryptLayer: the key file, open and
  // locked; or, when ReserveLayer found no key file, the word that there is
  // none (EncryptLayer then reports it without looking again, so a key that
  // appears meanwhile cannot be refused after the master layer went on).
  std::unique_ptr<DiskFile> key = nullptr;
  bool noKey = false;
};

// Keystream a fresh layer needs over an inner block that holds `dataLength`
// bytes of data: the data and the inner layer's header.
inline uint32_t FreshBytesFor(uint32_t dataLength) {
  return dataLength > UINT32_MAX - kKeyHeaderSize ? UINT32_MAX : dataLength + kKeyHeaderSize;
}

// Before the master layer goes on: opens and locks the key file of a fresh
// layer (the lock is held until EncryptLayer has encrypted with it, so no
// other process takes its keystream meanwhile) and refuses, with -9, an
// encryption of `count` bytes that would pass the end of its body. Both key
// files are then untouched. A key file that is missing, or a stem that names
// no key, is left for EncryptLayer to report (-43). Results: 0, -1, -7
// (layer.missingObject), -9.
int32_t ReserveLayer(Platform* services, PadCipher* cipher, const char* keyFolder, const char* extension,
                     uint32_t count, KeyLayer& layer);

// The key file of `layer` for the current year, named and opened for the
// update an encryption makes, into *key, for a caller that encrypts with
// it itself: 0; kErrKeyMissing when there is none (or the stem names no
// key); the code of the open or of the file object.
int32_t OpenLayerKeyFile(Platform* services, const char* keyFolder, const char* extension, KeyLayer& layer,
                         std::unique_ptr<DiskFile>* key);

// Encrypts `count` bytes with the key file of `layer` (year extension
// `extension`) into *outBlock / *outLength (the caller releases it whatever
// the result), with the key file ReserveLayer holds when it holds one.
// Results: 0, layer.missingObject, -1, -7, -8, -9 (a fresh layer only),
// -43.
int32_t EncryptLayer(Platform* services, PadCipher* cipher, const char* keyFolder, const char* extension,
                     const uint8_t* data, uint32_t count, KeyLayer& layer, uint8_t** outBlock,
                     uint32_t* outLength);

// EncryptLayer into the block itself (PadCipher::EncryptInPlace): `block`
// holds 224 bytes for the header, then the `count` bytes to encrypt. On a
// failure the caller wipes the block. Results as EncryptLayer.
int32_t EncryptLayerInPlace(Platform* services, PadCipher* cipher, const char* keyFolder, const char* extension,
                            uint8_t* block, uint32_t count, KeyLayer& layer);

// Both layers into one block (block: 224 bytes for the user layer's header,
// 224 for the master layer's, then the `count` bytes to encrypt):
// EncryptLayerInPlace with `master` over block + 224, then, when it
// succeeded, with `user` over the block; `between(code)` runs where the
// first call returns (the lines that follow the master layer). The same
// bytes, codes, key files and lines as the two calls, in one pass over the
// data when ReserveLayer holds the user's key. Results as EncryptLayer.
// `options`: the call's helper thread, and a step run on each stretch of the
// data before its keystream goes on (on all of it first when the layers go
// on one after the other).
int32_t EncryptLayersInPlace(Platform* services, PadCipher* cipher, const char* keyFolder, const char* extension,
                             uint8_t* block, uint32_t count, KeyLayer& master, KeyLayer& user,
                             const std::function<void(int32_t)>& between, const PassOptions& options = {});

}  // namespace korv
