// Processor-specific paths of the key store (carry-less multiply CRC-32,
// wide XOR), chosen once per process from the processor's features. Every
// fast path has a portable twin with the same results; tests force the
// portable one to compare them.
#pragma once
#include <cstdint>

namespace korv::fast {

// True when the fast paths may run (the processor has them and they are not
// switched off).
bool CrcFolding();   // PCLMULQDQ with SSE4.1
bool WideXor();      // AVX2
bool ArmourSimd();   // SSSE3

// Switches the fast paths off (true) or back to what the processor offers.
void ForcePortable(bool portable);

// Fast-path kernels (x86 only; call only when the switch above says so).
// Folds count bytes (count >= 64, a multiple of 16) into a CRC register
// value: the returned register equals the bytewise one after the same bytes.
uint32_t CrcFold(uint32_t crc, const uint8_t* data, uint32_t count,
                 const uint32_t table[256]);
void XorAvx2(uint8_t* out, const uint8_t* in, uint32_t count);

// Armour kernels over the system's alphabet (SSSE3). Each reads and writes
// exactly the spans stated.
// units x 12 data bytes -> units x 16 alphabet characters; reads 16 bytes
// per unit (the last 4 of each read are not used), so the caller keeps 4
// readable bytes after the last unit.
void ArmourEncodeUnits(const uint8_t* in, uint32_t units, uint8_t* out);
// blocks x 16 text bytes -> the symbol values of their alphabet characters,
// in order, other bytes dropped; returns the number of symbols written.
// out may be in (compaction in place) or any buffer of blocks x 16 bytes.
uint32_t ArmourCollectBlocks(const uint8_t* in, uint32_t blocks, uint8_t* out);
// units x 16 symbol values -> units x 12 bytes; writes 16 bytes per unit, so
// the caller keeps 4 writable bytes after the last unit.
void ArmourDecodeUnits(const uint8_t* symbols, uint32_t units, uint8_t* out);

}  // namespace korv::fast
