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
#include "messages/envelope.h"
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
constexpr size_t kEnvelopePieces = 9;

// The plain envelope, as the pieces it is made of in their Windows form:
// body, recipient block, parameter text and, when asked for, the
// identifier block (the identifier is taken over the text before it, in
// its Windows form). `total` is its length before the conversion, which
// only drops line feeds.
struct Envelope {
  DataPiece windowsForm[kEnvelopePieces];
  bool withId = false;
  uint64_t total = 0;
};

int32_t MeasureEnvelope(const char* text, const char* to, const char* cc, const char* bcc, const char* parameter,
                        bool withId, Envelope* envelope) {
  if (to == nullptr) to = "";
  if (cc == nullptr) cc = "";
  if (bcc == nullptr) bcc = "";
  const char* const pieces[kEnvelopePieces] = {text, kDestBegin, to, ",", cc, ",", bcc, kDestEnd, parameter};
  envelope->total = 0;
  for (size_t i = 0; i < kEnvelopePieces; ++i) {
    const size_t n = std::strlen(pieces[i]);
    if (n > UINT32_MAX) return kErrNoMemory;
    envelope->windowsForm[i] = {pieces[i], static_cast<uint32_t>(n)};
    envelope->total += n;
  }
  envelope->withId = withId;
  if (withId) envelope->total += sizeof kIdBegin - 1 + kMessageIdLength + sizeof kIdEnd - 1;
  if (envelope->total > UINT32_MAX) return kErrNoMemory;  // never wrapped into a short buffer
  return kOk;
}

// Writes the envelope in the network's Macintosh form at `out` (room for
// envelope.total bytes): the same bytes as AppendRecipients and AppendText
// followed by WindowsToMac, each piece converted on its way in, so a long
// message is read once here and never copied again for its conversion.
int32_t WriteEnvelope(Platform* services, const Envelope& envelope, char* identifier, uint8_t* out,
                      uint32_t* length) {
  *length = 0;
  if (envelope.withId) {
    MakeMessageId(*services, envelope.windowsForm, kEnvelopePieces, identifier);
    // MakeMessageId leaves the text empty when it cannot allocate: an
    // identifier block without an identifier would tell the peer nothing.
    if (std::strlen(identifier) != kMessageIdLength) return kErrNoMemory;
  }
  const auto room = static_cast<uint32_t>(envelope.total);
  uint32_t position = 0;
  for (const DataPiece& piece : envelope.windowsForm) {
    position += services->WindowsToMacCopy(static_cast<const uint8_t*>(piece.data), piece.length, out + position,
                                           room - position);
  }
  if (envelope.withId) {  // hexadecimal digits and markers: the same in both forms
    services->PutBytes(kIdBegin, sizeof kIdBegin - 1, out, &position, 1);
    services->PutBytes(identifier, kMessageIdLength, out, &position, 1);
    services->PutBytes(kIdEnd, sizeof kIdEnd - 1, out, &position, 1);
  }
  *length = position;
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

  // The recipient reads the envelope from its end: a marker in a field
  // after the body would make it read another envelope. The body itself
  // may hold one.
  if (!EnvelopeFieldsClean({to, cc, bcc, parameter})) return kErrMarkerInField;

  char extension[16] = {};
  CurrentKeyYear(extension);  // both keys of this message use it

  Envelope envelope;
  int32_t code = MeasureEnvelope(text, to, cc, bcc, parameter, identifier != nullptr, &envelope);
  if (code != kOk) return code;
  std::unique_ptr<TextArmour> armour = NewObject<TextArmour>();
  if (armour == nullptr || armour->Init(services) != kOk) return kErrGeneric;

  // One buffer for the whole call, which becomes the result: the block
  // (the user key's header, the master key's header, the envelope) is
  // built at its end and both layers' keystream XORed into it where it
  // lies; then the key lines go at its start and the armour after them,
  // written ahead of the block bytes it reads (see EncodeInto). Secret
  // until both layers are on.
  const char* lineEnd = services->LineEnd();
  const size_t lineEndLength = std::strlen(lineEnd);
  const uint64_t blockMost = envelope.total + 2 * kKeyHeaderSize;
  const uint64_t keyLinesMost = 2 * (kDescribeKeyCapacity - 1) + lineEndLength;
  const uint32_t armouredMost = blockMost > UINT32_MAX ? 0 : armour->EncodedLength(static_cast<uint32_t>(blockMost));
  if (armouredMost == 0) return kErrNoMemory;
  const uint64_t areaLength = keyLinesMost + armouredMost + 1 + kArmourInPlaceSlack;
  if (areaLength > UINT32_MAX) return kErrNoMemory;
  OwnedBuffer<> area(services, Bytes::kSecret,
                     static_cast<uint8_t*>(services->AllocateForOverwrite(static_cast<uint32_t>(areaLength))),
                     static_cast<uint32_t>(areaLength));
  if (!area) return kErrNoMemory;
  uint8_t* const block = area.get() + (areaLength - blockMost);
  // From here on the text is in the network's Macintosh form with CR line
  // ends.
  uint32_t envelopeLength = 0;
  code = WriteEnvelope(services, envelope, identifier, block + 2 * kKeyHeaderSize, &envelopeLength);
  if (code != kOk) return code;

  std::unique_ptr<PadCipher> cipher = NewObject<PadCipher>();
  if (cipher == nullptr || cipher->Init(services) != kOk) return kErrGeneric;
  KeyLayer master{kMasterStem, kErrGeneric};
  KeyLayer user{userName, kErrGeneric};
  user.fresh = true;
  code = ReserveLayer(services, cipher.get(), keyFolder, extension, FreshBytesFor(envelopeLength), user);
  if (code == kOk) {
    code = EncryptLayersInPlace(services, cipher.get(), keyFolder, extension, block, envelopeLength, master, user,
                                [](int32_t) {});
  }
  cipher->Term();
  cipher.reset();
  if (code != kOk) return code;

  const uint32_t blockLength = envelopeLength + 2 * kKeyHeaderSize;
  const size_t masterLength = std::strlen(master.description);
  const size_t userLength = std::strlen(user.description);
  char* message = reinterpret_cast<char*>(area.get());
  uint32_t position = 0;
  services->PutBytes(master.description, static_cast<uint32_t>(masterLength), message, &position, 1);
  services->PutBytes(user.description, static_cast<uint32_t>(userLength), message, &position, 1);
  services->PutBytes(lineEnd, static_cast<uint32_t>(lineEndLength), message, &position, 1);
  // The text ends at least the slack before the block: a shorter envelope
  // (line feeds dropped) or shorter key lines only widen the distance.
  armour->EncodeInto(block, blockLength, area.get() + position);
  position += armour->EncodedLength(blockLength);
  armour->Term();
  message[position] = '\0';
  // Ciphertext and the text only from here: handed out unwiped.
  *result = reinterpret_cast<char*>(area.release());
  return kOk;
}

}  // namespace korv
