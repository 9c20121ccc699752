// The key store's processor-specific kernels, each in its own file compiled
// for the instructions it uses (keys/crc32_pclmul.cpp, keys/crc32_vpclmul.cpp,
// keys/xor_avx2.cpp, keys/armour_ssse3.cpp, keys/armour_avx2.cpp,
// keys/armour_avx512.cpp). A caller runs one only when cpu::Use() says its
// family may run; each has a portable twin beside its caller with the same
// results. Off x86 they are never selected.
#pragma once
#include <cstdint>

namespace korv::fast {

// Folds count bytes (count >= 64, a multiple of 16) into a CRC register
// value: the returned register equals the bytewise one after the same bytes.
uint32_t CrcFold(uint32_t crc, const uint8_t* data, uint32_t count, const uint32_t table[256]);
// The same on 256-bit registers (keys/crc32_vpclmul.cpp); count >= 128, a
// multiple of 16.
uint32_t CrcFoldWide(uint32_t crc, const uint8_t* data, uint32_t count, const uint32_t table[256]);

// out[i] ^= in[i] for count bytes (the ranges do not overlap).
void XorAvx2(uint8_t* out, const uint8_t* in, uint32_t count);
void Xor2Avx2(uint8_t* out, const uint8_t* a, const uint8_t* b, uint32_t count);

// Armour kernels over the system's alphabet. Each reads and writes exactly
// the spans stated.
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

// The same three on AVX2, twice as wide; the coders also return the XOR
// of the data bytes they took or gave (the armour's check).
// units x 24 data bytes -> units x 32 characters; reads 28 bytes per unit.
uint8_t ArmourEncodeUnitsWide(const uint8_t* in, uint32_t units, uint8_t* out);
// Whole body lines: for each, the line end, then the 60 characters of the
// next 45 data bytes. Reads 52 bytes per line (keep 7 readable after the
// last) and writes 4 characters past each line, which the caller writes
// over (so at most 4 bytes of line end).
uint8_t ArmourEncodeLines(const uint8_t* in, uint32_t lines, const char* lineEnd, uint32_t lineEndLength,
                          uint8_t* out);
// blocks x 32 text bytes -> their symbol values, other bytes dropped;
// returns the number written. out may be in or a buffer of blocks x 32.
uint32_t ArmourCollectBlocksWide(const uint8_t* in, uint32_t blocks, uint8_t* out);
// How many alphabet characters blocks x 32 text bytes hold.
uint64_t ArmourCountBlocksWide(const uint8_t* in, uint32_t blocks);
// units x 32 symbol values -> units x 24 bytes, written exactly.
uint8_t ArmourDecodeUnitsWide(const uint8_t* symbols, uint32_t units, uint8_t* out);

// The same on 512-bit registers (keys/armour_avx512.cpp), with the same
// contracts but for the sizes: units of 48 data bytes (read exactly) and
// 64 characters; lines as above (48 bytes read per line); blocks of 64 text
// bytes, the collected symbols stored 64 at a time (keep 64 bytes of room
// after the last); units of 64 symbols and 48 bytes, written exactly.
uint8_t ArmourEncodeUnits512(const uint8_t* in, uint32_t units, uint8_t* out);
uint8_t ArmourEncodeLines512(const uint8_t* in, uint32_t lines, const char* lineEnd, uint32_t lineEndLength,
                             uint8_t* out);
uint32_t ArmourCollectBlocks512(const uint8_t* in, uint32_t blocks, uint8_t* out);
uint64_t ArmourCountBlocks512(const uint8_t* in, uint32_t blocks);
uint8_t ArmourDecodeUnits512(const uint8_t* symbols, uint32_t units, uint8_t* out);
// Whole body lines as the encoder lays them out, at most maxLines: each a
// line end of lineEndLength bytes (1 to 4) equal to the low bytes of
// lineEndWord as stored in memory, then 60 alphabet characters, which
// become 45 bytes at out. Stops before the first line whose line end
// differs or that holds any byte outside the alphabet; returns the lines
// decoded and XORs the check of the bytes written into *folded. Reads
// (lineEndLength + 60) x maxLines bytes at most and writes exactly 45 per
// line decoded. `toTerminator`: the text is NUL-terminated and may end
// before maxLines lines: each line is read only once the bytes up to it
// were found to be no NUL (a line that holds one stops the lines), so no
// byte past the terminator's 64-byte block is read.
uint32_t ArmourDecodeLines512(const uint8_t* text, uint32_t maxLines, uint32_t lineEndWord, uint32_t lineEndLength,
                              uint8_t* out, uint8_t* folded, bool toTerminator = false);

}  // namespace korv::fast
