// Message encryption. The encrypted text reads:
//
//   "$KORVELAN initial, clef v1 Master.126 MID 12" CR LF   (master key line)
//   "$KORVELAN initial, clef v1 u42.126 MID 345" CR LF     (user key line)
//   CR LF
//   "#BINASCII1#" ... "#ENDBINASCII1#" CR LF               (armoured block)
//
// and the armoured bytes are the user key's header, the master key's header
// under the user keystream, then the envelope (in Macintosh form) under both
// keystreams.
#include <cstring>

#include "keys/key_header.h"
#include "keys/pad_cipher.h"
#include "keys/text_armour.h"
#include "messages/envelope_markers.h"
#include "messages/key_layer.h"
#include "messages/message_crypt.h"
#include "platform/local_time.h"
#include "platform/message_id.h"
#include "platform/new_object.h"
#include "platform/owned_buffer.h"
#include "platform/platform.h"
#include "platform/result_codes.h"

namespace korv {

namespace {

constexpr uint32_t kMessageIdLength = 40;

// The plain envelope in the network's Macintosh form: body, recipient
// block, parameter text and, when asked for, the identifier block (the
// identifier is taken over the text before it, in its Windows form). The
// same bytes as AppendRecipients and AppendText followed by WindowsToMac,
// written into one buffer sized up front: each piece is converted on its
// way in, so a long message is read once here and never copied again for
// its conversion.
// The envelope starts `headroom` bytes into the buffer (room for the key
// headers the layers put in front of it).
int32_t BuildEnvelope(Platform* services, const char* text, const char* to, const char* cc,
                      const char* bcc, const char* parameter, char* identifier, uint32_t headroom,
                      OwnedBuffer<>& envelope) {
  if (to == nullptr) to = "";
  if (cc == nullptr) cc = "";
  if (bcc == nullptr) bcc = "";
  const char* const pieces[] = {text, kDestBegin, to, ",", cc, ",", bcc, kDestEnd, parameter};
  constexpr size_t kPieces = sizeof pieces / sizeof pieces[0];
  DataPiece windowsForm[kPieces];
  uint64_t withoutId = 0;
  for (size_t i = 0; i < kPieces; ++i) {
    const size_t n = std::strlen(pieces[i]);
    if (n > UINT32_MAX) return kErrNoMemory;
    windowsForm[i] = {pieces[i], static_cast<uint32_t>(n)};
    withoutId += n;
  }
  const uint64_t idBlockLength = identifier != nullptr ? sizeof kIdBegin - 1 + kMessageIdLength + sizeof kIdEnd - 1 : 0;
  const uint64_t total = withoutId + idBlockLength;  // at most: line feeds drop out
  if (total + headroom > UINT32_MAX) return kErrNoMemory;  // never wrapped into a short buffer

  // Written whole below (up to the converted length), so the space fill of
  // Allocate would be one more pass over the message for nothing.
  uint8_t* const whole = static_cast<uint8_t*>(services->AllocateForOverwrite(static_cast<uint32_t>(total + headroom)));
  if (whole == nullptr) return kErrNoMemory;
  *envelope.out() = whole;
  *envelope.outLength() = headroom;
  uint8_t* const buffer = whole + headroom;
  if (identifier != nullptr) {
    MakeMessageId(*services, windowsForm, kPieces, identifier);
    // MakeMessageId leaves the text empty when it cannot allocate: an
    // identifier block without an identifier would tell the peer nothing.
    if (std::strlen(identifier) != kMessageIdLength) return kErrNoMemory;
  }
  uint32_t position = 0;
  for (const DataPiece& piece : windowsForm) {
    position += services->WindowsToMacCopy(static_cast<const uint8_t*>(piece.data), piece.length, buffer + position,
                                           static_cast<uint32_t>(total) - position);
    envelope.setLength(headroom + position);  // what the wipe covers if a later step fails
  }
  if (identifier != nullptr) {  // hexadecimal digits and markers: the same in both forms
    services->PutBytes(kIdBegin, sizeof kIdBegin - 1, buffer, &position, 1);
    services->PutBytes(identifier, kMessageIdLength, buffer, &position, 1);
    services->PutBytes(kIdEnd, sizeof kIdEnd - 1, buffer, &position, 1);
  }
  envelope.setLength(headroom + position);
  return kOk;
}

}  // namespace

int32_t EncryptMessage(Platform* services, const char* text, char** result, const char* userName,
                       const char* keyFolder, const char* to, const char* cc, const char* bcc,
                       const char* parameter, char* identifier) {
  *result = nullptr;
  if (text == nullptr) text = "";
  if (userName == nullptr) userName = "";
  if (keyFolder == nullptr) keyFolder = "";
  if (parameter == nullptr) parameter = "";

  char extension[16] = {};
  CurrentKeyYear(extension);  // both keys of this message use it

  // One buffer for the whole block: the user key's header, the master
  // key's header, then the envelope; each layer's keystream is XORed into
  // it where it lies. Secret until both layers are on.
  OwnedBuffer<> block(services, Bytes::kSecret);
  // From here on the text is in the network's Macintosh form with CR line
  // ends.
  int32_t code = BuildEnvelope(services, text, to, cc, bcc, parameter, identifier, 2 * kKeyHeaderSize, block);
  if (code != kOk) return code;
  const uint32_t envelopeLength = block.length() - 2 * kKeyHeaderSize;

  std::unique_ptr<PadCipher> cipher = NewObject<PadCipher>();
  if (cipher == nullptr || cipher->Init(services) != kOk) return kErrGeneric;
  KeyLayer master{kMasterStem, kErrGeneric};
  KeyLayer user{userName, kErrGeneric};
  user.fresh = true;
  code = ReserveLayer(services, cipher.get(), keyFolder, extension, FreshBytesFor(envelopeLength), user);
  if (code == kOk) {
    code = EncryptLayerInPlace(services, cipher.get(), keyFolder, extension, block.get() + kKeyHeaderSize,
                               envelopeLength, master);
  }
  if (code == kOk) {
    code = EncryptLayerInPlace(services, cipher.get(), keyFolder, extension, block.get(),
                               envelopeLength + kKeyHeaderSize, user);
  }
  cipher->Term();
  cipher.reset();
  if (code != kOk) return code;
  // Ciphertext only from here: it goes back unwiped.
  const uint32_t blockLength = block.length();
  OwnedBuffer<> userBlock(services, Bytes::kPublic, block.release(), blockLength);

  std::unique_ptr<TextArmour> armour = NewObject<TextArmour>();
  if (armour == nullptr || armour->Init(services) != kOk) return kErrGeneric;

  // The armour is written straight into the result after the key lines (the
  // bytes Encode would hand out, without a buffer of their own and a copy).
  const char* lineEnd = services->LineEnd();
  const size_t masterLength = std::strlen(master.description);
  const size_t userLength = std::strlen(user.description);
  const size_t lineEndLength = std::strlen(lineEnd);
  const uint32_t armouredLength = armour->EncodedLength(userBlock.length());
  if (armouredLength == 0) return kErrNoMemory;
  const uint64_t total = uint64_t(masterLength) + userLength + lineEndLength + armouredLength + 1;
  if (total > UINT32_MAX) return kErrNoMemory;
  char* message = static_cast<char*>(services->AllocateForOverwrite(static_cast<uint32_t>(total)));  // written whole
  if (message == nullptr) return kErrNoMemory;
  uint32_t position = 0;
  services->PutBytes(master.description, static_cast<uint32_t>(masterLength), message, &position, 1);
  services->PutBytes(user.description, static_cast<uint32_t>(userLength), message, &position, 1);
  services->PutBytes(lineEnd, static_cast<uint32_t>(lineEndLength), message, &position, 1);
  armour->EncodeInto(userBlock.get(), userBlock.length(), reinterpret_cast<uint8_t*>(message) + position);
  position += armouredLength;
  armour->Term();
  userBlock.reset();
  message[position] = '\0';  // position == total - 1 here
  *result = message;
  return kOk;
}

}  // namespace korv
