// The plain envelope carried inside an encrypted message:
//
//   body "#DESTBEGIN#" to "," cc "," bcc "#DESTEND#" parameter
//   [ "#IDBEGIN#" identifier "#IDEND#" ]
//
// The sender appends the envelope after the body, so the recipient reads
// it from the end: the text splits at the last "#DESTBEGIN#" (what lies
// before is the body, which may hold the marker itself; the rest, the
// trailer, goes back to the host whole), and the identifier is the last
// "#IDBEGIN#" block. Every text any sender wrote splits the same way as long
// as its recipient fields and parameter text hold no marker, which the
// encryption refuses (EnvelopeFieldsClean). Fields are copied as given;
// commas inside them are not escaped, and the recipient block is never
// split again here.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "messages/envelope.h"
#include "messages/envelope_markers.h"
#include "platform/platform.h"
#include "platform/result_codes.h"

namespace korv {

namespace {

// Sums lengths in 64 bits: a total that does not fit a 32-bit length is
// refused as out of memory instead of wrapping into a short buffer.
bool FitsLength(uint64_t total) { return total <= UINT32_MAX; }

// Copies `count` bytes of data[from..] into a new buffer; 0 bytes need none.
int32_t CopyOut(Platform* services, const uint8_t* data, uint32_t count, uint8_t** out, uint32_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  if (count == 0) return kOk;
  uint8_t* buffer = static_cast<uint8_t*>(services->Allocate(count));
  if (buffer == nullptr) return kErrNoMemory;
  services->CopyBytes(data, buffer, count);
  *out = buffer;
  *outLength = count;
  return kOk;
}

// PutBytes for a piece that may be empty (and then may have no address).
void Put(Platform* services, const void* source, uint32_t count, uint8_t* destination, uint32_t* position) {
  if (count != 0) services->PutBytes(source, count, destination, position, 1);
}

}  // namespace

uint32_t FindLastMarker(const uint8_t* data, uint32_t length, const char* marker) {
  const size_t n = std::strlen(marker);
  if (data == nullptr || n == 0 || n > length) return length;
  // Backwards to each byte that could open the marker: the envelope lies at
  // the end, so a message's own is found after a few hundred bytes.
  const auto first = static_cast<uint8_t>(marker[0]);
  for (uint32_t at = length - static_cast<uint32_t>(n) + 1; at-- > 0;) {
    if (data[at] == first && std::memcmp(data + at, marker, n) == 0) return at;
  }
  return length;
}

bool EnvelopeFieldsClean(std::initializer_list<const char*> fields) {
  static constexpr const char* kMarkers[] = {kDestBegin, kDestEnd, kIdBegin, kIdEnd};
  for (const char* field : fields) {
    if (field == nullptr) continue;
    for (const char* marker : kMarkers) {
      if (std::strstr(field, marker) != nullptr) return false;
    }
  }
  return true;
}

int32_t AppendRecipients(Platform& services, const uint8_t* data, uint32_t length, uint8_t** out,
                         uint32_t* outLength, const char* to, const char* cc, const char* bcc) {
  *out = nullptr;
  *outLength = 0;
  if (to == nullptr) to = "";
  if (cc == nullptr) cc = "";
  if (bcc == nullptr) bcc = "";
  const size_t toLength = std::strlen(to);
  const size_t ccLength = std::strlen(cc);
  const size_t bccLength = std::strlen(bcc);
  const uint64_t total = uint64_t(length) + kDestBeginLength + toLength + ccLength + bccLength +
                         kDestEndLength + 2;
  if (!FitsLength(total)) return kErrNoMemory;

  uint8_t* buffer = static_cast<uint8_t*>(services.Allocate(static_cast<uint32_t>(total)));
  if (buffer == nullptr) return kErrNoMemory;
  uint32_t position = 0;
  Put(&services, data, length, buffer, &position);
  Put(&services, kDestBegin, kDestBeginLength, buffer, &position);
  Put(&services, to, static_cast<uint32_t>(toLength), buffer, &position);
  Put(&services, ",", 1, buffer, &position);
  Put(&services, cc, static_cast<uint32_t>(ccLength), buffer, &position);
  Put(&services, ",", 1, buffer, &position);
  Put(&services, bcc, static_cast<uint32_t>(bccLength), buffer, &position);
  Put(&services, kDestEnd, kDestEndLength, buffer, &position);
  // position == total here: every piece was counted above
  *out = buffer;
  *outLength = position;
  return kOk;
}

int32_t AppendText(Platform& services, const uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength,
                   const char* text) {
  *out = nullptr;
  *outLength = 0;
  if (text == nullptr) text = "";
  const size_t textLength = std::strlen(text);
  const uint64_t total = uint64_t(length) + textLength;
  if (!FitsLength(total)) return kErrNoMemory;
  if (total == 0) return kOk;

  uint8_t* buffer = static_cast<uint8_t*>(services.Allocate(static_cast<uint32_t>(total)));
  if (buffer == nullptr) return kErrNoMemory;
  uint32_t position = 0;
  Put(&services, data, length, buffer, &position);
  Put(&services, text, static_cast<uint32_t>(textLength), buffer, &position);
  *out = buffer;
  *outLength = position;
  return kOk;
}

int32_t ExtractBody(Platform& services, const uint8_t* data, uint32_t length, uint8_t** out, uint32_t* outLength) {
  return CopyOut(&services, data, FindLastMarker(data, length, kDestBegin), out, outLength);
}

int32_t ExtractTrailer(Platform& services, const uint8_t* data, uint32_t length, uint8_t** out,
                       uint32_t* outLength) {
  const uint32_t start = FindLastMarker(data, length, kDestBegin);
  return CopyOut(&services, data + start, length - start, out, outLength);
}

void ExtractTagged(Platform& services, const uint8_t* data, uint32_t length, const char* tag, char* out) {
  if (out == nullptr) return;
  out[0] = '\0';
  if (data == nullptr || tag == nullptr) return;

  // The tag with "BEGIN#" added is at most 99 bytes; a longer tag names no
  // block (refused rather than cut, which would name another block).
  char beginMarker[kTagMarkerMax + 1];
  char endMarker[kTagMarkerMax + 1];
  const size_t tagLength = std::strlen(tag);
  if (tagLength + std::strlen(kTagBeginSuffix) > kTagMarkerMax) return;
  std::memcpy(beginMarker, tag, tagLength);
  std::strcpy(beginMarker + tagLength, kTagBeginSuffix);
  std::memcpy(endMarker, tag, tagLength);
  std::strcpy(endMarker + tagLength, kTagEndSuffix);

  // The last block: the sender appends it after everything else. Its
  // content runs to the first end marker after it.
  const uint32_t begin = FindLastMarker(data, length, beginMarker);
  if (begin == length) return;
  const uint32_t contentStart = begin + static_cast<uint32_t>(std::strlen(beginMarker));
  const int32_t end = services.FindFirst(data + contentStart, length - contentStart, endMarker);
  if (end < 0) return;
  const auto contentLength = static_cast<uint32_t>(end);
  if (contentLength >= kTaggedContentMax) return;
  std::memcpy(out, data + contentStart, contentLength);
  out[contentLength] = '\0';
}

}  // namespace korv
