// Messages encrypted and decrypted again through the plug-in's methods, the
// key positions they move, the identifier, and the failure codes of
// encryption.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "tests/messages/message_fixture.h"
#include "tests/support/python.h"

namespace korvtest {
namespace {

struct BodyCase {
  const char* name;
  std::string body;      // as the host passes it (Windows form)
  std::string expected;  // as decryption gives it back
};

std::vector<BodyCase> BodyCases() {
  std::string big;
  big.reserve(1 << 20);
  const std::string line = PatternBody(70, 5);
  for (size_t i = 0; big.size() < (1u << 20); ++i) {
    for (char c : line) big += char(0x20 + (uint8_t(c) % 95));  // printable
    big += "\r\n";
  }
  return {
      {"empty", "", ""},
      {"one byte", "x", "x"},
      {"Windows-1252 accents", "\xC9t\xE9, \xE0 l'h\xF4pital: fa\xE7on \xE8re", "\xC9t\xE9, \xE0 l'h\xF4pital: fa\xE7on \xE8re"},
      // The en dash has no way back: Macintosh D0 returns as a hyphen.
      {"en dash", "a \x96 b", "a - b"},
      {"CR LF lines", "Bonjour,\r\nligne 2\r\n\r\nFin\r\n", "Bonjour,\r\nligne 2\r\n\r\nFin\r\n"},
      {"lone LF dropped", "a\nb\r\nc\n", "ab\r\nc"},
      {"1 MB", big, big},
      // The envelope is read from its end: a body may hold its markers.
      {"recipient marker in the body", "avant #DESTBEGIN# apres", "avant #DESTBEGIN# apres"},
      {"every marker in the body", "a#DESTBEGIN#b,c,d#DESTEND#P#IDBEGIN#FAKE#IDEND#\r\n#IDEND#",
       "a#DESTBEGIN#b,c,d#DESTEND#P#IDBEGIN#FAKE#IDEND#\r\n#IDEND#"},
  };
}

class RoundTrip : public MessageTest {};

TEST_F(RoundTrip, EachMethodPairGivesTheBodyBack) {
  for (const BodyCase& c : BodyCases()) {
    rbhost::CallResult e = Call("RBKorvelaner", {c.body, "u42", keys_.path(), "a@x", "b@y", "c@z"});
    ASSERT_EQ(0, e.result) << c.name;
    rbhost::CallResult d = Call("RBKorDecrypter", {e.Text("resultat"), keys_.path()});
    ASSERT_EQ(0, d.result) << c.name;
    EXPECT_TRUE(c.expected == d.Text("resultat")) << c.name;

    rbhost::CallResult ep = Call("RBKorvelanerPerso", {c.body, "DUPONT", keys_.path(), "to", "", "bcc", "P=\xE9"});
    ASSERT_EQ(0, ep.result) << c.name;
    rbhost::CallResult dp = Call("RBKorDecrypterParam", {ep.Text("resultat"), keys_.path()});
    ASSERT_EQ(0, dp.result) << c.name;
    EXPECT_TRUE(c.expected == dp.Text("resultat")) << c.name;
    EXPECT_EQ("#DESTBEGIN#to,,bcc#DESTEND#P=\xE9", dp.Text("param")) << c.name;

    rbhost::CallResult e4 = Call("RBKorvelanerPerso4", {c.body, "u42", keys_.path(), "", "", "", ""});
    ASSERT_EQ(0, e4.result) << c.name;
    rbhost::CallResult d4 = Call("RBKorDecrypter4", {e4.Text("resultat"), keys_.path()});
    ASSERT_EQ(0, d4.result) << c.name;
    EXPECT_TRUE(c.expected == d4.Text("resultat")) << c.name;
    ASSERT_EQ(40u, e4.Text("messagid").size()) << c.name;
    EXPECT_EQ(e4.Text("messagid"), d4.Text("messageid")) << c.name;
  }
}

// A marker text in a recipient field or the parameter text would make the
// recipient, who reads the envelope from its end, read other recipients or
// another identifier: refused before any key is touched. Commas separate
// recipients and stay allowed.
TEST_F(RoundTrip, MarkerTextsAfterTheBodyAreRefused) {
  const std::string master = keys_.Bytes("Master");
  const std::string user = keys_.Bytes("u42");
  const char* const markers[] = {"#DESTBEGIN#", "#DESTEND#", "#IDBEGIN#", "#IDEND#"};
  for (const char* marker : markers) {
    const std::string m = std::string("x") + marker + "y";
    const struct {
      const char* field;
      const char* method;
      std::vector<std::string> args;
    } cases[] = {
        {"to", "RBKorvelaner", {"msg", "u42", keys_.path(), m, "", ""}},
        {"cc", "RBKorvelanerPerso", {"msg", "u42", keys_.path(), "", m, "", "p"}},
        {"bcc", "RBKorvelanerPerso4", {"msg", "u42", keys_.path(), "", "", m, "p"}},
        {"param", "RBKorvelanerPerso", {"msg", "u42", keys_.path(), "", "", "", m}},
        {"param", "RBKorvelanerPerso4", {"msg", "u42", keys_.path(), "", "", "", "P" + m}},
    };
    for (const auto& c : cases) {
      rbhost::CallResult r = Call(c.method, c.args);
      EXPECT_EQ(-33, r.result) << c.method << " " << c.field << " " << marker;
      for (const auto& [param, value] : r.byRef) EXPECT_EQ("", value.bytes) << c.method << " " << param;
    }
  }
  EXPECT_TRUE(master == keys_.Bytes("Master"));
  EXPECT_TRUE(user == keys_.Bytes("u42"));

  rbhost::CallResult e = Call("RBKorvelanerPerso4", {"m", "u42", keys_.path(), "a@x,b@y", "c@z, d@w", ",", "p,q#"});
  ASSERT_EQ(0, e.result);
  rbhost::CallResult d = Call("RBKorDecrypterParam", {e.Text("resultat"), keys_.path()});
  ASSERT_EQ(0, d.result);
  EXPECT_EQ("#DESTBEGIN#a@x,b@y,c@z, d@w,,#DESTEND#p,q##IDBEGIN#" + e.Text("messagid") + "#IDEND#", d.Text("param"));
}

TEST_F(RoundTrip, EncryptedTextStartsWithTheTwoKeyLines) {
  rbhost::CallResult e = Call("RBKorvelaner", {"x", "u42", keys_.path(), "", "", ""});
  ASSERT_EQ(0, e.result);
  const std::string ext = std::to_string(CurrentYear() - 1900);
  const std::string head = "$KORVELAN initial, clef v1 Master." + ext + " MID 1\r\n" +
                           "$KORVELAN initial, clef v1 u42." + ext + " MID 1\r\n\r\n#BINASCII1#\r\n";
  EXPECT_EQ(head, e.Text("resultat").substr(0, head.size()));
  EXPECT_EQ("\r\n#ENDBINASCII1#\r\n", e.Text("resultat").substr(e.Text("resultat").size() - 18));
}

TEST_F(RoundTrip, EncryptionMovesBothKeysAndDecryptionNeither) {
  const std::string body = "Ligne 1\r\nLigne 2";  // 16 bytes, one LF dropped on the way
  rbhost::CallResult e = Call("RBKorvelanerPerso4", {body, "u42", keys_.path(), "a", "bb", "ccc", "PARAM"});
  ASSERT_EQ(0, e.result);
  // Envelope in Macintosh form: body - 1 LF, "#DESTBEGIN#" a , bb , ccc
  // "#DESTEND#", the parameter, "#IDBEGIN#" 40 digits "#IDEND#".
  const int32_t envelope = 15 + 11 + 1 + 1 + 2 + 1 + 3 + 9 + 5 + 9 + 40 + 7;
  EXPECT_EQ(envelope, keys_.Position("Master"));
  EXPECT_EQ(envelope + 224, keys_.Position("u42"));
  EXPECT_EQ(1, keys_.UseCount("Master"));
  EXPECT_EQ(1, keys_.UseCount("u42"));
  EXPECT_EQ(0, keys_.UseCount("DUPONT"));

  const std::string master = keys_.Bytes("Master");
  const std::string user = keys_.Bytes("u42");
  for (int i = 0; i < 3; ++i) {
    rbhost::CallResult d = Call("RBKorDecrypter4", {e.Text("resultat"), keys_.path()});
    ASSERT_EQ(0, d.result);
    EXPECT_EQ("Ligne 1\r\nLigne 2", d.Text("resultat"));
  }
  EXPECT_TRUE(master == keys_.Bytes("Master"));
  EXPECT_TRUE(user == keys_.Bytes("u42"));
}

TEST_F(RoundTrip, IdentifierIsTheDigestOfTheEnvelopeAndTheTime) {
  const std::string body = "Caf\xE9\r\n";
  const std::time_t before = std::time(nullptr);
  rbhost::CallResult e = Call("RBKorvelanerPerso4", {body, "u42", keys_.path(), "t", "c", "b", "p"});
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(0, e.result);
  const std::string id = e.Text("messagid");
  ASSERT_EQ(40u, id.size());
  EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789ABCDEF"));

  // Taken over the Windows-form envelope before the identifier block, with
  // the local time run together ("%d" x 6, month from 0) after it.
  const std::string envelope = body + "#DESTBEGIN#t,c,b#DESTEND#p";
  bool matched = false;
  for (std::time_t s = before; s <= after && !matched; ++s) {
    std::tm t{};
    localtime_r(&s, &t);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%d%d%d%d%d%d", t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    matched = PythonSha1(envelope + stamp) == id;
  }
  EXPECT_TRUE(matched) << id;

  rbhost::CallResult d = Call("RBKorDecrypterParam", {e.Text("resultat"), keys_.path()});
  EXPECT_EQ("#DESTBEGIN#t,c,b#DESTEND#p#IDBEGIN#" + id + "#IDEND#", d.Text("param"));

  // A message sent without identifier gives an empty one back.
  rbhost::CallResult plain = Call("RBKorvelaner", {body, "u42", keys_.path(), "", "", ""});
  rbhost::CallResult d4 = Call("RBKorDecrypter4", {plain.Text("resultat"), keys_.path()});
  EXPECT_EQ(0, d4.result);
  EXPECT_EQ("", d4.Text("messageid"));
}

TEST_F(RoundTrip, EncryptionFailuresGiveTheirCodesAndEmptyResults) {
  const std::string masterPath = keys_.KeyPath("Master");
  const std::string master = keys_.Bytes("Master");
  const std::string user = keys_.Bytes("u42");
  auto encryptAll = [&](const std::string& userName, const std::string& folder, int32_t code, const char* name) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> calls = {
        {"RBKorvelaner", {"msg", userName, folder, "", "", ""}},
        {"RBKorvelanerPerso", {"msg", userName, folder, "", "", "", "p"}},
        {"RBKorvelanerPerso4", {"msg", userName, folder, "", "", "", "p"}},
    };
    for (const auto& [method, args] : calls) {
      rbhost::CallResult r = Call(method, args);
      EXPECT_EQ(code, r.result) << name << " " << method;
      for (const auto& [param, value] : r.byRef) EXPECT_EQ("", value.bytes) << name << " " << method << " " << param;
    }
  };

  // No user key: -43, and the master key has moved on all the same.
  encryptAll("nobody", keys_.path(), -43, "user key missing");
  EXPECT_EQ(3, keys_.UseCount("Master"));
  EXPECT_EQ(0, keys_.UseCount("u42"));

  // A user name may not lead out of the key folder.
  encryptAll("../Clefs/u42", keys_.path(), -43, "user name with a path");
  EXPECT_TRUE(user == keys_.Bytes("u42"));

  // Nor name a Windows device, on any system: where a key file "CON" can
  // exist, it is left alone.
#ifndef _WIN32
  const std::string device = keys_.Write({"CON", CurrentYear(), PatternBody(kKeyLength, 4)});
  const std::string deviceKey = ReadFileBytes(device);
#endif
  encryptAll("CON", keys_.path(), -43, "user name that is a device");
#ifndef _WIN32
  EXPECT_TRUE(deviceKey == ReadFileBytes(device));
#endif

  // No master key: -43 and neither key file changes.
  const std::string masterNow = keys_.Bytes("Master");
  std::remove(masterPath.c_str());
  encryptAll("u42", keys_.path(), -43, "master key missing");
  EXPECT_TRUE(user == keys_.Bytes("u42"));

  // A master key whose stored position lies past its body: -8, unchanged.
  KeySpec broken{"Master", CurrentYear(), PatternBody(100, 9), 101, 5};
  keys_.Write(broken);
  const std::string brokenBytes = keys_.Bytes("Master");
  encryptAll("u42", keys_.path(), -8, "position past the body");
  EXPECT_TRUE(brokenBytes == keys_.Bytes("Master"));

  // A key folder too long for a key path names no key.
  WriteFileBytes(masterPath, masterNow);
  encryptAll("u42", keys_.path() + std::string(300, 'd') + "/", -43, "key folder too long");
  EXPECT_TRUE(masterNow == keys_.Bytes("Master"));
  EXPECT_TRUE(user == keys_.Bytes("u42"));
}

TEST_F(RoundTrip, DecryptionWithAnOverlongKeyFolderFindsNoKey) {
  rbhost::CallResult e = Call("RBKorvelaner", {"m", "u42", keys_.path(), "", "", ""});
  ASSERT_EQ(0, e.result);
  rbhost::CallResult d = Call("RBKorDecrypter", {e.Text("resultat"), std::string(300, 'k')});
  EXPECT_EQ(-5, d.result);
  EXPECT_EQ("", d.Text("resultat"));
}

}  // namespace
}  // namespace korvtest
