// The armour written a stretch at a time gives EncodeInto's text byte for
// byte, however the block is cut, on every processor path, also in place
// (the text written ahead of the block it reads, as an encryption does).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "keys/armour_stream.h"
#include "keys/text_armour.h"
#include "services/win_platform.h"
#include "tests/support/processor_paths.h"

namespace {

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

// The block fed in stretches of the given lengths, cycled.
std::string Streamed(korv::Platform* services, const std::string& data, const std::vector<uint32_t>& cuts) {
  korv::TextArmour armour;
  armour.Init(services);
  std::string text(armour.EncodedLength(uint32_t(data.size())), '\0');
  korv::ArmourStream stream(services, uint32_t(data.size()), reinterpret_cast<uint8_t*>(text.data()));
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  size_t at = 0;
  for (size_t k = 0; at < data.size(); ++k) {
    const size_t n = std::min<size_t>(cuts[k % cuts.size()], data.size() - at);
    stream.Feed(p + at, uint32_t(n));
    at += n;
  }
  EXPECT_EQ(stream.Finish(), text.size());
  return text;
}

TEST(ArmourStream, AnyCutGivesTheWholeText) {
  korv::WinPlatform services;
  services.Init(0);
  korv::TextArmour armour;
  armour.Init(&services);
  const std::vector<std::vector<uint32_t>> cuts = {
      {1}, {2}, {3}, {448, 262144}, {7, 45, 1000, 4096}, {44}, {46}, {16 * 1024 + 1}, {100000}};
  const size_t sizes[] = {0, 1, 2, 3, 38, 39, 40, 84, 85, 1000, 47000, 300001};
  for (const korvtest::ProcessorPath& path : korvtest::ProcessorPaths()) {
    korvtest::OnPath on(path);
    for (size_t n : sizes) {
      const std::string data = RandomBytes(n, uint32_t(n));
      std::string whole(armour.EncodedLength(uint32_t(n)), '\0');
      armour.EncodeInto(reinterpret_cast<const uint8_t*>(data.data()), uint32_t(n),
                        reinterpret_cast<uint8_t*>(whole.data()));
      for (const auto& c : cuts) {
        if (n > 50000 && c[0] < 40) continue;  // a few stretches are enough there
        SCOPED_TRACE(std::string(path.name) + ", " + std::to_string(n) + " bytes, first cut " +
                     std::to_string(c[0]));
        EXPECT_TRUE(Streamed(&services, data, c) == whole);
      }
    }
  }
}

TEST(ArmourStream, InPlaceAheadOfTheBlockGivesTheWholeText) {
  korv::WinPlatform services;
  services.Init(0);
  korv::TextArmour armour;
  armour.Init(&services);
  const uint32_t n = 3 * 1024 * 1024 + 5;
  const std::string data = RandomBytes(n, 7);
  std::string whole(armour.EncodedLength(n), '\0');
  armour.EncodeInto(reinterpret_cast<const uint8_t*>(data.data()), n, reinterpret_cast<uint8_t*>(whole.data()));
  for (const korvtest::ProcessorPath& path : korvtest::ProcessorPaths()) {
    korvtest::OnPath on(path);
    SCOPED_TRACE(path.name);
    // The layout of an encryption: room for the text and the slack, the
    // block at the end.
    const size_t area = armour.EncodedLength(n) + 1 + korv::kArmourInPlaceSlack;
    std::vector<uint8_t> buffer(area);
    uint8_t* block = buffer.data() + (area - n);
    std::memcpy(block, data.data(), n);
    korv::ArmourStream stream(&services, n, buffer.data());
    for (uint32_t at = 0; at < n; at += 262144) stream.Feed(block + at, std::min<uint32_t>(262144, n - at));
    ASSERT_EQ(stream.Finish(), whole.size());
    EXPECT_TRUE(std::memcmp(buffer.data(), whole.data(), whole.size()) == 0);
  }
}

}  // namespace
