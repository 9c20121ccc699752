// Every allocation and file call of the message operations fails once, in
// turn (the n-th call for n = 1, 2, ... until the operation succeeds). A
// failure must give a failure code and hand nothing out; a success in spite
// of the fault (a key description line that could not be read is only
// shown as "Erreur Clef") must still be a sound result: it decrypts, and
// both keys recorded their use. The ASan build checks that nothing leaks.
#include <gtest/gtest.h>

#include <set>

#include "messages/message_crypt.h"
#include "messages/payload.h"
#include "platform/fault_injection.h"
#include "services/win_platform.h"
#include "tests/messages/message_fixture.h"
#include "tests/support/fault_switch.h"

namespace korvtest {
namespace {

using korv::fault::Site;

class FaultSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.Init(0);
    WriteKeys();
  }
  void TearDown() override { korv::fault::DisarmAll(); }
  void WriteKeys() {
    // The master key wraps round its body; the user key never does, so its
    // body holds the 3,000-byte payload.
    keys_.Write({"Master", CurrentYear(), PatternBody(2000, 31), 1990});
    keys_.Write({"u42", CurrentYear(), PatternBody(4000, 32), 5});
  }
  static void Free(void* p) {
    korv::WinPlatform services;
    services.Free(p);
  }
  std::string folder() const { return keys_.path(); }

  // Runs `op` with the n-th call at `site` failing, for n = 1, 2, ...;
  // `op` answers its code and whether it handed anything out; `verify`
  // checks a successful result once the faults are off again.
  template <typename Op, typename Verify>
  void Sweep(const char* name, Site site, const std::set<int32_t>& allowed, Op op, Verify verify) {
    for (uint64_t n = 1; n < 500; ++n) {
      SCOPED_TRACE(std::string(name) + " site " + std::to_string(int(site)) + " n " + std::to_string(n));
      WriteKeys();
      korv::fault::Arm(site, n);
      bool handedOut = false;
      const int32_t code = op(&handedOut);
      const bool fired = korv::fault::Fired(site);
      korv::fault::DisarmAll();
      if (code == 0) {
        verify();
      } else {
        EXPECT_TRUE(allowed.count(code)) << "code " << code;
        EXPECT_FALSE(handedOut);
      }
      if (!fired) {
        EXPECT_EQ(0, code);
        EXPECT_GT(n, 1u) << "site never reached";
        return;
      }
    }
    ADD_FAILURE() << name << ": no end to the sweep";
  }
  void ExpectKeysUsedOnce() {
    EXPECT_EQ(1, keys_.UseCount("Master"));
    EXPECT_EQ(1, keys_.UseCount("u42"));
  }

  korv::WinPlatform services_;
  KeyFolder keys_;
};

const Site kSites[] = {Site::kAllocate,  Site::kFileOpen,  Site::kFileSeek, Site::kFileRead,
                       Site::kFileWrite, Site::kFileClose, Site::kFileLock, Site::kFileSync};
// Sites that only a key file write-back reaches: decryption writes nothing.
bool WritesOnly(Site site) { return site == Site::kFileWrite || site == Site::kFileLock || site == Site::kFileSync; }

TEST_F(FaultSweep, KORV_NEEDS_FAULT_SWITCH(EncryptMessage)) {
  for (Site site : kSites) {
    std::string encrypted;
    std::string identifier;
    Sweep(
        "EncryptMessage", site, {-1, -7, -43},
        [&](bool* handedOut) {
          char* result = nullptr;
          char id[64] = "";
          const int32_t code =
              korv::EncryptMessage(&services_, "Bonjour\r\n", &result, "u42", folder().c_str(), "a", "b", "c", "p", id);
          *handedOut = result != nullptr;
          encrypted = result != nullptr ? result : "";
          identifier = id;
          if (result != nullptr) Free(result);
          return code;
        },
        [&] {
          ExpectKeysUsedOnce();
          // A success carries a real identifier, also when a fault hit on
          // the way (an identifier that could not be made fails the call).
          EXPECT_EQ(40u, identifier.size());
          char* body = nullptr;
          char* trailer = nullptr;
          ASSERT_EQ(0, korv::DecryptMessage(&services_, encrypted.c_str(), &body, folder().c_str(), &trailer));
          EXPECT_STREQ("Bonjour\r\n", body);
          EXPECT_EQ("#DESTBEGIN#a,b,c#DESTEND#p#IDBEGIN#" + identifier + "#IDEND#", std::string(trailer));
          Free(body);
          Free(trailer);
        });
  }
}

TEST_F(FaultSweep, KORV_NEEDS_FAULT_SWITCH(DecryptMessage)) {
  char* encrypted = nullptr;
  ASSERT_EQ(0, korv::EncryptMessage(&services_, "Bonjour\r\n", &encrypted, "u42", folder().c_str(), "a", "b", "c", "p",
                                    nullptr));
  const std::string text = encrypted;
  Free(encrypted);
  for (Site site : kSites) {
    if (WritesOnly(site)) continue;
    std::string got;
    Sweep(
        "DecryptMessage", site, {-1, -5, -7},
        [&](bool* handedOut) {
          char* body = nullptr;
          char* trailer = nullptr;
          const int32_t code = korv::DecryptMessage(&services_, text.c_str(), &body, folder().c_str(), &trailer);
          *handedOut = body != nullptr || trailer != nullptr;
          got = body != nullptr ? body : "";
          if (body != nullptr) Free(body);
          if (trailer != nullptr) Free(trailer);
          return code;
        },
        [&] { EXPECT_EQ("Bonjour\r\n", got); });
  }
}

TEST_F(FaultSweep, KORV_NEEDS_FAULT_SWITCH(Payloads)) {
  const std::string data = PatternBody(3000, 33);
  for (Site site : kSites) {
    std::string block;
    Sweep(
        "EncryptPayload", site, {-1, -7, -43},
        [&](bool*) {
          uint8_t* out = nullptr;
          uint32_t length = 0;
          const int32_t code =
              korv::EncryptPayload(&services_, reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()),
                                   &out, &length, "u42", folder().c_str(), 0);
          block.assign(reinterpret_cast<const char*>(out != nullptr ? out : reinterpret_cast<const uint8_t*>("")),
                       out != nullptr ? length : 0);
          if (out != nullptr) Free(out);  // handed out whatever the result
          return code;
        },
        [&] {
          ExpectKeysUsedOnce();
          uint8_t* out = nullptr;
          uint32_t length = 0;
          ASSERT_EQ(0, korv::DecryptPayload(&services_, reinterpret_cast<uint8_t*>(block.data()),
                                            uint32_t(block.size()), &out, &length, folder().c_str(), 0));
          EXPECT_TRUE(data == std::string(reinterpret_cast<const char*>(out), length));
          Free(out);
        });
  }
  WriteKeys();
  uint8_t* encrypted = nullptr;
  uint32_t encryptedLength = 0;
  ASSERT_EQ(0, korv::EncryptPayload(&services_, reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()),
                                    &encrypted, &encryptedLength, "u42", folder().c_str(), 0));
  const std::string block(reinterpret_cast<const char*>(encrypted), encryptedLength);
  Free(encrypted);
  for (Site site : kSites) {
    if (WritesOnly(site)) continue;
    Sweep(
        "DecryptPayload", site, {-1, -5, -7},
        [&](bool*) {
          std::string copy = block;
          uint8_t* out = nullptr;
          uint32_t length = 0;
          const int32_t code = korv::DecryptPayload(&services_, reinterpret_cast<uint8_t*>(copy.data()),
                                                    uint32_t(copy.size()), &out, &length, folder().c_str(), 0);
          if (code == 0) {
            EXPECT_TRUE(data == std::string(reinterpret_cast<const char*>(out), length));
          }
          if (out != nullptr) Free(out);
          return code;
        },
        [] {});
  }
}

}  // namespace
}  // namespace korvtest
