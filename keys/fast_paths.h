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

// Switches the fast paths off (true) or back to what the processor offers.
void ForcePortable(bool portable);

// Fast-path kernels (x86 only; call only when the switch above says so).
// Folds count bytes (count >= 64, a multiple of 16) into a CRC register
// value: the returned register equals the bytewise one after the same bytes.
uint32_t CrcFold(uint32_t crc, const uint8_t* data, uint32_t count,
                 const uint32_t table[256]);
void XorAvx2(uint8_t* out, const uint8_t* in, uint32_t count);

}  // namespace korv::fast
