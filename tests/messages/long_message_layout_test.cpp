// A message long enough to take many stretches of the one pass that puts
// both layers and the armour on (and the identifier's digest on the call's
// helper thread), checked byte for byte against the layout built here from
// the key header, cipher and armour layouts, on every processor path and
// either way of reading the keystream; then decrypted back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "keys/keystream_ahead.h"
#include "keys/pad_cipher.h"
#include "messages/message_crypt.h"
#include "services/win_platform.h"
#include "tests/messages/message_fixture.h"
#include "tests/support/processor_paths.h"
#include "tests/support/python.h"

namespace korvtest {
namespace {

// One layer: the key's header as used, then the data XOR the keystream.
std::string Layer(KeySpec used, const std::string& data) {
  return HeaderBytes(used) + Xor(data, Keystream(used.body, size_t(used.position), data.size()));
}

bool IsDigestOfAt(const std::string& id, const std::string& text, std::time_t from, std::time_t to) {
  for (std::time_t s = from; s <= to; ++s) {
    std::tm t{};
#ifdef _WIN32
    localtime_s(&t, &s);
#else
    localtime_r(&s, &t);
#endif
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%d%d%d%d%d%d", t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    if (PythonSha1(text + stamp) == id) return true;
  }
  return false;
}

void Release(void* p) {
  if (p != nullptr) korv::WinPlatform().Free(p);
}

// ASCII lines ending CR LF, and now and then a lone LF, which the
// network's form drops, until the Macintosh form holds `macLength` bytes.
std::string LongBody(size_t macLength) {
  std::string body;
  size_t mac = 0;
  for (int i = 0; mac < macLength; ++i) {
    std::string line = "Ligne " + std::to_string(i) + ": controle normal, rappel dans 3 mois.";
    line += i % 17 == 0 ? "\n" : "\r\n";
    for (char c : line) {
      if (mac == macLength) break;
      body += c;
      if (c != '\n') ++mac;
    }
  }
  return body;
}

TEST(LongMessage, EncryptionIsTheLayoutByteForByteOnEveryPath) {
  const std::string trailerHead = "#DESTBEGIN#t,c,b#DESTEND#p\rq#IDBEGIN#";
  // 1.2 MB, several stretches of the pass; and a text whose identifier
  // digits open 20 bytes before the end of the second stretch of 256 KB
  // (the eighth of 64 KB), so they go on across two stretches.
  const size_t bodies[] = {1200000, 2 * 262144 - 20 - trailerHead.size()};
  // The keystream read into the cache or seen in place in the key file,
  // on the pass's thread or ahead on a helper.
  const struct {
    const char* name;
    uint32_t from, chunk, seeFrom;
  } modes[] = {{"read on the pass's thread", 0, 0, UINT32_MAX},
               {"seen in place", 0, 0, 1},
               {"read ahead on a helper", 1, 65536, UINT32_MAX}};
  bool digestChecked = false;
  for (const size_t macLength : bodies) {
  const std::string body = LongBody(macLength);
  std::string macBody;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\n') macBody += body[i];
  }
  for (const auto& mode : modes) {
    korv::KeystreamAhead::Tune(mode.from, mode.chunk);
    korv::PadCipher::SeeKeystreamFrom(mode.seeFrom);
    for (const ProcessorPath& path : ProcessorPaths()) {
      OnPath on(path);
      SCOPED_TRACE(std::string(mode.name) + ", " + path.name + ", " + std::to_string(macLength));
      KeyFolder keys;
      // The master key comes round its body several times.
      const KeySpec master{"Master", CurrentYear(), PatternBody(300001, 41), 299000, 12};
      const KeySpec user{"u42", CurrentYear(), PatternBody(1300000, 42), 333, 70};
      keys.Write(master);
      keys.Write(user);

      korv::WinPlatform services;
      services.Init(0);
      char* text = nullptr;
      uint32_t length = 0;
      char id[64] = "";
      const std::time_t before = std::time(nullptr);
      ASSERT_EQ(korv::EncryptMessage(&services, body.c_str(), &text, "u42", keys.path().c_str(), "t", "c", "b",
                                     "p\r\nq", id, &length),
                0);
      const std::time_t after = std::time(nullptr);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(length, std::strlen(text));
      ASSERT_EQ(std::strlen(id), 40u);
      if (!digestChecked) {  // one look at the digest taken beside the layers is enough
        EXPECT_TRUE(IsDigestOfAt(id, body + "#DESTBEGIN#t,c,b#DESTEND#p\r\nq", before, after)) << id;
        digestChecked = true;
      }

      const std::string envelope = macBody + trailerHead + id + "#IDEND#";
      KeySpec masterUsed = master;
      masterUsed.useCount = 13;
      KeySpec userUsed = user;
      userUsed.useCount = 71;
      const std::string blocks = Layer(userUsed, Layer(masterUsed, envelope));
      const std::string ext = std::to_string(CurrentYear() - 1900);
      const std::string expected = "$KORVELAN initial, clef v1 Master." + ext + " MID 13\r\n" +
                                   "$KORVELAN initial, clef v1 u42." + ext + " MID 71\r\n" + "\r\n" +
                                   ArmourEncode(blocks);
      EXPECT_TRUE(expected == std::string(text, length));

      KeySpec masterAfter = masterUsed;
      masterAfter.position = int32_t((size_t(master.position) + envelope.size()) % master.body.size());
      KeySpec userAfter = userUsed;
      userAfter.position = int32_t(size_t(user.position) + envelope.size() + 224);
      EXPECT_TRUE(HeaderBytes(masterAfter) + master.body == keys.Bytes("Master"));
      EXPECT_TRUE(HeaderBytes(userAfter) + user.body == keys.Bytes("u42"));

      char* plain = nullptr;
      char* trailer = nullptr;
      uint32_t plainLength = 0, trailerLength = 0;
      EXPECT_EQ(korv::DecryptMessage(&services, text, &plain, keys.path().c_str(), &trailer, &plainLength,
                                     &trailerLength),
                0);
      ASSERT_NE(plain, nullptr);
      ASSERT_NE(trailer, nullptr);
      std::string windowsBody;  // what the network's form gives back: every CR as CR LF
      for (char c : macBody) windowsBody += c == '\r' ? std::string("\r\n") : std::string(1, c);
      EXPECT_TRUE(windowsBody == std::string(plain, plainLength));
      EXPECT_EQ(plainLength, std::strlen(plain));
      // The trailer's CR is no CR of the body: the body's widening counts its own.
      EXPECT_EQ(std::string("#DESTBEGIN#t,c,b#DESTEND#p\r\nq#IDBEGIN#") + id + "#IDEND#",
                std::string(trailer, trailerLength));
      Release(plain);
      Release(trailer);
      Release(text);
    }
  }
  }
  korv::KeystreamAhead::Tune(0, 0);
  korv::PadCipher::SeeKeystreamFrom(0);
}

}  // namespace
}  // namespace korvtest
