// The processor switch: whatever it allows is what runs. Each kernel family
// is driven through its public operation (CRC-32, keystream XOR, armour,
// text conversion, base64 decoding, SHA-1) on inputs long enough for its fast kernel, and the test build's
// count of fast-kernel calls says which path really ran. The results of the
// two paths are compared in each family's own tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "keys/text_armour.h"
#include "keys/xor_bytes.h"
#include "mime/transfer_decoding.h"
#include "platform/cpu_features.h"
#include "platform/sha1.h"
#include "services/win_platform.h"
#include "tests/support/process.h"

namespace {

using korv::cpu::Kernel;
namespace cpu = korv::cpu;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + 17) % 251);
  return s;
}

struct Family {
  Kernel kernel;
  std::function<void(korv::WinPlatform&)> run;
};

void TextMapRoundTrip(korv::WinPlatform& services) {
  const std::string text = "caf\xE9 cr\xE8me\r\n" + Pattern(4096);
  auto* buffer = static_cast<uint8_t*>(services.Allocate(uint32_t(text.size())));
  ASSERT_NE(buffer, nullptr);
  std::memcpy(buffer, text.data(), text.size());
  uint32_t length = uint32_t(text.size());
  services.WindowsToMac(&buffer, &length);
  services.MacToWindows(&buffer, &length);
  services.Free(buffer);
}

void ArmourRoundTrip(korv::WinPlatform& services) {
  const std::string data = Pattern(4096);
  korv::TextArmour armour;
  armour.Init(&services);
  uint8_t* text = nullptr;
  uint32_t textLength = 0;
  ASSERT_EQ(armour.Encode(reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()), &text, &textLength),
            0);
  uint8_t* back = nullptr;
  uint32_t backLength = 0;
  EXPECT_EQ(armour.Decode(text, textLength, &back, &backLength), 0);
  services.Free(text);
  services.Free(back);
}

// One call of each family's operation, sized past every threshold below
// which the family takes its portable twin anyway.
std::vector<Family> Families() {
  return {
      {Kernel::kCrc32Fold,
       [](korv::WinPlatform& services) {
         const std::string data = Pattern(4096);
         services.BuildCrcTable();
         services.ComputeCrc32(data.data(), uint32_t(data.size()));
       }},
      {Kernel::kCrc32Wide,
       [](korv::WinPlatform& services) {
         const std::string data = Pattern(4096);
         services.BuildCrcTable();
         services.ComputeCrc32(data.data(), uint32_t(data.size()));
       }},
      {Kernel::kXorWide,
       [](korv::WinPlatform&) {
         std::string out = Pattern(1024);
         const std::string in = Pattern(1024 + 3);
         korv::XorInto(reinterpret_cast<uint8_t*>(out.data()), reinterpret_cast<const uint8_t*>(in.data()) + 3,
                       uint32_t(out.size()));
       }},
      {Kernel::kArmour, ArmourRoundTrip},
      {Kernel::kArmourWide, ArmourRoundTrip},
      {Kernel::kArmour512, ArmourRoundTrip},
      {Kernel::kTextMap, TextMapRoundTrip},
      {Kernel::kTextMap512, TextMapRoundTrip},
      {Kernel::kBase64Wide,
       [](korv::WinPlatform&) {
         std::string text;
         for (int line = 0; line < 40; ++line) text += std::string(76, 'Q') + "\r\n";
         std::vector<uint8_t> out(text.size());
         size_t n = out.size();
         korv::mime::Base64DecodeState state;
         int32_t invalid = 0;
         korv::mime::Base64Decode(text.data(), text.size(), out.data(), &n, &state, &invalid);
       }},
      {Kernel::kSha1Rounds,
       [](korv::WinPlatform&) {
         const std::string data = Pattern(4096);
         uint8_t digest[20];
         korv::Sha1(data.data(), uint32_t(data.size()), digest);
       }},
  };
}

// Whether the family's operation called its fast kernel.
bool RanFast(const Family& f) {
  korv::WinPlatform services;
  services.Init(0);
  const uint64_t before = cpu::FastCalls(f.kernel);
  f.run(services);
  return cpu::FastCalls(f.kernel) != before;
}

const char* kChildVariable = "KORV_CPU";

class ProcessorSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cpu::kCountsFastCalls) GTEST_SKIP() << "fast-kernel calls are counted in test builds only";
  }
  void TearDown() override { cpu::ForcePortable(false); }
};

// Every allowed mask that matters: none, all, and all but one feature. A
// family runs fast exactly when the processor has its features and none of
// them is held back, so each family also proves that its dispatch point asks
// for its own kernel.
TEST_F(ProcessorSwitch, EachFamilyRunsFastExactlyWhenItsFeaturesAreAllowed) {
  std::vector<std::pair<std::string, uint32_t>> masks = {{"portable", 0}, {"everything", cpu::kEveryFeature}};
  for (uint32_t bit = 1; bit & cpu::kEveryFeature; bit <<= 1)
    masks.push_back({"all but feature bit " + std::to_string(bit), cpu::kEveryFeature & ~bit});
  for (const auto& [name, mask] : masks) {
    cpu::Force(mask);
    for (const Family& f : Families()) {
      // A family gives way to any wider twin that may run.
      auto allowed = [mask](Kernel k) { return cpu::Available(k) && (cpu::Needs(k) & ~mask) == 0; };
      bool expected = allowed(f.kernel);
      for (Kernel k = f.kernel; cpu::SupersededBy(k) != k; k = cpu::SupersededBy(k))
        expected = expected && !allowed(cpu::SupersededBy(k));
      EXPECT_EQ(cpu::Use(f.kernel), allowed(f.kernel)) << cpu::Name(f.kernel) << ", " << name;
      EXPECT_EQ(RanFast(f), expected) << cpu::Name(f.kernel) << ", " << name;
    }
  }
}

TEST_F(ProcessorSwitch, ForcePortableKeepsEveryFamilyOnItsTwinUntilReleased) {
  cpu::ForcePortable(true);
  for (const Family& f : Families()) EXPECT_FALSE(RanFast(f)) << cpu::Name(f.kernel);
  cpu::ForcePortable(false);
  for (const Family& f : Families()) {
    bool expected = cpu::Available(f.kernel);
    for (Kernel k = f.kernel; cpu::SupersededBy(k) != k; k = cpu::SupersededBy(k))
      expected = expected && !cpu::Available(cpu::SupersededBy(k));
    EXPECT_EQ(RanFast(f), expected) << cpu::Name(f.kernel);
  }
}

// Runs only in a copy of this program started by the test below, with the
// variable set before anything asked the switch.
TEST(ProcessorSwitchChild, PortableFromTheEnvironment) {
  const char* value = std::getenv(kChildVariable);
  if (value == nullptr || std::string(value) != "portable") GTEST_SKIP() << "runs only as a child";
  if (!cpu::kCountsFastCalls) GTEST_SKIP() << "fast-kernel calls are counted in test builds only";
  for (const Family& f : Families()) {
    EXPECT_FALSE(cpu::Use(f.kernel)) << cpu::Name(f.kernel);
    EXPECT_FALSE(RanFast(f)) << cpu::Name(f.kernel);
  }
  std::printf("child ran portable\n");
}

TEST_F(ProcessorSwitch, EnvironmentVariableMakesTheWholeProcessPortable) {
  korvtest::SetEnvironment(kChildVariable, "portable");
  // One shard for the child, whatever shard this one runs as: the filter
  // alone picks its test.
  const korvtest::ScopedEnvironment shards("GTEST_TOTAL_SHARDS", "1"), shard("GTEST_SHARD_INDEX", "0");
  const korvtest::ProcessResult run =
      korvtest::RunProcess({korvtest::SelfPath(), "--gtest_filter=ProcessorSwitchChild.*"});
  korvtest::SetEnvironment(kChildVariable, "");
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("child ran portable"), std::string::npos) << run.out;
}

}  // namespace
