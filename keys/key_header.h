// The 224-byte record at the start of every key file and every encrypted
// block. On disk and in blocks its eight integers are big-endian; the byte
// arrays are stored as they are. In memory the record is held in host order
// (SwapKeyHeader converts in place, and is its own inverse).
#pragma once
#include <cstddef>
#include <cstdint>

namespace korv {

class Platform;

inline constexpr uint32_t kKeyHeaderSize = 224;
inline constexpr int32_t kKeyHeaderVersion = 1;    // the only version accepted
inline constexpr int32_t kLabelMax = 32;           // bytes of label
inline constexpr int32_t kOwnerNameMax = 40;       // bytes of ownerName
inline constexpr int32_t kOwnerLookupMax = 63;     // owner bytes a key lookup may take (runs on past ownerName)
inline constexpr int32_t kReservedSize = 120;
inline constexpr int32_t kOldestKeyYear = 2010;    // keys of earlier years are refused
inline constexpr int32_t kYearBase = 1900;         // file extension = year - 1900

// Offset  Width  Field
//   0      4     version          signed, 1
//   4      4     year             signed, four-digit calendar year
//   8      4     labelLength      signed, lookup clamps into 0..32
//  12     32     label            free text, never interpreted
//  44      4     ownerNameLength  signed, bytes in use in ownerName
//  48     40     ownerName        key owner, no terminator
//  88      4     keyLength        signed, keystream bytes in the body
//  92      4     keyPosition      signed, next unused body offset
//  96      4     useCount         signed, encryptions made with the key
// 100      4     bodyCrc          unsigned, CRC-32 of the body
// 104    120     reserved         carried unchanged
struct KeyHeader {
  int32_t version;
  int32_t year;
  int32_t labelLength;
  uint8_t label[kLabelMax];
  int32_t ownerNameLength;
  uint8_t ownerName[kOwnerNameMax];
  int32_t keyLength;
  int32_t keyPosition;
  int32_t useCount;
  uint32_t bodyCrc;
  uint8_t reserved[kReservedSize];
};

static_assert(sizeof(KeyHeader) == kKeyHeaderSize, "key header is 224 bytes with no padding");
static_assert(offsetof(KeyHeader, ownerNameLength) == 44);
static_assert(offsetof(KeyHeader, keyLength) == 88);
static_assert(offsetof(KeyHeader, bodyCrc) == 100);
static_assert(offsetof(KeyHeader, reserved) == 104);

// Stored (big-endian) <-> host order of a record in memory, in place: the
// eight integers are reversed when the services object's IsLittleEndian
// says 1; label, ownerName and reserved stay as they are.
void SwapKeyHeader(Platform& services, KeyHeader* header);

// Stored (big-endian) bytes <-> host-order record, independent of the services
// object; used where a header is read out of, or written into, a byte buffer.
KeyHeader LoadKeyHeader(const uint8_t* stored);
void StoreKeyHeader(const KeyHeader& header, uint8_t* stored);

}  // namespace korv
