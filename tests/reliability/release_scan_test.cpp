// Plaintext never goes back to the heap unwiped. Each method runs in an
// rbhost child with KORV_RELEASE_SCAN set to a run of bytes that only the
// plaintext holds (the attachment files, the message body and recipient);
// the plug-in of a test build then scans every block released through the
// services object's heap, whole, for that run and says so on standard error
// when one holds it. The control shows the scan finds a run that a buffer
// does hold when it is released unwiped, so the first test cannot pass
// for want of scanning.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "keys/text_armour.h"
#include "messages/payload.h"
#include "services/win_platform.h"
#include "tests/reliability/method_scene.h"
#include "tests/support/fault_switch.h"

namespace korvtest::rel {
namespace {

const std::string kHitLine = "korv-release-scan: a released block holds the pattern";

// Printable and without line ends, so the Macintosh and Windows forms of a
// message carry it unchanged.
const std::string kSecret = "Zq7!plaintext-under-scan!Wk3";

HostAnswer CallScanning(const std::string& method, const std::vector<std::string>& args, const std::string& run) {
  return CallRbhost(method, args, "", {}, {"KORV_RELEASE_SCAN=" + UpperHex(run)});
}

// Attachment sources with the run inside: a text file (LZO keeps the run
// as a literal) and a binary one.
void WriteSecretFiles(Scene& s) {
  WriteFileBytes(s.in + "secret.txt", "compte rendu\r\n" + kSecret + "\r\n" + std::string(2000, 'y') + "\r\n");
  WriteFileBytes(s.in + "secret.bin", PatternBody(3000, 5) + kSecret + PatternBody(3000, 6));
}

std::string SecretList(const Scene& s) { return s.in + "secret.txt|" + s.in + "secret.bin"; }

const std::string kSecretBody = "Bonjour docteur,\r\n" + kSecret + "\r\nfin\r\n";

void PrepareAttachment(Scene& s, const char* format) {
  WriteSecretFiles(s);
  const rbhost::CallResult e =
      VerifyHost().Call("RBKorvelanerPJ", {SecretList(s), s.in + "pj.bin", "u42", s.keys->folder, kSecret, format});
  ASSERT_EQ(e.result, 0);
}

void PrepareMessage(Scene& s) {
  const rbhost::CallResult e =
      VerifyHost().Call("RBKorvelanerPerso4", {kSecretBody, "u42", s.keys->folder, kSecret, "", "", "P=1"});
  ASSERT_EQ(e.result, 0);
  s.args = {e.Text("resultat"), s.keys->folder};
}

// A message as a peer may send it: its body and its trailer each carry the
// run after a NUL byte, where the host never looks (the message layers are
// those of a payload, armoured).
void PrepareMessageWithNuls(Scene& s) {
  const std::string nul(1, '\0');
  const std::string plain = "Bonjour" + nul + kSecret + "#DESTBEGIN#a,,#DESTEND#P" + nul + kSecret;
  korv::WinPlatform services;
  services.Init(0);
  uint8_t* block = nullptr;
  uint32_t blockLength = 0;
  ASSERT_EQ(korv::EncryptPayload(&services, reinterpret_cast<const uint8_t*>(plain.data()), uint32_t(plain.size()),
                                 &block, &blockLength, "u42", s.keys->folder.c_str(), 0),
            0);
  korv::TextArmour armour;
  armour.Init(&services);
  uint8_t* text = nullptr;
  uint32_t textLength = 0;
  ASSERT_EQ(armour.Encode(block, blockLength, &text, &textLength), 0);
  s.args = {std::string(reinterpret_cast<const char*>(text), textLength), s.keys->folder};
  services.Free(block);
  services.Free(text);
}

struct ScanCase {
  const char* name;
  const char* method;
  std::function<void(Scene&)> prepare;  // inputs and s.args
};

// The scan is compiled in with the fault switch.
TEST(ReleaseScan, KORV_NEEDS_FAULT_SWITCH(NoReleasedBlockHoldsPlaintext)) {
  const ScanCase cases[] = {
      {"pack LZO", "RBKorvelanerPJ",
       [](Scene& s) {
         WriteSecretFiles(s);
         s.args = {SecretList(s), s.out + "pj.bin", "u42", s.keys->folder, kSecret, "2"};
       }},
      {"pack stored", "RBKorvelanerPJ",
       [](Scene& s) {
         WriteSecretFiles(s);
         s.args = {SecretList(s), s.out + "pj.bin", "u42", s.keys->folder, kSecret, "1"};
       }},
      {"unpack LZO", "RBKorDecrypterPJ",
       [](Scene& s) {
         PrepareAttachment(s, "2");
         s.args = {s.in + "pj.bin", s.out, s.keys->folder};
       }},
      {"unpack stored", "RBKorDecrypterPJ",
       [](Scene& s) {
         PrepareAttachment(s, "1");
         s.args = {s.in + "pj.bin", s.out, s.keys->folder};
       }},
      {"re-key", "RBTranslationPJ",
       [](Scene& s) {
         PrepareAttachment(s, "2");
         s.args = {s.in + "pj.bin", s.out + "tr.bin", s.keys->folder, "u42"};
       }},
      {"encrypt", "RBKorvelaner",
       [](Scene& s) { s.args = {kSecretBody, "u42", s.keys->folder, kSecret, "cc@x", ""}; }},
      {"encrypt with identifier", "RBKorvelanerPerso4",
       [](Scene& s) { s.args = {kSecretBody, "u42", s.keys->folder, kSecret, "", "", "P=4"}; }},
      {"decrypt", "RBKorDecrypter", PrepareMessage},
      {"decrypt with identifier", "RBKorDecrypter4", PrepareMessage},
      {"decrypt with trailer", "RBKorDecrypterParam", PrepareMessage},
      {"decrypt, runs after NUL bytes", "RBKorDecrypterParam", PrepareMessageWithNuls},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    c.prepare(s);
    if (HasFatalFailure()) return;
    const HostAnswer a = CallScanning(c.method, s.args, kSecret);
    ASSERT_TRUE(a.Clean()) << a.Describe();
    EXPECT_TRUE(a.hasResult && a.result == 0) << a.Describe();  // the whole road was taken
    EXPECT_EQ(a.process.err.find(kHitLine), std::string::npos) << a.Describe();
  }
}

TEST(ReleaseScan, KORV_NEEDS_FAULT_SWITCH(FindsARunThatAReleasedBlockHolds)) {
  // The attachment file is built in one buffer that, once both layers are
  // on, holds ciphertext only and goes back unwiped after the write; it
  // starts with the sender's key header as the key file holds it, whose
  // reserved bytes no layer covers: a run of them is found.
  Scene s;
  WriteSecretFiles(s);
  const std::string reserved = s.keys->Bytes("u42").substr(kReservedAt, 24);
  const HostAnswer a = CallScanning(
      "RBKorvelanerPJ", {SecretList(s), s.out + "pj.bin", "u42", s.keys->folder, kSecret, "2"}, reserved);
  ASSERT_TRUE(a.Clean()) << a.Describe();
  EXPECT_EQ(a.result, 0);
  EXPECT_NE(a.process.err.find(kHitLine), std::string::npos) << a.Describe();
}

}  // namespace
}  // namespace korvtest::rel
