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
#include <optional>

#include "keys/armour_stream.h"
#include "keys/key_header.h"
#include "keys/pad_cipher.h"
#include "keys/text_armour.h"
#include "messages/envelope.h"
#include "messages/envelope_markers.h"
#include "messages/key_layer.h"
#include "messages/message_crypt.h"
#include "platform/local_time.h"
#include "platform/helper_thread.h"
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
// its Windows form). `total` is its length in that form, `macLength` in the
// network's Macintosh form, which only drops line feeds.
struct Envelope {
  DataPiece windowsForm[kEnvelopePieces];
  bool withId = false;
  uint64_t total = 0;
  uint64_t macLength = 0;
};

int32_t MeasureEnvelope(Platform* services, const char* text, const char* to, const char* cc, const char* bcc,
                        const char* parameter, bool withId, Envelope* envelope) {
  if (to == nullptr) to = "";
  if (cc == nullptr) cc = "";
  if (bcc == nullptr) bcc = "";
  const char* const pieces[kEnvelopePieces] = {text, kDestBegin, to, ",", cc, ",", bcc, kDestEnd, parameter};
  envelope->total = 0;
  uint64_t lineFeeds = 0;
  for (size_t i = 0; i < kEnvelopePieces; ++i) {
    uint64_t lfs = 0;
    const uint64_t n = services->MeasureWindowsText(pieces[i], uint64_t(UINT32_MAX) + 1, &lfs);
    if (n > UINT32_MAX) return kErrNoMemory;
    envelope->windowsForm[i] = {pieces[i], static_cast<uint32_t>(n)};
    envelope->total += n;
    lineFeeds += lfs;
  }
  envelope->withId = withId;
  if (withId) envelope->total += sizeof kIdBegin - 1 + kMessageIdLength + sizeof kIdEnd - 1;
  if (envelope->total > UINT32_MAX) return kErrNoMemory;  // never wrapped into a short buffer
  envelope->macLength = envelope->total - lineFeeds;
  return kOk;
}

// The envelope in the network's Macintosh form, written at `out` a stretch
// at a time just ahead of the pass that puts the layers on it: the same
// bytes as AppendRecipients and AppendText followed by WindowsToMac, each
// piece converted on its way in, so the text is read once and its stretch
// is still in the cache when its keystream goes on. The identifier block's
// markers are written, its 40 digits (at IdAt) left for the Identifier.
class EnvelopeWriter {
 public:
  EnvelopeWriter(Platform* services, const Envelope& envelope, uint8_t* out)
      : services_(services), out_(out), length_(static_cast<uint32_t>(envelope.macLength)) {
    for (const DataPiece& piece : envelope.windowsForm) pieces_[count_++] = piece;
    if (envelope.withId) {  // hexadecimal digits and markers: the same in both forms
      static constexpr char kDigitsToCome[kMessageIdLength + 1] = "0000000000000000000000000000000000000000";
      pieces_[count_++] = {kIdBegin, sizeof kIdBegin - 1};
      pieces_[count_++] = {kDigitsToCome, kMessageIdLength};
      pieces_[count_++] = {kIdEnd, sizeof kIdEnd - 1};
      idAt_ = length_ - (kMessageIdLength + sizeof kIdEnd - 1);
    } else {
      idAt_ = length_;
    }
  }

  uint32_t Length() const { return length_; }
  uint32_t IdAt() const { return idAt_; }

  // out[0, upTo) written (upTo at most Length()), a step or a piece at a
  // time: a piece shorter than a step is written whole. Bytes are only
  // ever written from where the writing stands on: what lies before stays.
  void Through(uint32_t upTo) {
    while (written_ < upTo && piece_ < count_) {
      const DataPiece& piece = pieces_[piece_];
      const uint32_t left = piece.length - at_;
      const uint32_t take = left < kStep ? left : kStep;
      written_ += services_->WindowsToMacCopy(static_cast<const uint8_t*>(piece.data) + at_, take,
                                              out_ + written_, length_ - written_);
      at_ += take;
      if (at_ == piece.length) {
        ++piece_;
        at_ = 0;
      }
    }
  }

 private:
  // Windows-form bytes converted at a time: a small part of a stretch of
  // the pass, so the writing stays just ahead of it.
  static constexpr uint32_t kStep = 64 * 1024;

  Platform* services_;
  uint8_t* out_;
  uint32_t length_;
  uint32_t idAt_ = 0;
  DataPiece pieces_[kEnvelopePieces + 3];
  uint32_t count_ = 0;
  uint32_t piece_ = 0;    // the piece being converted
  uint32_t at_ = 0;       // its bytes converted
  uint32_t written_ = 0;  // bytes at out_
};

// Texts from this long on have their identifier's digest taken on the
// call's helper thread, beside the conversion and the layers; a shorter one
// costs less than starting a thread.
constexpr uint64_t kDigestBesideFrom = 256 * 1024;

// One buffer for the whole call, which becomes the result: the block (the
// user key's header, the master key's header, the envelope) is built at its
// end and both layers' keystream XORed into it where it lies; the key lines
// go at its start and the armour after them, written ahead of the block
// bytes it reads (see EncodeInto). Secret until both layers are on.
int32_t TakeArea(Platform* services, TextArmour* armour, const Envelope& envelope, OwnedBuffer<>& area,
                 uint8_t** block) {
  const uint64_t blockMost = envelope.total + 2 * kKeyHeaderSize;
  const uint64_t keyLinesMost = 2 * (kDescribeKeyCapacity - 1) + std::strlen(services->LineEnd());
  const uint32_t armouredMost = blockMost > UINT32_MAX ? 0 : armour->EncodedLength(static_cast<uint32_t>(blockMost));
  if (armouredMost == 0) return kErrNoMemory;
  const uint64_t areaLength = keyLinesMost + armouredMost + 1 + kArmourInPlaceSlack;
  if (areaLength > UINT32_MAX) return kErrNoMemory;
  area.reset(static_cast<uint8_t*>(services->AllocateForOverwrite(static_cast<uint32_t>(areaLength))),
             static_cast<uint32_t>(areaLength));
  if (!area) return kErrNoMemory;
  *block = area.get() + (areaLength - blockMost);
  return kOk;
}

// The identifier, taken over the text before it, in its Windows form, and
// the clock's stamp: on the call's helper thread while the text is
// converted and both layers go on (the helper, declared after this, has
// ended before it goes); its digits go into the envelope just before their
// stretch gets the keystream.
class Identifier {
 public:
  // Prepared when the envelope asks for one: false (-7 for the caller)
  // when the stamp's buffer cannot be had, as an identifier block without
  // an identifier would tell the peer nothing.
  bool Start(Platform* services, const Envelope& envelope, HelperThread* helper, char* out) {
    if (!envelope.withId) return true;
    helper_ = helper;
    out_ = out;
    if (!maker_.Prepare(*services, envelope.windowsForm, kEnvelopePieces, out)) return false;
    if (envelope.total >= kDigestBesideFrom) ticket_ = helper->Post([this] { maker_.Finish(); });
    if (ticket_ == 0) maker_.Finish();
    pending_ = true;
    return true;
  }
  // Before the keystream goes on envelope[offset, offset + n): the digits
  // at envelope + at when they lie there.
  void Before(uint8_t* envelope, uint32_t at, uint32_t offset, uint32_t n) {
    if (!pending_ || offset + uint64_t(n) <= at) return;
    helper_->Wait(ticket_);
    std::memcpy(envelope + at, out_, kMessageIdLength);
    pending_ = false;
  }

 private:
  MessageIdMaker maker_;
  HelperThread* helper_ = nullptr;
  char* out_ = nullptr;
  uint64_t ticket_ = 0;
  bool pending_ = false;
};

// The encrypted text at the start of the area: the key lines, an empty
// line and the armour. When both layers go on together it is made in the
// same pass, the key lines as the headers the keys will store describe
// them and the armour of each stretch while it is in the cache; else after
// the layers, from the lines they gave.
class MessageText {
 public:
  MessageText(Platform* services, uint8_t* area, uint8_t* block, uint32_t blockLength)
      : services_(services), area_(area), block_(block), blockLength_(blockLength) {}

  void Begun(PadCipher* cipher, const uint8_t* masterStored, const uint8_t* userStored) {
    char lines[2][kDescribeKeyCapacity];
    const uint8_t* stored[2] = {masterStored, userStored};
    for (int i = 0; i < 2; ++i) {
      KeyHeader header;
      std::memcpy(&header, stored[i], kKeyHeaderSize);
      cipher->ToHostOrder(&header);
      cipher->DescribeHeader(lines[i], header);
    }
    PutKeyLines(lines[0], lines[1]);
    stream_.emplace(services_, blockLength_, area_ + position_);
    stream_->Feed(block_, 2 * kKeyHeaderSize);
  }
  void Stretch(uint32_t offset, uint32_t n) { stream_->Feed(block_ + 2 * kKeyHeaderSize + offset, n); }

  // The whole text, NUL-terminated; returns its length.
  uint32_t Finish(TextArmour* armour, const char* masterLine, const char* userLine) {
    if (stream_) {
      position_ += stream_->Finish();
    } else {
      PutKeyLines(masterLine, userLine);
      // The text ends at least the slack before the block: a shorter
      // envelope (line feeds dropped) or shorter key lines only widen the
      // distance.
      armour->EncodeInto(block_, blockLength_, area_ + position_);
      position_ += armour->EncodedLength(blockLength_);
    }
    area_[position_] = '\0';
    return position_;
  }

 private:
  void PutKeyLines(const char* masterLine, const char* userLine) {
    const char* lineEnd = services_->LineEnd();
    position_ = 0;
    services_->PutBytes(masterLine, static_cast<uint32_t>(std::strlen(masterLine)), area_, &position_, 1);
    services_->PutBytes(userLine, static_cast<uint32_t>(std::strlen(userLine)), area_, &position_, 1);
    services_->PutBytes(lineEnd, static_cast<uint32_t>(std::strlen(lineEnd)), area_, &position_, 1);
  }

  Platform* services_;
  uint8_t* area_;
  uint8_t* block_;
  uint32_t blockLength_;
  uint32_t position_ = 0;
  std::optional<ArmourStream> stream_;
};

}  // namespace

int32_t EncryptMessage(Platform* services, const char* text, char** result, const char* userName,
                       const char* keyFolder, const char* to, const char* cc, const char* bcc,
                       const char* parameter, char* identifier, uint32_t* resultLength) {
  *result = nullptr;
  if (resultLength != nullptr) *resultLength = 0;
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
  int32_t code = MeasureEnvelope(services, text, to, cc, bcc, parameter, identifier != nullptr, &envelope);
  if (code != kOk) return code;
  std::unique_ptr<TextArmour> armour = NewObject<TextArmour>();
  if (armour == nullptr || armour->Init(services) != kOk) return kErrGeneric;
  OwnedBuffer<> area(services, Bytes::kSecret);
  uint8_t* block = nullptr;
  code = TakeArea(services, armour.get(), envelope, area, &block);
  if (code != kOk) return code;

  Identifier id;
  HelperThread helper;  // after everything its tasks use
  if (!id.Start(services, envelope, &helper, identifier)) return kErrNoMemory;
  // The text goes on in the network's Macintosh form with CR line ends,
  // each stretch converted just before its layers go on.
  uint8_t* const plain = block + 2 * kKeyHeaderSize;
  EnvelopeWriter writer(services, envelope, plain);
  const uint32_t envelopeLength = writer.Length();
  const uint32_t idAt = writer.IdAt();

  std::unique_ptr<PadCipher> cipher = NewObject<PadCipher>();
  if (cipher == nullptr || cipher->Init(services) != kOk) return kErrGeneric;
  MessageText message(services, area.get(), block, envelopeLength + 2 * kKeyHeaderSize);
  PassOptions pass;
  pass.helper = &helper;
  pass.beforeLayers = [&](uint32_t offset, uint32_t n) {
    // The digits' place is a piece of its own, shorter than a step: it is
    // written whole once the writing reaches it, before the digits go in.
    writer.Through(offset + n);
    id.Before(plain, idAt, offset, n);
  };
  pass.begun = [&](const uint8_t* masterStored, const uint8_t* userStored) {
    message.Begun(cipher.get(), masterStored, userStored);
  };
  pass.afterLayers = [&](uint32_t offset, uint32_t n) { message.Stretch(offset, n); };
  KeyLayer master{kMasterStem, kErrGeneric};
  KeyLayer user{userName, kErrGeneric};
  user.fresh = true;
  code = ReserveLayer(services, cipher.get(), keyFolder, extension, FreshBytesFor(envelopeLength), user);
  if (code == kOk) {
    code = EncryptLayersInPlace(services, cipher.get(), keyFolder, extension, block, envelopeLength, master, user,
                                [](int32_t) {}, pass);
  }
  cipher->Term();
  cipher.reset();
  if (code != kOk) return code;

  const uint32_t length = message.Finish(armour.get(), master.description, user.description);
  armour->Term();
  if (resultLength != nullptr) *resultLength = length;
  // Ciphertext and the text only from here: handed out unwiped.
  *result = reinterpret_cast<char*>(area.release());
  return kOk;
}

}  // namespace korv
