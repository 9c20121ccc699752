// Key header byte order: the eight integers are big-endian when stored.
#include <cstring>

#include "keys/key_header.h"
#include "platform/byte_order.h"
#include "platform/platform.h"

namespace korv {

namespace {

void Reverse4(void* field) {
  auto* b = static_cast<uint8_t*>(field);
  uint8_t t = b[0];
  b[0] = b[3];
  b[3] = t;
  t = b[1];
  b[1] = b[2];
  b[2] = t;
}

}  // namespace

void Platform::SwapKeyHeader(KeyHeader* header) {
  // Its own inverse; the arrays label, ownerName and reserved stay as they are.
  if (header == nullptr || IsLittleEndian() != 1) return;
  Reverse4(&header->version);
  Reverse4(&header->year);
  Reverse4(&header->labelLength);
  Reverse4(&header->ownerNameLength);
  Reverse4(&header->keyLength);
  Reverse4(&header->keyPosition);
  Reverse4(&header->useCount);
  Reverse4(&header->bodyCrc);
}

KeyHeader LoadKeyHeader(const uint8_t* stored) {
  KeyHeader h;
  std::memcpy(&h, stored, kKeyHeaderSize);  // the arrays, as stored
  h.version = static_cast<int32_t>(load32_be(stored + 0));
  h.year = static_cast<int32_t>(load32_be(stored + 4));
  h.labelLength = static_cast<int32_t>(load32_be(stored + 8));
  h.ownerNameLength = static_cast<int32_t>(load32_be(stored + 44));
  h.keyLength = static_cast<int32_t>(load32_be(stored + 88));
  h.keyPosition = static_cast<int32_t>(load32_be(stored + 92));
  h.useCount = static_cast<int32_t>(load32_be(stored + 96));
  h.bodyCrc = load32_be(stored + 100);
  return h;
}

void StoreKeyHeader(const KeyHeader& header, uint8_t* stored) {
  std::memcpy(stored, &header, kKeyHeaderSize);
  store32_be(stored + 0, static_cast<uint32_t>(header.version));
  store32_be(stored + 4, static_cast<uint32_t>(header.year));
  store32_be(stored + 8, static_cast<uint32_t>(header.labelLength));
  store32_be(stored + 44, static_cast<uint32_t>(header.ownerNameLength));
  store32_be(stored + 88, static_cast<uint32_t>(header.keyLength));
  store32_be(stored + 92, static_cast<uint32_t>(header.keyPosition));
  store32_be(stored + 96, static_cast<uint32_t>(header.useCount));
  store32_be(stored + 100, header.bodyCrc);
}

}  // namespace korv
