// Message decryption: armour off, the sender's layer off, the master layer
// off (each with the key its own header names), back to the Windows form,
// then the split into body and trailer at the first "#DESTBEGIN#".
#include <cstring>

#include "keys/key_header.h"
#include "keys/pad_cipher.h"
#include "keys/text_armour.h"
#include "messages/envelope_markers.h"
#include "messages/message_crypt.h"
#include "platform/new_object.h"
#include "platform/owned_buffer.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/result_codes.h"
#include "platform/secure_wipe.h"

namespace korv {

namespace {

// The host takes a text up to its first NUL byte, and that is all the
// caller wipes when it releases the text: plaintext after an earlier NUL
// (a peer may send one) is wiped here.
void WipeAfterFirstNul(char* text, uint32_t length) {
  const void* nul = std::memchr(text, 0, length);
  if (nul == nullptr) return;
  const auto at = static_cast<uint32_t>(static_cast<const char*>(nul) - text);
  SecureWipe(text + at, length - at);
}

}  // namespace

int32_t DecryptMessage(Platform* services, const char* text, char** body, const char* keyFolder, char** trailer) {
  *body = nullptr;
  *trailer = nullptr;
  if (text == nullptr) text = "";
  if (keyFolder == nullptr) keyFolder = "";

  // The decoded block, then both layers XORed off where it lies: the
  // sender's header, the master key's header, the plain text. Secret from
  // the first layer on.
  OwnedBuffer<> block(services, Bytes::kSecret);
  {
    std::unique_ptr<TextArmour> armour = NewObject<TextArmour>();
    if (armour == nullptr || armour->Init(services) != kOk) return kErrGeneric;
    const int32_t code = armour->Decode(reinterpret_cast<const uint8_t*>(text),
                                        static_cast<uint32_t>(std::strlen(text)), block.out(), block.outLength());
    armour->Term();
    if (code != kOk) return code;  // -3 included: a failed check is no message
  }
  // A folder too long for a services object to hold (it would be left
  // empty and the keys looked up below the working folder) names no key.
  if (std::strlen(keyFolder) > kKeyFolderMax) return kErrNoKeyForBlock;

  {
    std::unique_ptr<PadCipher> cipher = NewObject<PadCipher>();
    if (cipher == nullptr || cipher->Init(services) != kOk) return kErrGeneric;
    // Outer layer: the sender's key; inner layer, behind the outer header:
    // the master key of the block's year. Each header names its own key.
    int32_t code = cipher->DecryptInPlaceBelow(keyFolder, block.get(), block.length());
    if (code == kOk) {
      code = cipher->DecryptInPlaceBelow(keyFolder, block.get() + kKeyHeaderSize, block.length() - kKeyHeaderSize);
    }
    cipher->Term();
    if (code != kOk) return code;
  }
  const uint8_t* plain = block.get() + 2 * kKeyHeaderSize;
  const uint32_t plainLength = block.length() - 2 * kKeyHeaderSize;

  // The split at the first "#DESTBEGIN#", as ExtractBody and ExtractTrailer
  // make it on the Windows form: the marker and everything before it are
  // the same in both forms, so the split is found on the Macintosh one and
  // each part converted (Macintosh characters to Windows ones, every CR to
  // CR LF) straight into the text handed out, one byte longer for its
  // terminator.
  const int32_t found = plainLength != 0 ? services->FindFirst(plain, plainLength, kDestBegin) : -1;
  const uint32_t split = found < 0 ? plainLength : static_cast<uint32_t>(found);
  char* parts[2] = {nullptr, nullptr};
  const uint32_t starts[2] = {0, split};
  const uint32_t lengths[2] = {split, plainLength - split};
  for (int k = 1; k >= 0; --k) {  // trailer, then body
    uint8_t* converted = nullptr;
    uint32_t convertedLength = 0;
    if (services->MacToWindowsCopy(plain + starts[k], lengths[k], 1, &converted, &convertedLength) != kOk) {
      if (parts[1] != nullptr) {
        SecureWipe(parts[1], std::strlen(parts[1]));
        services->Free(parts[1]);
      }
      return kErrNoMemory;
    }
    converted[convertedLength] = '\0';
    parts[k] = reinterpret_cast<char*>(converted);
    WipeAfterFirstNul(parts[k], convertedLength);
  }
  *body = parts[0];
  *trailer = parts[1];
  return kOk;
}

}  // namespace korv
