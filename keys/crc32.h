// CRC-32 of ISO 3309 / IEEE 802.3 over a key body, with the classic table
// that the services object carries (Platform::CrcTable).
#pragma once
#include <cstdint>

namespace korv {

// The low `bits` bits of value in reverse order (bit 0 becomes bit bits-1);
// the other bits of the result are 0.
uint32_t ReflectBits(uint32_t value, int bits);

// Fills the 256 entries of the reflected CRC-32 table.
void BuildCrcTable(uint32_t table[256]);

// The CRC-32 of count bytes over a table that BuildCrcTable filled.
uint32_t ComputeCrc32(const uint32_t table[256], const void* data, uint32_t count);

}  // namespace korv
