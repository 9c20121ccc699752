// Keystream, pad bodies and plaintext never go back to the heap unwiped, as
// an attacker with a look at freed memory (a crash dump, the swap file, the
// next allocation) would check it. Each encrypting, decrypting and checksum
// method runs in an rbhost child with a library preloaded that takes over
// free() and realloc() (tests/support/free_scan.cpp) and searches every
// block released during the plug-in's call, whoever releases it (the
// plug-in, the C++ runtime, the C runtime's stdio), over its whole usable
// size, for runs of bytes the test knows: slices of both key bodies, taken
// where this call used the keystream and where the next messages would
// (beyond the stored key position, where a read-ahead buffer would reach),
// and a run that only the plaintext holds. The control shows the scan finds
// a run that a block released during the call does hold.
//
// glibc only (LD_PRELOAD); not beside a sanitizer, which owns the heap.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/reliability/method_scene.h"

namespace korvtest::rel {
namespace {

#ifdef KORV_FREE_SCAN_LIBRARY

const std::string kHit = "korv-free-scan: ";

// Printable and without line ends, so the Macintosh and Windows forms of a
// message carry it unchanged.
const std::string kSecret = "Zq7!plaintext-under-free-scan!Wk3";

HostAnswer CallScanned(const std::string& method, const std::vector<std::string>& args,
                       const std::vector<std::string>& runs) {
  std::string list;
  for (const std::string& r : runs) list += (list.empty() ? "" : ",") + UpperHex(r);
  return CallRbhost(method, args, "", {},
                    {"LD_PRELOAD=" KORV_FREE_SCAN_LIBRARY, "KORV_FREE_SCAN=" + list});
}

// 32 bytes of a key body at each offset.
std::vector<std::string> KeySlices(const Scene& s, const std::string& stem, std::initializer_list<size_t> offsets) {
  std::vector<std::string> runs;
  for (size_t at : offsets) runs.push_back(s.keys->Body(stem).substr(at, 32));
  return runs;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A message of about 1 KB: its layers use the master body up to ~1.1 KB and
// the sender's up to ~1.4 KB. Offsets 100 (master) and 400 (sender's, past
// the part laid over the inner header) are keystream the call uses; 3000
// and 6000 lie beyond it, where the next messages take theirs (3000 is
// within the 4 KB that a buffered read of the key file would have pulled).
const std::string kSecretBody = "Bonjour docteur,\r\nr\xE9sultats : " + kSecret + "\r\n" +
                                std::string(900, 'n') + "\r\nfin\r\n";

std::vector<std::string> MessageRuns(const Scene& s) {
  return Join(Join(KeySlices(s, "Master", {100, 3000, 6000}), KeySlices(s, "u42", {400, 3000, 6000})), {kSecret});
}

// Attachment sources with the run inside: a text file (LZO keeps the run as
// a literal) and a binary one; about 2.5 KB before compression.
void WriteSecretFiles(Scene& s) {
  WriteFileBytes(s.in + "secret.txt", "compte rendu\r\n" + kSecret + "\r\n" + std::string(1200, 'y') + "\r\n");
  WriteFileBytes(s.in + "secret.bin", PatternBody(600, 5) + kSecret + PatternBody(600, 6));
}

std::string SecretList(const Scene& s) { return s.in + "secret.txt|" + s.in + "secret.bin"; }

std::vector<std::string> AttachmentRuns(const Scene& s) {
  return Join(Join(KeySlices(s, "Master", {100, 6000, 12000}), KeySlices(s, "u42", {400, 6000, 12000})),
              {kSecret});
}

void PrepareMessage(Scene& s) {
  const rbhost::CallResult e =
      VerifyHost().Call("RBKorvelanerPerso4", {kSecretBody, "u42", s.keys->folder, kSecret, "", "", "P=1"});
  ASSERT_EQ(e.result, 0);
  s.args = {e.Text("resultat"), s.keys->folder};
}

void PrepareAttachment(Scene& s, const char* format) {
  WriteSecretFiles(s);
  const rbhost::CallResult e =
      VerifyHost().Call("RBKorvelanerPJ", {SecretList(s), s.in + "pj.bin", "u42", s.keys->folder, kSecret, format});
  ASSERT_EQ(e.result, 0);
}

struct ScanCase {
  const char* name;
  const char* method;
  size_t keyLength;
  std::function<void(Scene&)> prepare;                          // inputs and s.args
  std::function<std::vector<std::string>(const Scene&)> runs;   // what no released block may hold
};

TEST(FreeScan, NoReleasedBlockHoldsKeystreamPadOrPlaintext) {
  // The checksum reads the whole pad: its start, middle and last bytes.
  auto padRuns = [](const Scene& s) { return KeySlices(s, "u42", {0, 40000, 65536 - 32}); };
  const ScanCase cases[] = {
      {"encrypt", "RBKorvelaner", 8192,
       [](Scene& s) { s.args = {kSecretBody, "u42", s.keys->folder, kSecret, "cc@x", ""}; }, MessageRuns},
      {"encrypt with parameters", "RBKorvelanerPerso", 8192,
       [](Scene& s) { s.args = {kSecretBody, "u42", s.keys->folder, kSecret, "", "", "P=2"}; }, MessageRuns},
      {"encrypt with identifier", "RBKorvelanerPerso4", 8192,
       [](Scene& s) { s.args = {kSecretBody, "u42", s.keys->folder, kSecret, "", "", "P=4"}; }, MessageRuns},
      {"decrypt", "RBKorDecrypter", 8192, PrepareMessage, MessageRuns},
      {"decrypt with identifier", "RBKorDecrypter4", 8192, PrepareMessage, MessageRuns},
      {"decrypt with trailer", "RBKorDecrypterParam", 8192, PrepareMessage, MessageRuns},
      {"pack LZO", "RBKorvelanerPJ", 16384,
       [](Scene& s) {
         WriteSecretFiles(s);
         s.args = {SecretList(s), s.out + "pj.bin", "u42", s.keys->folder, kSecret, "2"};
       },
       AttachmentRuns},
      {"pack stored", "RBKorvelanerPJ", 16384,
       [](Scene& s) {
         WriteSecretFiles(s);
         s.args = {SecretList(s), s.out + "pj.bin", "u42", s.keys->folder, kSecret, "1"};
       },
       AttachmentRuns},
      {"unpack LZO", "RBKorDecrypterPJ", 16384,
       [](Scene& s) {
         PrepareAttachment(s, "2");
         s.args = {s.in + "pj.bin", s.out, s.keys->folder};
       },
       AttachmentRuns},
      {"unpack stored", "RBKorDecrypterPJ", 16384,
       [](Scene& s) {
         PrepareAttachment(s, "1");
         s.args = {s.in + "pj.bin", s.out, s.keys->folder};
       },
       AttachmentRuns},
      {"re-key", "RBTranslationPJ", 16384,
       [](Scene& s) {
         PrepareAttachment(s, "2");
         s.args = {s.in + "pj.bin", s.out + "tr.bin", s.keys->folder, "u42"};
       },
       AttachmentRuns},
      {"checksum of a 64 KB key", "RBKorvelanCRC32", 65536,
       [](Scene& s) { s.args = {"u42", s.keys->folder, "0"}; }, padRuns},
      {"stored checksum", "RBKorvelanReadCRC32", 65536,
       [](Scene& s) { s.args = {s.keys->Path("u42"), "0"}; }, padRuns},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s(c.keyLength);
    c.prepare(s);
    if (HasFatalFailure()) return;
    const HostAnswer a = CallScanned(c.method, s.args, c.runs(s));
    ASSERT_TRUE(a.Clean()) << a.Describe();
    EXPECT_TRUE(a.hasResult && a.result == 0) << a.Describe();  // the whole road was taken
    EXPECT_EQ(a.process.err.find(kHit), std::string::npos) << a.Describe();
  }
}

TEST(FreeScan, FindsARunThatABlockReleasedDuringTheCallHolds) {
  // The attachment file is built in one buffer that, once both layers are
  // on, holds ciphertext only and goes back unwiped after the write; it
  // starts with the sender's key header as the key file holds it, whose
  // reserved bytes no layer covers: a run of them is found, and only during
  // the call (the host never reads the key files).
  Scene s(16384);
  WriteSecretFiles(s);
  const std::string reserved = s.keys->Bytes("u42").substr(kReservedAt, 24);
  const HostAnswer a = CallScanned(
      "RBKorvelanerPJ", {SecretList(s), s.out + "pj.bin", "u42", s.keys->folder, kSecret, "2"}, {reserved});
  ASSERT_TRUE(a.Clean()) << a.Describe();
  EXPECT_EQ(a.result, 0);
  EXPECT_NE(a.process.err.find(kHit + "run 0 in a released block of "), std::string::npos) << a.Describe();
}

#else

TEST(FreeScan, NoReleasedBlockHoldsKeystreamPadOrPlaintext) {
  GTEST_SKIP() << "the free scan preloads into glibc's heap: native builds without a sanitizer only";
}

#endif

}  // namespace
}  // namespace korvtest::rel
