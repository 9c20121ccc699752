// Which bytes are base64 alphabet characters ("A-Z", "a-z", "0-9", "+",
// "/": the mail alphabet and the armour's hold the same 64 characters, in
// other orders), by their two nibbles, for the vector decoders
// (keys/armour_avx2.cpp, mime/base64_simd.cpp): every high nibble belongs
// to a class (one bit); a low nibble's entry has the bits of the classes in
// which it makes no alphabet character. A byte is one when its two entries
// share no bit. Classes: 0x01 never (0, 1, 8-15), 0x02 "+" and "/" (2),
// 0x04 digits (3), 0x08 "A-O" or "a-o" (4, 6), 0x10 "P-Z" or "p-z" (5, 7).
#pragma once
#include <cstdint>

namespace korv::base64 {

inline constexpr uint8_t kHighClass[16] = {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x08, 0x10,
                                           0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};

constexpr uint8_t LowNot(int low) {
  uint8_t bits = 0x01;
  if (low != 0xB && low != 0xF) bits |= 0x02;
  if (low > 9) bits |= 0x04;
  if (low == 0) bits |= 0x08;
  if (low > 0xA) bits |= 0x10;
  return bits;
}

inline constexpr uint8_t kLowNot[16] = {LowNot(0),  LowNot(1),  LowNot(2),  LowNot(3), LowNot(4),  LowNot(5),
                                        LowNot(6),  LowNot(7),  LowNot(8),  LowNot(9), LowNot(10), LowNot(11),
                                        LowNot(12), LowNot(13), LowNot(14), LowNot(15)};

}  // namespace korv::base64
