// Key files written byte by byte for the key store tests: the header is
// assembled from big-endian fields here, independently of the code under
// test, so a byte-order mistake there cannot hide itself.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "../support/plugin_host.h"
#include "tests/support/test_bytes.h"

namespace korvtest {

struct KeyRecord {
  std::string owner = "DUPONT";
  int32_t version = 1;
  int32_t year = 2025;
  std::optional<int32_t> ownerNameLength;  // default: owner.size()
  std::optional<int32_t> keyLength;        // default: body.size()
  int32_t keyPosition = 0;
  int32_t useCount = 0;
  uint32_t bodyCrc = 0;
  std::string label = "label";
  std::string body;              // empty: PatternBody(1000)
};

// Body byte i = (7i + 3) mod 256: every offset is recognisable.
inline std::string PatternBody(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + 3) & 0xFF);
  return s;
}

// The 224 stored header bytes of a key record (reserved bytes hold 0xA5 so that a
// field written in the wrong place shows).
inline std::string StoredHeader(const KeyRecord& k, size_t bodySize) {
  std::string h(224, '\0');
  Put32(h, 0, uint32_t(k.version));
  Put32(h, 4, uint32_t(k.year));
  Put32(h, 8, uint32_t(k.label.size()));
  h.replace(12, k.label.size(), k.label);
  Put32(h, 44, uint32_t(k.ownerNameLength.value_or(int32_t(k.owner.size()))));
  h.replace(48, std::min<size_t>(k.owner.size(), 40), k.owner.substr(0, 40));
  Put32(h, 88, uint32_t(k.keyLength.value_or(int32_t(bodySize))));
  Put32(h, 92, uint32_t(k.keyPosition));
  Put32(h, 96, uint32_t(k.useCount));
  Put32(h, 100, k.bodyCrc);
  for (size_t i = 104; i < 224; ++i) h[i] = char(0xA5);
  return h;
}

// Writes folder/Clefs/<owner>.<year-1900> and returns its path.
inline std::string WriteKey(const std::string& folder, KeyRecord k) {
  if (k.body.empty() && k.keyLength.value_or(1) > 0) k.body = PatternBody(1000);
  std::filesystem::create_directories(folder + "/Clefs");
  const std::string path = folder + "/Clefs/" + k.owner + "." + std::to_string(k.year - 1900);
  WriteFileBytes(path, StoredHeader(k, k.body.size()) + k.body);
  return path;
}

}  // namespace korvtest
