// DecodeHprimReport on arbitrary records and keys. Input: one byte n, then
// n % 128 key bytes, then the record. Each record is decoded from a heap
// block of exactly its length (so any read past it is caught), then once more
// with one byte fewer; every text handed out must be NUL-terminated at its
// length and hold the "[Texte]" section. A refusal for an expansion over the
// bound is only possible for a body that can expand that far (at most 85
// bytes of text per body byte).
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "hprim/hprim_decoder.h"
#include "platform/result_codes.h"
#include "services/win_platform.h"

namespace {

void DecodeOnce(const uint8_t* data, size_t size, const char* key) {
  std::vector<uint8_t> exact(data, data + size);  // no slack after the record
  uint8_t* text = nullptr;
  uint32_t length = 0;
  korv::HprimNames names{};
  std::tm clock{};
  clock.tm_mday = 1;
  clock.tm_year = 100;
  korv::WinPlatform services;
  services.Init(0);
  const int32_t code = korv::DecodeHprimReport(&services, exact.empty() ? nullptr : exact.data(),
                                               static_cast<int32_t>(size), key, &text, &length, &names, &clock);
  if (size < 255) {
    if (code != korv::kErrRecordTooShort || text != nullptr) __builtin_trap();
    return;
  }
  if (code == korv::kErrReportTooLarge) {
    const uint64_t bodyBytes = size > korv::kHprimBodyOffset ? size - korv::kHprimBodyOffset : 0;
    if (text != nullptr || bodyBytes * 85 <= korv::kHprimMaxExpansion) __builtin_trap();
    return;
  }
  if (code != korv::kOk || text == nullptr || text[length] != 0) __builtin_trap();
  const std::string_view out(reinterpret_cast<const char*>(text), length);
  if (out.find("\n[Texte]\n") == std::string_view::npos) __builtin_trap();
  if (std::strlen(names.labo) > 40 || std::strlen(names.destinataire) > 40) __builtin_trap();
  services.Free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const size_t keyLength = data[0] % 128;
  if (size - 1 < keyLength) return 0;
  char key[128] = {};
  std::memcpy(key, data + 1, keyLength);
  const uint8_t* record = data + 1 + keyLength;
  const size_t recordSize = size - 1 - keyLength;
  DecodeOnce(record, recordSize, key);
  if (recordSize > 0) DecodeOnce(record, recordSize - 1, key);
  return 0;
}
