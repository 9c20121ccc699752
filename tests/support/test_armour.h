// The text armour as the tests write and read it on their own, from its
// layout alone (count, four symbols per three bytes low six bits first,
// check), so the library's armour is checked against an independent coder.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "keys/text_armour.h"  // the alphabet constant only

namespace korvtest {

// The armour text of `data`, from the layout: count, four symbols per three
// bytes (low six bits first), check, lines of 60, CR LF line ends.
inline std::string ArmourEncode(const std::string& data) {
  const char* alphabet = korv::kArmourAlphabet;
  auto hex8 = [](uint32_t v) {
    char t[9];
    std::snprintf(t, sizeof t, "%08X", v);
    return std::string(t);
  };
  std::string body = hex8(uint32_t(data.size()));
  uint32_t check = 0xFFFFFFFF;
  for (size_t i = 0; i < data.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(data[i])) << 16;
    if (i + 1 < data.size()) v |= uint32_t(uint8_t(data[i + 1])) << 8;
    if (i + 2 < data.size()) v |= uint32_t(uint8_t(data[i + 2]));
    for (int s = 0; s < 4; ++s) body += alphabet[(v >> (6 * s)) & 63];
  }
  for (char c : data) check ^= uint8_t(c);
  body += hex8(check);
  std::string text = "#BINASCII1#\r\n";
  for (size_t i = 0; i < body.size(); i += 60) {
    if (i != 0) text += "\r\n";
    text += body.substr(i, 60);
  }
  return text + "\r\n#ENDBINASCII1#\r\n";
}

// The bytes of the first armoured block in `text`, with its count and
// check verified; nullopt when malformed.
inline std::optional<std::string> ArmourDecode(const std::string& text) {
  const size_t begin = text.find("#BINASCII1#");
  const size_t end = text.find("#ENDBINASCII1#");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return std::nullopt;
  std::string symbols;
  const std::string alphabet = korv::kArmourAlphabet;
  for (size_t i = begin + 11; i < end; ++i) {
    if (alphabet.find(text[i]) != std::string::npos) symbols += text[i];
  }
  if (symbols.size() < 16) return std::nullopt;
  const uint32_t n = uint32_t(std::stoul(symbols.substr(0, 8), nullptr, 16));
  const uint32_t check = uint32_t(std::stoul(symbols.substr(symbols.size() - 8), nullptr, 16));
  std::string bytes;
  for (size_t i = 8; i + 4 <= symbols.size() - 8; i += 4) {
    uint32_t v = 0;
    for (int s = 0; s < 4; ++s) v |= uint32_t(alphabet.find(symbols[i + s])) << (6 * s);
    bytes += char(v >> 16);
    bytes += char(v >> 8);
    bytes += char(v);
  }
  if (bytes.size() < n) return std::nullopt;
  bytes.resize(n);
  uint32_t sum = 0xFFFFFFFF;
  for (char c : bytes) sum ^= uint8_t(c);
  if (sum != check) return std::nullopt;
  return bytes;
}

}  // namespace korvtest
