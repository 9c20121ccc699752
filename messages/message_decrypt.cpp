// Message decryption: armour off, the sender's layer off, the master layer
// off (each with the key its own header names), back to the Windows form,
// then the split into body and trailer at the last "#DESTBEGIN#": the
// sender appended the envelope, so the body may hold the marker itself.
#include <cstring>
#include <optional>

#include "keys/key_header.h"
#include "keys/pad_cipher.h"
#include "keys/text_armour.h"
#include "messages/envelope.h"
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
// Returns the text's length up to that NUL.
uint32_t WipeAfterFirstNul(char* text, uint32_t length) {
  const void* nul = std::memchr(text, 0, length);
  if (nul == nullptr) return length;
  const auto at = static_cast<uint32_t>(static_cast<const char*>(nul) - text);
  SecureWipe(text + at, length - at);
  return at;
}

// ScanMacText of the body (the text before the split) gathered a stretch
// at a time over the whole text as its layers come off: every CR, and the
// first NUL with the CRs before it; the trailer's CRs are taken off once
// the split is known.
class TextScan {
 public:
  void Stretch(Platform& services, const uint8_t* text, uint32_t offset, uint32_t n) {
    if (offset != scanned_) return;  // out of order: Body scans afresh
    const Platform::MacTextScan s = services.ScanMacText(text + offset, n, nullptr);
    if (nul_ == kNone && s.nul < n) {
      nul_ = offset + s.nul;
      crsBeforeNul_ = crs_ + s.crsBeforeNul;
    }
    crs_ += s.crs;
    scanned_ += n;
  }
  Platform::MacTextScan Body(Platform& services, const uint8_t* text, uint32_t length, uint32_t split) const {
    if (scanned_ != length) return services.ScanMacText(text, split, nullptr);
    Platform::MacTextScan body;
    body.split = split;
    body.crs = crs_ - services.ScanMacText(text + split, length - split, nullptr).crs;
    body.nul = split;
    if (nul_ < split) {
      body.nul = nul_;
      body.crsBeforeNul = crsBeforeNul_;
    }
    return body;
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  uint32_t scanned_ = 0;
  uint64_t crs_ = 0;
  uint32_t nul_ = kNone;
  uint64_t crsBeforeNul_ = 0;
};

// The decoded block, then both layers XORed off where it lies: the
// sender's header, the master key's header, the plain text (secret from the
// first layer on). The layers come off each stretch as the armour's
// decoding makes it, while it is in the cache, and each stretch of the text
// is scanned for its CRs and NUL bytes as its layers come off. The codes
// stand as when the steps go one after the other: the armour's first, then
// the layers'.
int32_t DecodeWithoutLayers(Platform* services, const char* text, const char* keyFolder, OwnedBuffer<>& block,
                            TextScan& scan) {
  std::unique_ptr<TextArmour> armour = NewObject<TextArmour>();
  if (armour == nullptr || armour->Init(services) != kOk) return kErrGeneric;
  PassOptions pass;
  uint8_t* made = nullptr;
  pass.afterLayers = [&](uint32_t offset, uint32_t n) {
    scan.Stretch(*services, made + 2 * kKeyHeaderSize, offset, n);
  };
  // The cipher once the first bytes are made, as after the decoding: false
  // (-1 for the call) when it cannot be had.
  std::unique_ptr<PadCipher> cipher;
  std::optional<PadCipher::LayersComingOff> layers;
  auto haveLayers = [&] {
    if (!layers && cipher == nullptr) {
      cipher = NewObject<PadCipher>();
      if (cipher != nullptr && cipher->Init(services) == kOk) layers.emplace(cipher.get(), keyFolder, pass);
    }
    return layers.has_value();
  };
  // A folder too long for a services object to hold (it would be left
  // empty and the keys looked up below the working folder) names no key.
  const bool folderFits = std::strlen(keyFolder) <= kKeyFolderMax;
  if (folderFits) {
    armour->OnBytes([&](uint8_t* bytes, uint32_t count, uint32_t total) {
      made = bytes;
      if (haveLayers()) layers->Made(bytes, count, total);
    });
  }
  int32_t code = armour->DecodeText(text, block.out(), block.outLength());
  armour->Term();
  if (code != kOk) return code;  // -3 included: a failed check is no message
  if (!folderFits) return kErrNoKeyForBlock;
  if (!haveLayers()) return kErrGeneric;
  made = block.get();
  code = layers->End(block.get(), block.length(), nullptr);
  cipher->Term();
  return code;
}

}  // namespace

int32_t DecryptMessage(Platform* services, const char* text, char** body, const char* keyFolder, char** trailer,
                       uint32_t* bodyTextLength, uint32_t* trailerTextLength) {
  *body = nullptr;
  *trailer = nullptr;
  uint32_t bodyKept = 0, trailerKept = 0;
  if (bodyTextLength == nullptr) bodyTextLength = &bodyKept;
  if (trailerTextLength == nullptr) trailerTextLength = &trailerKept;
  *bodyTextLength = 0;
  *trailerTextLength = 0;
  if (text == nullptr) text = "";
  if (keyFolder == nullptr) keyFolder = "";

  OwnedBuffer<> block(services, Bytes::kSecret);
  TextScan scan;
  const int32_t code = DecodeWithoutLayers(services, text, keyFolder, block, scan);
  if (code != kOk) return code;
  const uint8_t* plain = block.get() + 2 * kKeyHeaderSize;
  const uint32_t plainLength = block.length() - 2 * kKeyHeaderSize;

  // The split at the last "#DESTBEGIN#", as ExtractBody and ExtractTrailer
  // make it on the Windows form: the marker and everything before it are
  // the same in both forms, so the split is found on the Macintosh one and
  // each part converted (Macintosh characters to Windows ones, every CR to
  // CR LF) straight into the text handed out, one byte longer for its
  // terminator: the trailer into a buffer of its own, the body where the
  // block lies when the block's buffer holds it (else into one of its own).
  // A search back from the end finds the split; one pass over the body
  // counts its CRs for its widening and finds its first NUL, which the
  // Windows form has at nul + the CRs before it.
  const uint32_t split = FindLastMarker(plain, plainLength, kDestBegin);
  const Platform::MacTextScan bodyScan = scan.Body(*services, plain, plainLength, split);
  uint8_t* trailerText = nullptr;
  uint32_t trailerLength = 0;
  if (services->MacToWindowsCopy(plain + split, plainLength - split, 1, &trailerText, &trailerLength) != kOk) {
    return kErrNoMemory;
  }
  trailerText[trailerLength] = '\0';
  const uint32_t trailerKeeps = WipeAfterFirstNul(reinterpret_cast<char*>(trailerText), trailerLength);
  uint8_t* bodyText = nullptr;
  uint32_t bodyLength = 0;
  const uint32_t used = block.length() + 3;  // Decode's buffer: its bytes and the three after them
  if (services->MacToWindowsInPlace(block.get(), services->CapacityOf(block.get()), 2 * kKeyHeaderSize, split, 1,
                                    &bodyLength, &bodyScan.crs) == kOk) {
    // What lies after the body's terminator is plaintext no caller wipes.
    if (bodyLength + 1 < used) SecureWipe(block.get() + bodyLength + 1, used - (bodyLength + 1));
    bodyText = block.release();
  } else if (services->MacToWindowsCopy(plain, split, 1, &bodyText, &bodyLength) != kOk) {
    SecureWipe(trailerText, trailerLength);
    services->Free(trailerText);
    return kErrNoMemory;
  }
  bodyText[bodyLength] = '\0';
  uint32_t bodyKeeps = bodyLength;
  if (bodyScan.nul < split) {
    const auto at = static_cast<uint32_t>(bodyScan.nul + bodyScan.crsBeforeNul);
    SecureWipe(bodyText + at, bodyLength - at);
    bodyKeeps = at;
  }
  *bodyTextLength = bodyKeeps;
  *trailerTextLength = trailerKeeps;
  *body = reinterpret_cast<char*>(bodyText);
  *trailer = reinterpret_cast<char*>(trailerText);
  return kOk;
}

}  // namespace korv
