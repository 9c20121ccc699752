// Test-side writer of HPRIM records: the header fields, a run-length coder
// and the scrambler, written from the record layout independently of the
// decoder so round trips check it.
#pragma once
#include <cstdint>
#include <random>
#include <string>

namespace hprim_test {

struct RecordFields {
  std::string emetteur = "LABO CENTRAL";
  std::string cabinet = "CABINET DU PARC";
  std::string medecin = "DR MARTIN";
  std::string asciiMode = "05";
  std::string secondNumber = "00";
};

// 256-byte header: three 40-byte space-padded names, two 2-byte numbers,
// then filler that the decoder never reads.
inline std::string Header(const RecordFields& f) {
  auto field = [](std::string s, size_t width, char pad) {
    s.resize(width, pad);
    return s;
  };
  std::string h = field(f.emetteur, 40, ' ') + field(f.cabinet, 40, ' ') + field(f.medecin, 40, ' ') +
                  field(f.asciiMode, 2, ' ') + field(f.secondNumber, 2, ' ');
  h.append(256 - h.size(), '#');
  return h;
}

inline std::string Scramble(std::string body, const std::string& key) {
  if (key.empty()) return body;
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(body[i] ^ key[i % key.size()]);
  return body;
}

// Run-length codes `text` (no NUL bytes) the way a sender may: repeats as
// runs of at most 255, every 0x02 as a run, and, when `rng` is given, random
// no-op codes (0x02 0x00 and runs of count 0) and runs of length 1. A final
// sacrificial byte is appended: the decoder drops the last byte.
inline std::string RunLengthCode(const std::string& text, std::mt19937* rng = nullptr) {
  std::string out;
  auto coin = [&](int percent) { return rng != nullptr && static_cast<int>((*rng)() % 100) < percent; };
  size_t i = 0;
  while (i < text.size()) {
    if (coin(3)) out += std::string("\x02\x00", 2);
    if (coin(3)) out += std::string("\x02z\x00", 3);
    const char c = text[i];
    size_t n = 1;
    while (i + n < text.size() && text[i + n] == c && n < 255) ++n;
    if (c == '\x02' || n >= 3 || coin(5)) {
      out += '\x02';
      out += c;
      out += static_cast<char>(n);
    } else {
      out.append(n, c);
    }
    i += n;
  }
  out += 'Z';  // dropped by the decoder
  return out;
}

inline std::string Record(const RecordFields& f, const std::string& text, const std::string& key,
                          std::mt19937* rng = nullptr) {
  return Header(f) + Scramble(RunLengthCode(text, rng), key);
}

}  // namespace hprim_test
