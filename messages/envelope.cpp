// The plain envelope carried inside an encrypted message:
//
//   body "#DESTBEGIN#" to "," cc "," bcc "#DESTEND#" parameter
//   [ "#IDBEGIN#" identifier "#IDEND#" ]
//
// After decryption the text splits at the first "#DESTBEGIN#": what lies
// before is the body, the rest (the trailer) goes back to the host whole.
// Fields are copied as given; commas inside them are not escaped, and the
// recipient block is never split again here.
#include <cstdint>
#include <cstring>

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
  const int32_t split = services.FindFirst(data, length, kDestBegin);
  const uint32_t bodyLength = split < 0 ? length : static_cast<uint32_t>(split);
  return CopyOut(&services, data, bodyLength, out, outLength);
}

int32_t ExtractTrailer(Platform& services, const uint8_t* data, uint32_t length, uint8_t** out,
                       uint32_t* outLength) {
  const int32_t split = services.FindFirst(data, length, kDestBegin);
  if (split < 0) {
    *out = nullptr;
    *outLength = 0;
    return kOk;
  }
  const uint32_t start = static_cast<uint32_t>(split);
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

  const int32_t begin = services.FindFirst(data, length, beginMarker);
  if (begin < 0) return;
  const uint32_t contentStart = static_cast<uint32_t>(begin) + static_cast<uint32_t>(std::strlen(beginMarker));
  // The end marker is searched from the start of the data, not from the
  // content: an end marker that comes first makes the block malformed.
  const int32_t end = services.FindFirst(data, length, endMarker);
  if (end < 0 || static_cast<uint32_t>(end) < contentStart) return;
  const uint32_t contentLength = static_cast<uint32_t>(end) - contentStart;
  if (contentLength >= kTaggedContentMax) return;
  std::memcpy(out, data + contentStart, contentLength);
  out[contentLength] = '\0';
}

}  // namespace korv
