// Binary payloads under the two key layers, called in-process as the
// attachment operations call them.
#include <gtest/gtest.h>

#include <cstring>

#include "messages/payload.h"
#include "platform/paths.h"
#include "services/win_platform.h"
#include "tests/messages/message_fixture.h"

namespace korvtest {
namespace {

// Lays out by hand what one encryption layer should hold, as the yardstick for the code under
// test. The header stays in clear and just the data is XORed, starting at the key's position and
// coming round the body: with position 650 in a 700-byte body, byte 50 of the data meets keystream
// byte 0 again. Nested calls give two layers, the outer one covering the inner header too.
std::string Layer(KeySpec used, const std::string& data) {
  return HeaderBytes(used) + Xor(data, Keystream(used.body, size_t(used.position), data.size()));
}

// Gives each test fresh key files with short bodies, so that wrapping and exhaustion come into
// reach with small payloads. The specs in master_ and user_ stay as first written while the files
// move on, so expected layouts are computed from them.
class Payload : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.Init(0);
    // Position 650 of 700 makes the master key come round after 50 bytes. The user key has 1290
    // bytes left from position 10, enough for one 1000-byte payload with its inner header (1224)
    // but not for two.
    master_ = {"Master", CurrentYear(), PatternBody(700, 21), 650, 0};
    user_ = {"u42", CurrentYear(), PatternBody(1300, 22), 10, 41};
    keys_.Write(master_);
    keys_.Write(user_);
  }

  struct Result {
    int32_t code;
    std::string bytes;
    // Tells a null output pointer from an empty buffer, which bytes alone cannot show.
    bool hasBuffer;
  };
  // Copies the output into a string before freeing it, so tests own plain values. The buffer goes
  // back through the platform's Free, not delete or free.
  static Result Take(int32_t code, uint8_t* out, uint32_t length) {
    Result r{code, std::string(reinterpret_cast<const char*>(out), out != nullptr ? length : 0), out != nullptr};
    if (out != nullptr) {
      korv::WinPlatform services;
      services.Free(out);
    }
    return r;
  }
  Result Encrypt(const std::string& data, const std::string& user = "u42", int32_t progress = 0) {
    uint8_t* out = nullptr;
    uint32_t length = 0;
    const int32_t code = korv::EncryptPayload(&services_, reinterpret_cast<const uint8_t*>(data.data()),
                                              uint32_t(data.size()), &out, &length, user.c_str(),
                                              keys_.path().c_str(), progress);
    return Take(code, out, length);
  }
  // Takes the block by non-const reference because decryption writes into the caller's bytes. A
  // test that needs the block again must keep a copy.
  Result Decrypt(std::string& data, int32_t progress = 0) {
    uint8_t* out = nullptr;
    uint32_t length = 0;
    const int32_t code = korv::DecryptPayload(&services_, reinterpret_cast<uint8_t*>(data.data()),
                                              uint32_t(data.size()), &out, &length, keys_.path().c_str(), progress);
    return Take(code, out, length);
  }

  korv::WinPlatform services_;
  KeyFolder keys_;
  KeySpec master_, user_;
};

TEST_F(Payload, LayoutIsTwoHeadersThenTheData) {
  const std::string data = PatternBody(1000, 23);
  Result e = Encrypt(data);
  ASSERT_EQ(0, e.code);
  // Two 224-byte headers and 1000 bytes of data: 448 + 1000 = 1448.
  ASSERT_EQ(1448u, e.bytes.size());
  KeySpec masterUsed = master_;
  // The header in the block carries the count after this use (0 becomes 1, and 41 becomes 42 for
  // the user key), but the position from before it, which is where the keystream starts.
  masterUsed.useCount = 1;
  KeySpec userUsed = user_;
  userUsed.useCount = 42;
  EXPECT_TRUE(Layer(userUsed, Layer(masterUsed, data)) == e.bytes);
  EXPECT_EQ((650 + 1000) % 700, keys_.Position("Master"));  // the master key comes round
  // The user layer also covers the master's header, hence 1000 + 224 bytes of keystream.
  EXPECT_EQ(10 + 1224, keys_.Position("u42"));

  const std::string master = keys_.Bytes("Master");
  const std::string user = keys_.Bytes("u42");
  std::string block = e.bytes;
  Result d = Decrypt(block);
  ASSERT_EQ(0, d.code);
  EXPECT_TRUE(data == d.bytes);
  EXPECT_TRUE(master == keys_.Bytes("Master"));
  EXPECT_TRUE(user == keys_.Bytes("u42"));
  // The caller's first header is left in host order: version 1 reads as 1.
  int32_t version = 0;
  // The header is big-endian on disk, so unswapped bytes 00 00 00 01 would read as 16777216 on a
  // little-endian machine.
  std::memcpy(&version, block.data(), 4);
  EXPECT_EQ(1, version);
}

TEST_F(Payload, EmptyPayloadIsJustTheTwoHeaders) {
  Result e = Encrypt("");
  ASSERT_EQ(0, e.code);
  ASSERT_EQ(448u, e.bytes.size());
  Result d = Decrypt(e.bytes);
  EXPECT_EQ(0, d.code);
  // Success with nothing to return gives a null buffer, so a null pointer with code 0 is no
  // failure.
  EXPECT_FALSE(d.hasBuffer);
}

TEST_F(Payload, DecryptionRefusesBadBlocks) {
  KeySpec v2 = user_;
  v2.version = 2;
  KeySpec stranger = user_;
  stranger.owner = "nobody";
  const struct {
    const char* name;
    std::string block;
    int32_t code;
  } cases[] = {
      // 300 bytes carrying one layer: 76 bytes are left for the inner one.
      {"one layer only", Layer(user_, std::string(76, 'x')), -4},
      {"shorter than a header", std::string(223, '\0'), -4},
      {"version 2", Layer(v2, Layer(master_, "data")), -6},
      {"unknown owner", Layer(stranger, Layer(master_, "data")), -5},
  };
  // By value, since the table is const and decryption writes into the block it is given.
  for (auto c : cases) {
    EXPECT_EQ(c.code, Decrypt(c.block).code) << c.name;
  }
}

TEST_F(Payload, ProgressLinesAreExact) {
  const std::string ext = std::to_string(CurrentYear() - 1900);
  const std::string masterPath = keys_.path() + korv::kClefsFolder + "Master." + ext;
  const std::string userPath = keys_.path() + korv::kClefsFolder + "u42." + ext;

  ::testing::internal::CaptureStdout();
  // A run without progress prints nothing but still uses both keys: the counts go to 1 and 42,
  // which is why the next run prints MID 2 and MID 43.
  Result quiet = Encrypt("abc");
  EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
  ASSERT_EQ(0, quiet.code);

  ::testing::internal::CaptureStdout();
  Result e = Encrypt("abcd", "u42", 1);
  ASSERT_EQ(0, e.code);
  // The lengths include the headers put on so far: 4 + 224 = 228 after the master layer, 228 + 224
  // = 452 after the user layer.
  EXPECT_EQ("Master Key: " + masterPath + "\n" + "Crypt datalen2: 228\n" +
                "GetKeyComment: $KORVELAN initial, clef v1 Master." + ext + " MID 2\r\n\n" + "User Key: " + userPath +
                "\n" + "Crypt datalen: 452\n" + "GetKeyComment: $KORVELAN initial, clef v1 u42." + ext +
                " MID 43\r\n\n" + "End of encoding process\n",
            ::testing::internal::GetCapturedStdout());

  ::testing::internal::CaptureStdout();
  Result d = Decrypt(e.bytes, 1);
  EXPECT_EQ(0, d.code);
  EXPECT_EQ("KORVELAN DECRYPTAGE - v1.01 - VAMEDO\nUnCrypt datalen2: 228\nUnCrypt datalen: 4\n",
            ::testing::internal::GetCapturedStdout());

  ::testing::internal::CaptureStdout();
  // The master layer is put on before the user key is looked for, so its count moves to 3 although
  // the call fails. That it is 3 and not 4 also shows that the decryption above did not count as a
  // use.
  Result missingUser = Encrypt("abcd", "nobody", 1);
  EXPECT_EQ(-43, missingUser.code);
  EXPECT_EQ("Master Key: " + masterPath + "\n" + "Crypt datalen2: 228\n" +
                "GetKeyComment: $KORVELAN initial, clef v1 Master." + ext + " MID 3\r\n\n" +
                "User Key: " + keys_.path() + korv::kClefsFolder + "nobody." + ext + "\n" + "End of encoding process\n",
            ::testing::internal::GetCapturedStdout());

  // Without a master key the call ends before the user key is named, though u42 is still there.
  std::remove(masterPath.c_str());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(-43, Encrypt("abcd", "u42", 1).code);
  EXPECT_EQ("Master Key: " + masterPath + "\nEnd of encoding process\n", ::testing::internal::GetCapturedStdout());
}

// Encryption into a buffer of its own and in place (both layers in one
// pass there) print the same lines, give the same codes and bytes and leave
// the key files alike, also when a layer fails.
TEST_F(Payload, EncryptionInPlaceSaysWhatTheCopyingOneSays) {
  const struct {
    const char* name;
    const char* user;
    int32_t masterPosition;
    int32_t code;
  } cases[] = {
      {"both layers", "u42", 650, 0},
      {"no key for the user", "nobody", 650, -43},
      {"master position past its body", "u42", 701, -8},
  };
  const std::string data(1000, 'p');  // the user key holds it and its header; the master key comes round
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct Outcome {
      int32_t code;
      std::string lines, bytes, masterFile, userFile;
    } outcome[2];
    for (int inPlace = 0; inPlace < 2; ++inPlace) {
      KeySpec master = master_;
      master.position = c.masterPosition;
      // Both key files are rewritten before each run because encryption moves them. Otherwise the
      // second run would start at another position, print other MID numbers and find too little
      // user key left (1234 + 1224 exceeds 1300).
      keys_.Write(master);
      keys_.Write(user_);
      Outcome& o = outcome[inPlace];
      ::testing::internal::CaptureStdout();
      if (inPlace == 1) {
        // The caller leaves 448 bytes in front of the data for the two headers, yet passes the
        // length of the data alone.
        std::string block = std::string(448, '\0') + data;
        o.code = korv::EncryptPayloadInPlace(&services_, reinterpret_cast<uint8_t*>(block.data()),
                                             uint32_t(data.size()), c.user, keys_.path().c_str(), 1);
        // Bytes are kept on success only, so after a failure the contents of the block are not
        // compared.
        if (o.code == 0) o.bytes = block;
      } else {
        const Result r = Encrypt(data, c.user, 1);
        o.code = r.code;
        if (o.code == 0) o.bytes = r.bytes;
      }
      o.lines = ::testing::internal::GetCapturedStdout();
      o.masterFile = keys_.Bytes("Master");
      o.userFile = keys_.Bytes("u42");
    }
    // The copying run is held to the expected code, and the in-place run is then held to the
    // copying one.
    EXPECT_EQ(outcome[0].code, c.code);
    EXPECT_EQ(outcome[1].code, outcome[0].code);
    EXPECT_EQ(outcome[1].lines, outcome[0].lines);
    EXPECT_TRUE(outcome[1].bytes == outcome[0].bytes);
    EXPECT_TRUE(outcome[1].masterFile == outcome[0].masterFile);
    EXPECT_TRUE(outcome[1].userFile == outcome[0].userFile);
  }
}

// Decryption into a buffer of its own and in place (both layers in one
// pass there) print the same lines and give the same codes, also when only
// the inner layer fails: the outer layer's line, then the failure.
TEST_F(Payload, DecryptionInPlaceSaysWhatTheCopyingOneSays) {
  KeySpec stranger = user_;
  stranger.owner = "nobody";
  KeySpec strangerMaster = master_;
  strangerMaster.owner = "nobody";
  const struct {
    const char* name;
    std::string block;
    int32_t code;
  } cases[] = {
      {"both layers", Layer(user_, Layer(master_, std::string(70000, 'd'))), 0},
      {"inner layer of an unknown owner", Layer(user_, Layer(strangerMaster, "data")), -5},
      {"outer layer of an unknown owner", Layer(stranger, Layer(master_, "data")), -5},
      {"one layer only", Layer(user_, std::string(76, 'x')), -4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each run gets its own copy, as the first would otherwise hand the second an altered block.
    std::string copy = c.block;
    ::testing::internal::CaptureStdout();
    const Result copied = Decrypt(copy, 1);
    const std::string copiedLines = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(copied.code, c.code);

    std::string block = c.block;
    ::testing::internal::CaptureStdout();
    // Unlike in-place encryption, the length passed here is that of the whole block, headers
    // included.
    const int32_t code = korv::DecryptPayloadInPlace(&services_, reinterpret_cast<uint8_t*>(block.data()),
                                                     uint32_t(block.size()), keys_.path().c_str(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), copiedLines);
    EXPECT_EQ(code, c.code);
    if (c.code == 0) {
      // The plain data stays where it lay, behind the space of the two headers, and is not moved
      // to the front.
      EXPECT_TRUE(block.substr(448) == copied.bytes);
    }
  }
}

// The failure line takes the place of the key comment, and the user key is not reached. The text
// must match to the byte, including the line feed before the carriage return.
TEST_F(Payload, FailedMasterEncryptionSaysSo) {
  KeySpec broken = master_;
  broken.position = 701;  // past the 700-byte body
  keys_.Write(broken);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(-8, Encrypt("abcd", "u42", 1).code);
  const std::string ext = std::to_string(CurrentYear() - 1900);
  EXPECT_EQ("Master Key: " + keys_.path() + korv::kClefsFolder + "Master." + ext + "\n" +
                "KORVELAN ERR - Crypt (Master) failed \n\r" + "End of encoding process\n",
            ::testing::internal::GetCapturedStdout());
}

}  // namespace
}  // namespace korvtest
