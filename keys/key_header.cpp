// Key header byte order: the eight integers are big-endian when stored.
#include <cstring>

#include "keys/key_header.h"
#include "platform/byte_order.h"
#include "platform/platform.h"

namespace korv {

// Converts a key header between its stored form and host order, in place or by way of a byte
// buffer. The in-place swap goes by what the services object answers and keeps no mark of the
// current order, so a second call undoes the first.
void SwapKeyHeader(Platform& services, KeyHeader* header) {
  // Its own inverse; the arrays label, ownerName and reserved stay as they are.
  if (header == nullptr || services.IsLittleEndian() != 1) return;
  // On a little-endian host a stored 00 00 00 01 reads as 16777216 until reversed to 1.
  reverse4(&header->version);
  reverse4(&header->year);
  reverse4(&header->labelLength);
  reverse4(&header->ownerNameLength);
  reverse4(&header->keyLength);
  reverse4(&header->keyPosition);
  reverse4(&header->useCount);
  reverse4(&header->bodyCrc);
}

KeyHeader LoadKeyHeader(const uint8_t* stored) {
  KeyHeader h;
  std::memcpy(&h, stored, kKeyHeaderSize);  // the arrays, as stored
  // Must follow the copy, which left the integers in stored order.
  h.version = static_cast<int32_t>(load32_be(stored + 0));
  h.year = static_cast<int32_t>(load32_be(stored + 4));
  h.labelLength = static_cast<int32_t>(load32_be(stored + 8));
  // 44 is 12 + 32, just past label.
  h.ownerNameLength = static_cast<int32_t>(load32_be(stored + 44));
  h.keyLength = static_cast<int32_t>(load32_be(stored + 88));
  h.keyPosition = static_cast<int32_t>(load32_be(stored + 92));
  h.useCount = static_cast<int32_t>(load32_be(stored + 96));
  h.bodyCrc = load32_be(stored + 100);
  return h;
}

void StoreKeyHeader(const KeyHeader& header, uint8_t* stored) {
  // Copied first: done last, it would put host-order integers back over the converted ones.
  // `stored` needs room for 224 bytes.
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
