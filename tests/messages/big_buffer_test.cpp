// Buffers of 8 MB and more: a services object keeps the big areas released
// through it for its next big buffers. What callers rely on stays: Allocate
// gives spaces whatever the area held before, every buffer holds its whole
// size, live buffers never share memory, and messages and payloads of such
// sizes go through both key layers and back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "messages/message_crypt.h"
#include "keys/text_armour.h"
#include "messages/payload.h"
#include "services/win_platform.h"
#include "tests/messages/message_fixture.h"

namespace korvtest {
namespace {

constexpr uint32_t kMB = 1u << 20;

TEST(BigBuffers, KeptAreasKeepTheAllocationContract) {
  korv::WinPlatform services;
  services.Init(0);
  struct Live {
    uint8_t* p;
    uint32_t size;
    uint8_t mark;
  };
  std::vector<Live> live;
  std::mt19937 rng(11);
  auto release = [&](size_t i) {
    // Still what was written into it: no later buffer took its memory.
    const Live& b = live[i];
    EXPECT_EQ(b.p[0], b.mark);
    EXPECT_EQ(b.p[b.size / 2], b.mark);
    EXPECT_EQ(b.p[b.size - 1], b.mark);
    services.Free(live[i].p);
    live.erase(live.begin() + long(i));
  };
  for (int step = 0; step < 30; ++step) {
    // Sizes around the huge-page rounding and the 8 MB threshold.
    const uint32_t sizes[] = {8 * kMB - 1, 8 * kMB, 8 * kMB + 1, 10 * kMB, 12 * kMB + 7, 16 * kMB, 20 * kMB - 3};
    const uint32_t size = sizes[rng() % 7];
    const bool spaces = rng() % 2 == 0;
    auto* p = static_cast<uint8_t*>(spaces ? services.Allocate(size) : services.AllocateForOverwrite(size));
    ASSERT_NE(p, nullptr) << step;
    if (spaces) {
      EXPECT_TRUE(std::all_of(p, p + size, [](uint8_t c) { return c == ' '; })) << step << " " << size;
    }
    for (const Live& other : live) {
      EXPECT_TRUE(p + size <= other.p || other.p + other.size <= p) << step;  // never shared
    }
    const auto mark = uint8_t('a' + step);
    std::memset(p, mark, size);  // the whole size is the caller's
    live.push_back({p, size, mark});
    // At most three live at once; release one at random (sometimes two).
    while (live.size() > 3 || (live.size() > 1 && rng() % 3 == 0)) release(rng() % live.size());
  }
  while (!live.empty()) release(0);
}

class BigMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.Init(0);
    master_ = {"Master", CurrentYear(), PatternBody(3 * kMB + 11, 31), 1000, 0};
    // The master key comes round several times; the user key holds the
    // 20 MB and its header without coming round.
    user_ = {"u42", CurrentYear(), PatternBody(21 * kMB + 3, 32), 77, 5};
    keys_.Write(master_);
    keys_.Write(user_);
  }
  static void Release(void* p) {
    if (p == nullptr) return;
    korv::WinPlatform services;
    services.Free(p);
  }
  korv::WinPlatform services_;
  KeySpec master_, user_;
  KeyFolder keys_;
};

// A 20 MB message with accents and CR LF lines, through the operations, and
// decrypted twice: the body and trailer come back each time (the master
// key body wraps several times).
TEST_F(BigMessages, TwentyMegabyteMessageComesBack) {
  std::string body;
  const std::string line = "R\xE9sultat: contr\xF4le \xE0 3 mois, h\xE9moglobine normale.\r\n";
  while (body.size() < 20 * kMB) body += line;
  char* encrypted = nullptr;
  ASSERT_EQ(korv::EncryptMessage(&services_, body.c_str(), &encrypted, "u42", keys_.path().c_str(), "a@x", "", "",
                                 "p", nullptr),
            0);
  ASSERT_NE(encrypted, nullptr);
  for (int round = 0; round < 2; ++round) {
    char* plain = nullptr;
    char* trailer = nullptr;
    EXPECT_EQ(korv::DecryptMessage(&services_, encrypted, &plain, keys_.path().c_str(), &trailer), 0);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(trailer, nullptr);
    EXPECT_TRUE(body == plain) << round;
    EXPECT_STREQ(trailer, "#DESTBEGIN#a@x,,#DESTEND#p");
    Release(plain);
    Release(trailer);
  }
  Release(encrypted);
}

// A body with a NUL that a peer sent (after many lines and accents, so the
// in-place widening runs), and a trailer with one: the text before each
// NUL comes back in its Windows form, and everything from the NUL to the
// end of the widened text is wiped, no plaintext after it.
TEST_F(BigMessages, TextAfterANulIsWipedWhereTheWidenedFormHasIt) {
  std::string head;
  while (head.size() < 3 * kMB) head += "contr\x99le \x8E\r\r";
  const std::string secret = "SECRET-AFTER-THE-NUL\rmore\r";
  const std::string trailer = "#DESTBEGIN#a\r" + std::string(1, '\0') + "hidden";
  const std::string plain = head + std::string(1, '\0') + secret + secret + trailer;
  uint8_t* block = nullptr;
  uint32_t blockLength = 0;
  ASSERT_EQ(korv::EncryptPayload(&services_, reinterpret_cast<const uint8_t*>(plain.data()), uint32_t(plain.size()),
                                 &block, &blockLength, "u42", keys_.path().c_str(), 0),
            0);
  korv::TextArmour armour;
  armour.Init(&services_);
  uint8_t* text = nullptr;
  uint32_t textLength = 0;
  ASSERT_EQ(armour.Encode(block, blockLength, &text, &textLength), 0);
  const std::string encrypted(reinterpret_cast<char*>(text), textLength);
  services_.Free(block);
  services_.Free(text);

  char* body = nullptr;
  char* tail = nullptr;
  ASSERT_EQ(korv::DecryptMessage(&services_, encrypted.c_str(), &body, keys_.path().c_str(), &tail), 0);
  std::string windowsHead;
  for (char c : head) windowsHead += c == '\r' ? std::string("\r\n") : std::string(1, c == '\x99' ? '\xF4' : c == '\x8E' ? '\xE9' : c);
  const size_t widened = windowsHead.size() + 1 + 2 * (secret.size() + 2);  // the whole body, widened
  EXPECT_TRUE(std::string(body) == windowsHead);
  EXPECT_TRUE(std::all_of(body + windowsHead.size(), body + widened + 1, [](char c) { return c == 0; }));
  EXPECT_EQ(std::string(tail, 15), std::string("#DESTBEGIN#a\r\n") + '\0');
  EXPECT_TRUE(std::all_of(tail + 14, tail + 22, [](char c) { return c == 0; }));
  Release(body);
  Release(tail);
}

// A 20 MB payload: the encrypted bytes are the layout built here from the
// key bodies, and they decrypt to the payload.
TEST_F(BigMessages, TwentyMegabytePayloadHasTheLayoutAndComesBack) {
  const std::string data = PatternBody(20 * kMB + 5, 33);
  uint8_t* out = nullptr;
  uint32_t outLength = 0;
  ASSERT_EQ(korv::EncryptPayload(&services_, reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()),
                                 &out, &outLength, "u42", keys_.path().c_str(), 0),
            0);
  ASSERT_EQ(outLength, data.size() + 448);
  KeySpec masterUsed = master_, userUsed = user_;
  masterUsed.useCount = 1;
  userUsed.useCount = 6;
  const std::string masterLayer =
      HeaderBytes(masterUsed) + Xor(data, Keystream(master_.body, size_t(master_.position), data.size()));
  const std::string expected =
      HeaderBytes(userUsed) + Xor(masterLayer, Keystream(user_.body, size_t(user_.position), masterLayer.size()));
  const std::string got(reinterpret_cast<char*>(out), outLength);
  EXPECT_TRUE(got == expected);

  uint8_t* back = nullptr;
  uint32_t backLength = 0;
  EXPECT_EQ(korv::DecryptPayload(&services_, out, outLength, &back, &backLength, keys_.path().c_str(), 0), 0);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(std::string(reinterpret_cast<char*>(back), backLength) == data);
  Release(back);
  Release(out);
}

}  // namespace
}  // namespace korvtest
