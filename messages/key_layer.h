// One layer of the two that messages and payloads carry: the data encrypted
// with one key file of the current year, named below the key folder.
#pragma once
#include <cstdint>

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
  // When set: a progress line (format with one %s, the key path) printed on
  // stdout before the key file is tested.
  const char* announce = nullptr;
  // Filled in: the key file path, and its description line after success.
  char path[256] = {};
  char description[kDescribeKeyCapacity] = {};
};

// Encrypts `count` bytes with the key file of `layer` (year extension
// `extension`) into *outBlock / *outLength (the caller releases it whatever
// the result). Results: 0, layer.missingObject, -1, -7, -8, -43.
int32_t EncryptLayer(Platform* services, PadCipher* cipher, const char* keyFolder, const char* extension,
                     const uint8_t* data, uint32_t count, KeyLayer& layer, uint8_t** outBlock,
                     uint32_t* outLength);

}  // namespace korv
