// Message decryption: armour off, the sender's layer off, the master layer
// off (each with the key its own header names), back to the Windows form,
// then the split into body and trailer at the first "#DESTBEGIN#".
#include <cstring>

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

// A NUL-terminated copy of a range, as the host gets its texts.
int32_t TerminatedCopy(Platform* services, const uint8_t* data, uint32_t length, char** out) {
  if (uint64_t(length) + 1 > UINT32_MAX) return kErrNoMemory;
  char* text = static_cast<char*>(services->AllocateForOverwrite(length + 1));  // written whole
  if (text == nullptr) return kErrNoMemory;
  if (length != 0) services->CopyBytes(data, text, length);
  text[length] = '\0';
  WipeAfterFirstNul(text, length);
  *out = text;
  return kOk;
}

}  // namespace

int32_t DecryptMessage(Platform* services, const char* text, char** body, const char* keyFolder, char** trailer) {
  *body = nullptr;
  *trailer = nullptr;
  if (text == nullptr) text = "";
  if (keyFolder == nullptr) keyFolder = "";

  OwnedBuffer<> block(services, Bytes::kPublic);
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

  OwnedBuffer<> plain(services, Bytes::kSecret);
  {
    std::unique_ptr<PadCipher> cipher = NewObject<PadCipher>();
    if (cipher == nullptr || cipher->Init(services) != kOk) return kErrGeneric;
    OwnedBuffer<> masterLayer(services, Bytes::kSecret);
    // Outer layer: the sender's key; inner layer: the master key of the
    // block's year. Each header names its own key.
    int32_t code =
        cipher->DecryptBelow(keyFolder, block.get(), block.length(), masterLayer.out(), masterLayer.outLength());
    block.reset();
    if (code == kOk) {
      code = cipher->DecryptBelow(keyFolder, masterLayer.get(), masterLayer.length(), plain.out(),
                                  plain.outLength());
    }
    cipher->Term();
    if (code != kOk) return code;
  }

  // Macintosh characters to Windows ones, every CR to CR LF.
  int32_t code = services->MacToWindows(plain.slot(), plain.outLength());
  if (code != kOk) return code;

  // The split at the first "#DESTBEGIN#", as ExtractBody and ExtractTrailer
  // make it. The trailer is copied out; when there is one, the body needs
  // no copy: its terminator goes where the trailer began, and the text
  // buffer itself is handed out (released whole through the same heap).
  const int32_t found = plain.length() != 0 ? services->FindFirst(plain.get(), plain.length(), kDestBegin) : -1;
  const uint32_t split = found < 0 ? plain.length() : static_cast<uint32_t>(found);
  char* trailerText = nullptr;
  const uint8_t* rest = split < plain.length() ? plain.get() + split : nullptr;
  code = TerminatedCopy(services, rest, plain.length() - split, &trailerText);
  if (code != kOk) return code;
  char* bodyText = nullptr;
  if (split < plain.length()) {
    SecureWipe(plain.get() + split, plain.length() - split);  // copied out above
    plain.get()[split] = '\0';
    bodyText = reinterpret_cast<char*>(plain.release());
    WipeAfterFirstNul(bodyText, split);
  } else {
    code = TerminatedCopy(services, plain.get(), split, &bodyText);
    plain.reset();
    if (code != kOk) {
      services->Free(trailerText);
      return code;
    }
  }
  *body = bodyText;
  *trailer = trailerText;
  return kOk;
}

}  // namespace korv
