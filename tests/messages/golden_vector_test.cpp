// Encrypted messages checked byte for byte against blocks built here from
// the key header, cipher and message layouts, and blocks built here
// decrypted by the plug-in.
#include <gtest/gtest.h>

#include "tests/messages/message_fixture.h"

namespace korvtest {
namespace {

// One layer: the key's header as used (the start position, the count after
// this use), then the data XOR the keystream from that start.
std::string Layer(KeySpec used, const std::string& data) {
  return HeaderBytes(used) + Xor(data, Keystream(used.body, size_t(used.position), data.size()));
}

std::string Extension(int year) { return std::to_string(year - 1900); }

class GoldenVector : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    master_ = {"Master", CurrentYear(), PatternBody(1000, 11), 990, 7};
    // The user layer of "abc" takes 249 bytes: from 51 they end exactly at
    // the end of the 300-byte body.
    user_ = {"u42", CurrentYear(), PatternBody(300, 12), 51, 344};
    keys_.Write(master_);
    keys_.Write(user_);
  }
  KeyFolder keys_;
  KeySpec master_, user_;
};

TEST_F(GoldenVector, EncryptionMatchesTheLayoutByteForByte) {
  rbhost::CallResult r = Call("RBKorvelaner", {"abc", "u42", keys_.path(), "", "", ""});
  ASSERT_EQ(0, r.result);

  // The 25-byte envelope, then 224 + 224 header bytes: 473 armoured bytes.
  const std::string envelope = "abc#DESTBEGIN#,,#DESTEND#";
  ASSERT_EQ(25u, envelope.size());
  KeySpec masterUsed = master_;
  masterUsed.useCount = 8;
  KeySpec userUsed = user_;
  userUsed.useCount = 345;
  const std::string blocks = Layer(userUsed, Layer(masterUsed, envelope));
  ASSERT_EQ(473u, blocks.size());

  const std::optional<std::string> decoded = ArmourDecode(r.Text("resultat"));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(rbhost::ToHex(blocks), rbhost::ToHex(*decoded));

  const std::string ext = Extension(CurrentYear());
  const std::string expected = "$KORVELAN initial, clef v1 Master." + ext + " MID 8\r\n" +
                               "$KORVELAN initial, clef v1 u42." + ext + " MID 345\r\n" + "\r\n" +
                               ArmourEncode(blocks);
  EXPECT_EQ(expected, r.Text("resultat"));

  // The master position wraps round its body: 990 + 25 -> 15. The user key
  // never comes round: 51 + 249 leaves it at its end, used up.
  KeySpec masterAfter = masterUsed;
  masterAfter.position = 15;
  KeySpec userAfter = userUsed;
  userAfter.position = 300;
  EXPECT_EQ(rbhost::ToHex(HeaderBytes(masterAfter) + master_.body), rbhost::ToHex(keys_.Bytes("Master")));
  EXPECT_EQ(rbhost::ToHex(HeaderBytes(userAfter) + user_.body), rbhost::ToHex(keys_.Bytes("u42")));
}

TEST_F(GoldenVector, BlocksBuiltHereDecrypt) {
  // A Macintosh-form envelope: e acute is 0x8E there, lines end with CR.
  const std::string plain = "Caf\x8E\r2 lignes\r#DESTBEGIN#a@x,b@y,#DESTEND#P=1#IDBEGIN#ABC#IDEND#";
  KeySpec masterUsed = master_;
  masterUsed.position = 3;
  masterUsed.useCount = 1;
  KeySpec userUsed = user_;
  userUsed.position = 290;  // wraps after 10 bytes, as a sender's key did before it refused to
  userUsed.useCount = 2;
  const std::string text = "any preamble\r\n" + ArmourEncode(Layer(userUsed, Layer(masterUsed, plain))) + "tail";
  const std::string masterBefore = keys_.Bytes("Master");
  const std::string userBefore = keys_.Bytes("u42");

  rbhost::CallResult d = Call("RBKorDecrypter", {text, keys_.path()});
  ASSERT_EQ(0, d.result);
  EXPECT_EQ("Caf\xE9\r\n2 lignes\r\n", d.Text("resultat"));

  rbhost::CallResult d4 = Call("RBKorDecrypter4", {text, keys_.path()});
  ASSERT_EQ(0, d4.result);
  EXPECT_EQ("Caf\xE9\r\n2 lignes\r\n", d4.Text("resultat"));
  EXPECT_EQ("ABC", d4.Text("messageid"));

  rbhost::CallResult dp = Call("RBKorDecrypterParam", {text, keys_.path()});
  ASSERT_EQ(0, dp.result);
  EXPECT_EQ("#DESTBEGIN#a@x,b@y,#DESTEND#P=1#IDBEGIN#ABC#IDEND#", dp.Text("param"));

  EXPECT_TRUE(masterBefore == keys_.Bytes("Master"));
  EXPECT_TRUE(userBefore == keys_.Bytes("u42"));
}

// Envelopes as earlier senders wrote them, read from their end: the body
// keeps the markers it held, and the identifier is the block the sender
// appended last, not one its parameter text held.
TEST_F(GoldenVector, EnvelopesAreReadFromTheirEnd) {
  const std::string id = "0123456789ABCDEF0123456789ABCDEF01234567";
  const struct {
    const char* name;
    std::string plain;  // Macintosh form
    std::string body, trailer, identifier;
  } cases[] = {
      {"body holding a recipient block", "avant #DESTBEGIN# apres\r#DESTBEGIN#MARTIN,,#DESTEND#",
       "avant #DESTBEGIN# apres\r\n", "#DESTBEGIN#MARTIN,,#DESTEND#", ""},
      {"parameter holding an identifier block",
       "lettre#DESTBEGIN#a,,#DESTEND#P#IDBEGIN#FAKE#IDEND##IDBEGIN#" + id + "#IDEND#", "lettre",
       "#DESTBEGIN#a,,#DESTEND#P#IDBEGIN#FAKE#IDEND##IDBEGIN#" + id + "#IDEND#", id},
      {"body holding an identifier block", "#IDBEGIN#FAKE#IDEND##DESTBEGIN#,,#DESTEND#",
       "#IDBEGIN#FAKE#IDEND#", "#DESTBEGIN#,,#DESTEND#", ""},
  };
  for (const auto& c : cases) {
    const std::string text = ArmourEncode(Layer(user_, Layer(master_, c.plain)));
    rbhost::CallResult dp = Call("RBKorDecrypterParam", {text, keys_.path()});
    ASSERT_EQ(0, dp.result) << c.name;
    EXPECT_EQ(c.body, dp.Text("resultat")) << c.name;
    EXPECT_EQ(c.trailer, dp.Text("param")) << c.name;
    rbhost::CallResult d = Call("RBKorDecrypter", {text, keys_.path()});
    EXPECT_EQ(c.body, d.Text("resultat")) << c.name;
    rbhost::CallResult d4 = Call("RBKorDecrypter4", {text, keys_.path()});
    EXPECT_EQ(c.body, d4.Text("resultat")) << c.name;
    EXPECT_EQ(c.identifier, d4.Text("messageid")) << c.name;
  }
}

// A block without recipient block: the whole text is the body, the
// trailer and the identifier are empty; and a layer of no data at all.
TEST_F(GoldenVector, BlocksWithoutRecipientBlockGiveTheWholeBody) {
  const struct {
    const char* name;
    std::string plain;  // Macintosh form
    std::string body;   // Windows form
  } cases[] = {
      {"text only", "Caf\x8E\rfin #IDBEGIN#X#IDEND#", "Caf\xE9\r\nfin #IDBEGIN#X#IDEND#"},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    const std::string text = ArmourEncode(Layer(user_, Layer(master_, c.plain)));
    rbhost::CallResult dp = Call("RBKorDecrypterParam", {text, keys_.path()});
    ASSERT_EQ(0, dp.result) << c.name;
    EXPECT_EQ(c.body, dp.Text("resultat")) << c.name;
    EXPECT_EQ("", dp.Text("param")) << c.name;
    rbhost::CallResult d4 = Call("RBKorDecrypter4", {text, keys_.path()});
    ASSERT_EQ(0, d4.result) << c.name;
    EXPECT_EQ(c.body, d4.Text("resultat")) << c.name;
    EXPECT_EQ("", d4.Text("messageid")) << c.name;
  }
}

// Blocks built here that decryption must refuse, each with its code, and
// with every by-reference string empty.
TEST_F(GoldenVector, MalformedBlocksGiveTheirCodes) {
  const std::string plain = "body#DESTBEGIN#,,#DESTEND##IDBEGIN#X#IDEND#";
  auto build = [&](KeySpec userUsed, KeySpec masterUsed) {
    return ArmourEncode(Layer(userUsed, Layer(masterUsed, plain)));
  };
  KeySpec stranger = user_;
  stranger.owner = "nobody";
  KeySpec oldMaster = master_;
  oldMaster.year = 2015;  // no Master.115 in the folder
  KeySpec userV2 = user_;
  userV2.version = 2;
  KeySpec masterV2 = master_;
  masterV2.version = 2;
  KeySpec userPastEnd = user_;
  userPastEnd.position = 301;  // outside the 300-byte body
  KeySpec escaping = user_;
  escaping.owner = "../Clefs/u42";  // a received header may not name a path
  KeySpec device = user_;
  device.owner = "CON";  // a device on Windows: no key anywhere
#ifndef _WIN32
  keys_.Write(device);  // a file of that name can exist here; it is still not looked up
#endif
  std::string oneLayer = ArmourEncode(Layer(user_, std::string(76, 'x')));
  std::string tampered = build(user_, master_);
  {
    // The first data symbol becomes the next alphabet character: one byte
    // changes, and with it the XOR check.
    const std::string alphabet = korv::kArmourAlphabet;
    char& symbol = tampered[tampered.find("\r\n") + 2 + 8];
    symbol = alphabet[(alphabet.find(symbol) + 1) % 64];
  }

  const struct {
    const char* name;
    std::string text;
    int32_t code;
  } cases[] = {
      {"unknown sender", build(stranger, master_), -5},
      {"no master of the block's year", build(user_, oldMaster), -5},
      {"owner name with a path", build(escaping, master_), -5},
      {"owner name that is a device", build(device, master_), -5},
      {"outer version 2", build(userV2, master_), -6},
      {"inner version 2", build(user_, masterV2), -6},
      {"recorded position past the body", build(userPastEnd, master_), -8},
      {"inner layer shorter than a header", oneLayer, -4},
      {"tampered armour", tampered, -3},
      {"no armour", "hello\r\n", -4},
      {"markers reversed", "#ENDBINASCII1# #BINASCII1#", -4},
      {"empty text", "", -4},
  };
  for (const auto& c : cases) {
    for (const char* method : {"RBKorDecrypter", "RBKorDecrypter4", "RBKorDecrypterParam"}) {
      rbhost::CallResult r = Call(method, {c.text, keys_.path()});
      EXPECT_EQ(c.code, r.result) << c.name << " " << method;
      for (const auto& [name, value] : r.byRef) EXPECT_EQ("", value.bytes) << c.name << " " << method << " " << name;
    }
  }
}

}  // namespace
}  // namespace korvtest
