// The Macintosh/Windows text conversion's processor-specific kernels
// (platform/text_map_avx2.cpp, run only when cpu::Use(cpu::Kernel::kTextMap)
// says so, and platform/text_map_avx512.cpp, when kTextMap512 does); their
// portable twins are in platform/text_conversion.cpp.
//
// A map is given as eight 16-byte tables of differences, as the kernels
// look bytes up: for the high bytes 0x80 + 16 j + low, table 0 XOR ... XOR
// table j at `low` is map[byte] XOR byte. Bytes below 0x80 never change.
#pragma once
#include <cstdint>

namespace korv::fast {

// Maps blocks x 32 bytes in place.
void TextMapBlocks(uint8_t* text, uint32_t blocks, const uint8_t deltas[8][16]);

// The number of bytes equal to `b` among n.
uint64_t TextCountByte(const uint8_t* text, uint32_t n, uint8_t b);

// The index of the first byte among n that is `a` or `b` (n when none),
// with *crs raised by the CRs before it.
uint32_t TextCountCrUntil(const uint8_t* text, uint32_t n, uint8_t a, uint8_t b, uint64_t* crs);

// Copies from `in` to `out`, mapping every byte and dropping each
// `dropped` byte (which the map leaves alone). Works in blocks of 32 input
// bytes while the input has 64 left and the output room 64 (the stores run
// up to 32 bytes past what is kept): returns the input bytes taken and sets
// *written.
uint32_t TextMapDropping(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t room, const uint8_t deltas[8][16],
                         uint8_t dropped, uint32_t* written);

// The same, writing CR LF for each CR (which the map leaves alone); the
// output room it needs to start a block is 96.
uint32_t TextMapWideningCr(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t room,
                           const uint8_t deltas[8][16], uint32_t* written);

// Widening in place, from the end: the bytes text[at, at + i) become their
// Windows form ending at text + i + crs (crs: the CRs among text[at, at + i)),
// a block of 32 at a time while i - 32 >= stop and crs stays at least at + 32
// (so a block's store never reaches bytes still to be read). Returns the
// new i; *crs is lowered by the CRs taken.
uint32_t TextMapWideningCrBackward(uint8_t* text, uint32_t at, uint32_t i, uint32_t stop, uint64_t* crs,
                                   const uint8_t deltas[8][16]);

// The same on 512-bit registers, with the same contracts but for the map,
// given as the targets of the 128 high bytes (high[b - 0x80]), and the
// sizes: blocks of 64 bytes; dropping and widening take blocks of 64 while
// the input has 128 left and the output room 128 (dropping) or 192
// (widening); widening backward keeps crs at least at + 64.
void TextMapBlocks512(uint8_t* text, uint32_t blocks, const uint8_t high[128]);
uint64_t TextCountByte512(const uint8_t* text, uint32_t n, uint8_t b);
// The length of the NUL-terminated text (at most `most`) and the LF bytes
// among those, in one pass.
uint64_t TextMeasure512(const char* text, uint64_t most, uint64_t* lineFeeds);
uint32_t TextCountCrUntil512(const uint8_t* text, uint32_t n, uint8_t a, uint8_t b, uint64_t* crs);
uint32_t TextMapDropping512(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t room, const uint8_t high[128],
                            uint8_t dropped, uint32_t* written);
uint32_t TextMapWideningCr512(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t room,
                              const uint8_t high[128], uint32_t* written);
uint32_t TextMapWideningCrBackward512(uint8_t* text, uint32_t at, uint32_t i, uint32_t stop, uint64_t* crs,
                                      const uint8_t high[128]);

}  // namespace korv::fast
