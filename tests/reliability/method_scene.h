// One scene per host method for the fault sweeps: a temporary folder with
// the key folder, the input files and an output folder, the arguments of the
// method, and how to judge an answer. The sweeps restore the whole folder
// before every run, so each run starts from the same bytes.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/method_notes.h"
#include "tests/reliability/reliability_support.h"

namespace korvtest::rel {

// The plug-in in this test process, for building inputs and checking
// results (the fault switch is only armed in rbhost children).
inline rbhost::Host& VerifyHost() {
  // Built on the first call and shared by every later caller. The host is allocated and never
  // deleted, so no unload runs at program exit. A failed load is recorded as a test failure and
  // the unloaded host is still returned.
  static rbhost::Host* host = [] {
    auto* h = new rbhost::Host();
    std::string error;
    if (!h->Load(KORV_PLUGIN_PATH, &error)) ADD_FAILURE() << error;
    return h;
  }();
  return *host;
}

// Decryptions are compared with this text byte for byte, line ends included, so a change here
// reaches every message case at once.
inline const std::string kBody = "Bonjour docteur,\r\nrésultats ci-joints.\r\n";
// The text file is 14 + 3000 + 7 = 3021 bytes, and the pattern file below it is 5000 bytes.
inline const std::string kFileA = "compte rendu\r\n" + std::string(3000, 'x') + "\r\nfin\r\n";
inline const std::string kFileB = PatternBody(5000, 9);

// An attachment big enough that the splitter writes its file in several
// pieces.
inline const std::string kScan = PatternBody(200000, 5);

inline const std::string kMail =
    "From: labo@example.org\r\n"
    "Subject: =?iso-8859-1?Q?r=E9sultats?=\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XYZ\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--XYZ\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Texte du message =C3=A9 fin\r\n"
    "--XYZ\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<html><body>page</body></html>\r\n"
    "--XYZ\r\n"
    "Content-Type: application/octet-stream; name=\"doc.bin\"\r\n"
    "Content-Disposition: attachment; filename=\"doc.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "UERGLWRhdGEtMDEyMzQ1Njc4OQ==\r\n"
    "--XYZ\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment\r\n"
    "\r\n"
    "sans nom\r\n"
    "--XYZ\r\n"
    "Content-Type: application/pdf; name=\"scan.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"scan.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n" +
    Base64Lines(kScan) +
    "--XYZ--\r\n";

struct Scene {
  TempDir dir;
  std::unique_ptr<KeyFolder> keys;
  std::string in, out;               // folders, ending with "/"
  std::vector<std::string> args;     // the method's arguments
  // Keyed by path relative to root(). The caller fills it after prepare, because prepare may
  // itself use the keys; the key checks look entries up with at(), which throws when no snapshot
  // was taken.
  std::map<std::string, std::string> before;     // snapshot the runs start from
  std::map<std::string, std::string> reference;  // output files of a sound run (relative path -> bytes)
  // Filled by a case's prepare and read back by its judge, under keys such as "id", "ack" and
  // "text".
  std::map<std::string, std::string> expect;     // anything a case wants to remember

  explicit Scene(size_t keyLength = 65536) {
    keys = std::make_unique<KeyFolder>(dir.path() + "/keys", keyLength);
    in = dir.path() + "/in/";
    out = dir.path() + "/out/";
    std::filesystem::create_directories(in);
    std::filesystem::create_directories(out);
    WriteFileBytes(in + "a.txt", kFileA);
    WriteFileBytes(in + "b.bin", kFileB);
  }
  std::string root() const { return dir.path(); }
  std::string KeyRel(const std::string& stem) const {
    return std::filesystem::relative(keys->Path(stem), root()).generic_string();
  }
};

enum class Outcome { Success, Failure };

// The table below fills this struct by position, so a field that is added or moved must be changed
// in every entry too.
struct MethodCase {
  const char* method;
  // By-reference strings that must be empty after a failure.
  std::vector<std::string> byRefStrings;
  // Codes a failure may give.
  std::set<int32_t> failureCodes;
  // Whether a success advances both keys once (encryptions) or changes no
  // key file at all.
  bool encrypts = false;
  // Output files after a failure: true when each must be absent or equal to
  // the sound run's file (reference); false when none may exist.
  bool partialOutputsAllowed = false;
  // Runs once per scene, before the snapshot, so whatever it writes counts as input and not as
  // output of the method.
  std::function<void(Scene&)> prepare;  // inputs and arguments
  // Judges an answer (code 0 or not; methods without a code judge the text).
  std::function<Outcome(Scene&, const HostAnswer&)> judge;
};

inline std::string CaseName(const ::testing::TestParamInfo<MethodCase>& info) { return info.param.method; }
// GoogleTest finds this by argument-dependent lookup; without it a failing parameter would be
// printed as raw bytes.
inline void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.method; }

// ------------------------------------------------------------- the judgements

inline Outcome ByCode(const HostAnswer& a) { return a.result == 0 ? Outcome::Success : Outcome::Failure; }

// Compares with the snapshot, so that must have been taken just before the run being judged: with
// two encryptions since then the count would be 2 higher and the check would fail.
inline void ExpectKeysAdvancedOnce(const Scene& s) {
  for (const char* stem : {"Master", "u42"}) {
    const std::string& was = s.before.at(s.KeyRel(stem));
    EXPECT_EQ(s.keys->UseCount(stem), Get32(was, kUseCountAt) + 1) << stem;
  }
}

// An encrypted message text: it decrypts to the body in the test's own
// plug-in, and both keys recorded exactly one use.
inline Outcome JudgeEncryptedMessage(Scene& s, const HostAnswer& a, const std::string& wantParam) {
  // A failure is only classified here; whether its code is allowed and the keys are sound is for
  // the sweep to check.
  if (a.result != 0) return Outcome::Failure;
  // By-reference strings come back from the rbhost child as hexadecimal text, so they must be
  // decoded before any comparison. Results of VerifyHost() are read as plain bytes through Text().
  const std::string text = FromHex(a.byRef.at("resultat"));
  EXPECT_NE(text.find("$KORVELAN initial, clef v"), std::string::npos);
  const rbhost::CallResult d = VerifyHost().Call("RBKorDecrypterParam", {text, s.keys->folder});
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.Text("resultat"), kBody);
  EXPECT_NE(d.Text("param").find(wantParam), std::string::npos) << d.Text("param");
  // Comes after the decryption, so a decryption that raised a use count would be caught here as
  // well.
  ExpectKeysAdvancedOnce(s);
  return Outcome::Success;
}

// Attachment files decrypted by the test's own plug-in into a fresh folder.
inline void ExpectAttachmentFileHolds(const Scene& s, const std::string& encryptedFile) {
  // The folder lies inside the scene's root. The generator is not seeded here, so names may repeat
  // from one program run to the next, which does no harm because the folder is removed at the end.
  const std::string dest = s.root() + "/check-" + std::to_string(std::rand()) + "/";
  std::filesystem::create_directories(dest);
  const rbhost::CallResult d = VerifyHost().Call("RBKorDecrypterPJ", {encryptedFile, dest, s.keys->folder});
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(ReadFileBytes(dest + "a.txt"), kFileA);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 5000 binary bytes.
  EXPECT_TRUE(ReadFileBytes(dest + "b.bin") == kFileB);
  // Left in place, these files would show up in the next snapshot of the root as if the method had
  // written them.
  std::filesystem::remove_all(dest);
}

// Key files after a failed run: the body and every header field but the
// position and the use count as before; the use count as before or one
// higher; the position unchanged when the count is.
inline void ExpectKeysConsistent(const Scene& s, bool mayAdvance) {
  // The two keys are judged separately: a run may fail after one key has advanced and before the
  // other has.
  for (const char* stem : {"Master", "u42"}) {
    const std::string& was = s.before.at(s.KeyRel(stem));
    const std::string now = s.keys->Bytes(stem);
    // Leaves the function on a size mismatch, so the offset comparisons below work on files of
    // equal length.
    ASSERT_EQ(now.size(), was.size()) << stem;
    // Methods that only read keys get no tolerance: the file must be identical, header included.
    if (!mayAdvance) {
      EXPECT_TRUE(now == was) << stem << " changed";
      continue;
    }
    // Compares everything after the header, which is the key body.
    EXPECT_TRUE(now.compare(kHeaderSize, std::string::npos, was, kHeaderSize, std::string::npos) == 0) << stem;
    EXPECT_EQ(now.substr(0, kPositionAt), was.substr(0, kPositionAt)) << stem;
    // Together with the check above, this covers the header except the bytes from kPositionAt up
    // to kCrcAt, where an encryption may write.
    EXPECT_EQ(now.substr(kCrcAt, kHeaderSize - kCrcAt), was.substr(kCrcAt, kHeaderSize - kCrcAt)) << stem;
    const uint32_t count = Get32(now, kUseCountAt), oldCount = Get32(was, kUseCountAt);
    // An encryption may fail after it has recorded its use, which spends keystream but does not
    // reuse it. With an old count of 5, both 5 and 6 pass and 7 fails.
    EXPECT_TRUE(count == oldCount || count == oldCount + 1) << stem << " use count " << count;
    // A position that moved without a counted use is an error. When the count did rise, the new
    // position is not judged here; the ledger of the encryption sweep sees any reuse at the next
    // success.
    if (count == oldCount) {
      EXPECT_EQ(Get32(now, kPositionAt), Get32(was, kPositionAt)) << stem;
    }
  }
}

// Files the run left that were not there before: each one must be a
// complete output of a sound run, when the case allows partial outputs at
// all.
inline void ExpectOutputsAbsentOrComplete(const Scene& s, const MethodCase& c) {
  for (const auto& [name, bytes] : Snapshot(s.root())) {
    // Only new names are looked at; changes to files that already existed, the keys among them,
    // need their own check.
    if (s.before.count(name)) continue;
    if (!c.partialOutputsAllowed) {
      ADD_FAILURE() << "failed run left " << name;
      continue;
    }
    // Some of the sound run's files may be missing, but one that is present must match in full:
    // a.txt complete without b.bin passes, half of a.txt does not.
    const auto ref = s.reference.find(name);
    if (ref == s.reference.end()) {
      ADD_FAILURE() << "failed run wrote unexpected " << name;
    } else {
      EXPECT_TRUE(bytes == ref->second) << name << " incomplete: " << bytes.size() << " of " << ref->second.size();
    }
  }
}

// A code that the method's notes list (host/method_notes.cpp, from which
// rbhost explains results and the integrator's reference is made): a
// method answering another one is wrong, or its notes are.
inline bool DocumentedCode(const std::string& method, int32_t code) {
  const rbhost::MethodNote* note = rbhost::FindMethodNote(method);
  return note != nullptr && rbhost::FindCodeNote(*note, code) != nullptr;
}

// ------------------------------------------------------- fresh keystream

// The user key's fresh keystream one sound run of an encrypting method
// takes (its position moves by that much); the scene is put back after it.
inline uint32_t FreshKeystreamTaken(const MethodCase& c, Scene& s) {
  const std::map<std::string, std::string> before = Snapshot(s.root());
  const uint32_t start = s.keys->Position("u42");
  const HostAnswer a = CallRbhost(c.method, s.args);
  EXPECT_EQ(a.result, 0) << a.Describe();
  const uint32_t taken = s.keys->Position("u42") - start;
  Restore(s.root(), before);
  return taken;
}

// Moves the user key's stored position so that `left` body bytes remain
// after it.
inline void LeaveUserKeystream(Scene& s, uint32_t left) {
  std::string bytes = s.keys->Bytes("u42");
  Put32(bytes, kPositionAt, uint32_t(s.keys->userBody.size() - left));
  WriteFileBytes(s.keys->Path("u42"), bytes);
}

// The fresh keystream `korv-keymaker show` says a key file has left.
inline int64_t KeystreamLeftShown(const std::string& keyPath) {
  const ProcessResult r = RunProcess({KORV_KEYMAKER_PATH, "show", keyPath});
  const size_t at = r.out.find("keystreamLeft");
  if (r.status != 0 || at == std::string::npos) return -1;
  return std::stoll(r.out.substr(r.out.find_first_not_of(' ', at + 13)));
}

// The encrypting methods, whose user key must never come round.
inline std::vector<MethodCase> EncryptingCases();

// Declared ahead because FindCase uses it before its definition.
inline std::vector<MethodCase> AllMethodCases();
// Returns a copy, since the table is a temporary that ends with the loop. An unknown name records
// a failure and gives an empty case, whose prepare and judge throw std::bad_function_call when
// called.
inline MethodCase FindCase(const std::string& method) {
  for (const MethodCase& c : AllMethodCases())
    if (method == c.method) return c;
  ADD_FAILURE() << "no case " << method;
  return {};
}

inline std::vector<MethodCase> AllMethodCases() {
  const std::set<int32_t> encryptCodes = {-1, -7, -43};
  const std::set<int32_t> decryptCodes = {-1, -5, -7};
  const std::set<int32_t> pjCodes = {-1, -5, -7, -13, -14, -23, -24, -43, -73};
  std::vector<MethodCase> cases;

  // Messages.
  cases.push_back({"RBKorvelaner", {"resultat"}, encryptCodes, true, false,
                   [](Scene& s) { s.args = {kBody, "u42", s.keys->folder, "to@x", "cc@x", "bcc@x"}; },
                   [](Scene& s, const HostAnswer& a) { return JudgeEncryptedMessage(s, a, "#DESTBEGIN#to@x"); }});
  cases.push_back({"RBKorvelanerPerso", {"resultat"}, encryptCodes, true, false,
                   [](Scene& s) { s.args = {kBody, "u42", s.keys->folder, "to@x", "cc@x", "bcc@x", "P=1"}; },
                   [](Scene& s, const HostAnswer& a) { return JudgeEncryptedMessage(s, a, "#DESTEND#P=1"); }});
  cases.push_back({"RBKorvelanerPerso4", {"resultat", "messagid"}, encryptCodes, true, false,
                   [](Scene& s) { s.args = {kBody, "u42", s.keys->folder, "to@x", "", "", "P=4"}; },
                   [](Scene& s, const HostAnswer& a) {
                     if (a.result != 0) return Outcome::Failure;
                     const std::string id = FromHex(a.byRef.at("messagid"));
                     EXPECT_EQ(id.size(), 40u);
                     EXPECT_NE(FromHex(a.byRef.at("resultat")).size(), 0u);
                     const rbhost::CallResult d = VerifyHost().Call(
                         "RBKorDecrypter4", {FromHex(a.byRef.at("resultat")), s.keys->folder});
                     EXPECT_EQ(d.result, 0);
                     EXPECT_EQ(d.Text("resultat"), kBody);
                     EXPECT_EQ(d.Text("messageid"), id);
                     ExpectKeysAdvancedOnce(s);
                     return Outcome::Success;
                   }});
  // Decryption of a message made by the Perso4 method (identifier and
  // parameter text present).
  auto prepareEncrypted = [](Scene& s) {
    const rbhost::CallResult e = VerifyHost().Call(
        "RBKorvelanerPerso4", {kBody, "u42", s.keys->folder, "to@x", "", "", "P=7"});
    EXPECT_EQ(e.result, 0);
    s.expect["id"] = e.Text("messagid");
    s.args = {e.Text("resultat"), s.keys->folder};
  };
  cases.push_back({"RBKorDecrypter", {"resultat"}, decryptCodes, false, false, prepareEncrypted,
                   [](Scene&, const HostAnswer& a) {
                     if (a.result != 0) return Outcome::Failure;
                     EXPECT_EQ(FromHex(a.byRef.at("resultat")), kBody);
                     return Outcome::Success;
                   }});
  cases.push_back({"RBKorDecrypter4", {"resultat", "messageid"}, decryptCodes, false, false, prepareEncrypted,
                   [](Scene& s, const HostAnswer& a) {
                     if (a.result != 0) return Outcome::Failure;
                     EXPECT_EQ(FromHex(a.byRef.at("resultat")), kBody);
                     EXPECT_EQ(FromHex(a.byRef.at("messageid")), s.expect["id"]);
                     return Outcome::Success;
                   }});
  cases.push_back({"RBKorDecrypterParam", {"resultat", "param"}, decryptCodes, false, false, prepareEncrypted,
                   [](Scene&, const HostAnswer& a) {
                     if (a.result != 0) return Outcome::Failure;
                     EXPECT_EQ(FromHex(a.byRef.at("resultat")), kBody);
                     EXPECT_EQ(FromHex(a.byRef.at("param")).rfind("#DESTBEGIN#to@x,,#DESTEND#P=7", 0), 0u);
                     return Outcome::Success;
                   }});
  // The acknowledgement always answers 0; a failure shows as no text.
  cases.push_back({"RBKorGenererAccuse", {"reponsearenvoyer"}, {}, false, false,
                   [](Scene& s) {
                     s.args = {"1", "0123456789ABCDEF0123456789ABCDEF01234567"};
                     const rbhost::CallResult r = VerifyHost().Call("RBKorGenererAccuse", s.args);
                     s.expect["ack"] = r.Text("reponsearenvoyer");
                     EXPECT_EQ(s.expect["ack"].rfind("<ACKSUIVI><ID>", 0), 0u);
                   },
                   [](Scene& s, const HostAnswer& a) {
                     EXPECT_EQ(a.result, 0);
                     const std::string text = FromHex(a.byRef.at("reponsearenvoyer"));
                     if (text.empty()) return Outcome::Failure;
                     // The same text but for the local time it carries.
                     const size_t at = text.find("<LOCALTIME>");
                     EXPECT_NE(at, std::string::npos) << text;
                     EXPECT_EQ(text.substr(0, at), s.expect["ack"].substr(0, at));
                     EXPECT_EQ(text.size(), s.expect["ack"].size());
                     return Outcome::Success;
                   }});

  // Attachments.
  cases.push_back({"RBKorvelanerPJ", {}, pjCodes, true, false,
                   [](Scene& s) {
                     s.args = {s.in + "a.txt|" + s.in + "b.bin", s.out + "pj.bin", "u42", s.keys->folder, "to@x", "2"};
                   },
                   [](Scene& s, const HostAnswer& a) {
                     if (a.result != 0) return Outcome::Failure;
                     ExpectAttachmentFileHolds(s, s.out + "pj.bin");
                     ExpectKeysAdvancedOnce(s);
                     return Outcome::Success;
                   }});
  auto prepareAttachment = [](Scene& s) {
    const rbhost::CallResult e = VerifyHost().Call(
        "RBKorvelanerPJ", {s.in + "a.txt|" + s.in + "b.bin", s.in + "pj.bin", "u42", s.keys->folder, "to@x", "2"});
    EXPECT_EQ(e.result, 0);
  };
  // Entries are written under temporary names and named only once all are
  // whole: a failed extraction leaves no temporary, and no entry but those
  // a failure during the renames had placed already, each whole.
  cases.push_back({"RBKorDecrypterPJ", {}, pjCodes, false, true,
                   [prepareAttachment](Scene& s) {
                     prepareAttachment(s);
                     s.args = {s.in + "pj.bin", s.out, s.keys->folder};
                     s.reference = {{"out/a.txt", kFileA}, {"out/b.bin", kFileB}};
                   },
                   [](Scene& s, const HostAnswer& a) {
                     if (a.result != 0) return Outcome::Failure;
                     EXPECT_EQ(ReadFileBytes(s.out + "a.txt"), kFileA);
                     EXPECT_TRUE(ReadFileBytes(s.out + "b.bin") == kFileB);
                     return Outcome::Success;
                   }});
  cases.push_back({"RBTranslationPJ", {}, pjCodes, true, false,
                   [prepareAttachment](Scene& s) {
                     prepareAttachment(s);
                     s.args = {s.in + "pj.bin", s.out + "tr.bin", s.keys->folder, "u42"};
                   },
                   [](Scene& s, const HostAnswer& a) {
                     if (a.result != 0) return Outcome::Failure;
                     ExpectAttachmentFileHolds(s, s.out + "tr.bin");
                     ExpectKeysAdvancedOnce(s);
                     return Outcome::Success;
                   }});

  // Key checksums.
  cases.push_back({"RBKorvelanCRC32", {}, {-1, -7}, false, false,
                   [](Scene& s) { s.args = {"u42", s.keys->folder, std::to_string(CurrentYear())}; },
                   [](Scene& s, const HostAnswer& a) {
                     if (a.result != 0) return Outcome::Failure;
                     EXPECT_EQ(uint32_t(std::stoll(a.byRef.at("crcfound"))), Crc32(s.keys->userBody));
                     EXPECT_EQ(std::stoll(a.byRef.at("crcshouldbe")), 0);
                     return Outcome::Success;
                   }});
  cases.push_back({"RBKorvelanReadCRC32", {}, {-1, -7}, false, false,
                   [](Scene& s) { s.args = {s.keys->Path("u42"), "0"}; },
                   [](Scene&, const HostAnswer& a) {
                     if (a.result != 0) return Outcome::Failure;
                     EXPECT_EQ(std::stoll(a.byRef.at("crcfound")), 0);
                     return Outcome::Success;
                   }});

  // Mail decoding.
  cases.push_back({"RBDEMIMER", {}, {-1, -3, -7}, false, true,
                   [](Scene& s) {
                     for (const char* d : {"mail", "html", "pj"}) std::filesystem::create_directories(s.out + d);
                     s.args = {kMail, s.out + "mail/", s.out + "html/", s.out + "pj/", "0"};
                     const rbhost::CallResult r = VerifyHost().Call("RBDEMIMER", s.args);
                     EXPECT_EQ(r.result, 0);
                     // Longer than one command-line argument may be: rbhost
                     // reads it from a file.
                     WriteFileBytes(s.in + "mail.eml", kMail);
                     s.args[0] = "@" + s.in + "mail.eml";
                     for (const auto& [name, bytes] : Snapshot(s.root()))
                       if (name.rfind("out/", 0) == 0) s.reference[name] = bytes;
                     EXPECT_EQ(s.reference.size(), 5u);
                     EXPECT_EQ(s.reference["out/pj/doc.bin"], "PDF-data-0123456789");
                     EXPECT_TRUE(s.reference["out/pj/scan.pdf"] == kScan);
                     std::filesystem::remove_all(s.out);
                     for (const char* d : {"mail", "html", "pj"}) std::filesystem::create_directories(s.out + d);
                   },
                   [](Scene& s, const HostAnswer& a) {
                     if (a.result != 0) return Outcome::Failure;
                     for (const auto& [name, bytes] : s.reference)
                       EXPECT_TRUE(ReadFileBytes(s.root() + "/" + name) == bytes) << name;
                     return Outcome::Success;
                   }});
  cases.push_back({"RBDeISOChaine", {"resultat"}, {}, false, false,
                   [](Scene& s) { s.args = {"=?iso-8859-1?Q?r=E9sultat_du_jour?= et =?utf-8?B?w6l0w6k=?="}; },
                   [](Scene&, const HostAnswer& a) {
                     const std::string text = FromHex(a.byRef.at("resultat"));
                     if (text.empty()) return Outcome::Failure;
                     EXPECT_EQ(text.substr(0, 7), "r\xE9sulta");
                     return Outcome::Success;
                   }});
  cases.push_back({"RBTest", {"resultat"}, {-2, -7}, false, false,
                   [](Scene& s) { s.args = {"Hello world"}; },
                   [](Scene&, const HostAnswer& a) {
                     if (a.result != 0) return Outcome::Failure;
                     EXPECT_EQ(FromHex(a.byRef.at("resultat")), std::string("Hello\0world", 11));
                     return Outcome::Success;
                   }});
  cases.push_back({"RBDHPRIM", {"resultat", "labo", "destinataire"}, {-1, -7}, false, false,
                   [](Scene& s) {
                     const std::string record =
                         ReadFileBytes(std::string(KORV_FIXTURES_DIR) + "/hprim/sample.hpr");
                     WriteFileBytes(s.in + "sample.hpr", record);
                     s.args = {"@" + s.in + "sample.hpr", std::to_string(record.size()),
                               "@" + std::string(KORV_FIXTURES_DIR) + "/hprim/sample.key"};
                     s.expect["text"] = ReadFileBytes(std::string(KORV_FIXTURES_DIR) + "/hprim/sample_text.bin");
                   },
                   [](Scene& s, const HostAnswer& a) {
                     if (a.result != 0) return Outcome::Failure;
                     const std::string text = FromHex(a.byRef.at("resultat"));
                     EXPECT_NE(text.find(s.expect["text"]), std::string::npos);
                     return Outcome::Success;
                   }});

  // Tools.
  cases.push_back({"RBSha1", {"resultat"}, {-7}, false, false, [](Scene& s) { s.args = {"abc"}; },
                   [](Scene&, const HostAnswer& a) {
                     if (a.result != 0) return Outcome::Failure;
                     EXPECT_EQ(FromHex(a.byRef.at("resultat")), "A9993E364706816ABA3E25717850C26C9CD0D89D");
                     return Outcome::Success;
                   }});
  cases.push_back({"RBHexadecimal", {"resultat"}, {}, false, false, [](Scene& s) { s.args = {"AZ\xE9"}; },
                   [](Scene&, const HostAnswer& a) {
                     const std::string text = FromHex(a.byRef.at("resultat"));
                     if (text.empty()) return Outcome::Failure;
                     EXPECT_EQ(text, "415AE9");
                     return Outcome::Success;
                   }});
  cases.push_back({"RBWriteByte", {}, {-1, -2}, false, true,
                   [](Scene& s) {
                     WriteFileBytes(s.in + "byte.bin", "0123456789");
                     s.args = {s.in + "byte.bin", "4", "0x141"};
                   },
                   [](Scene& s, const HostAnswer& a) {
                     // -1: the byte could not be read, so none was written.
                     if (a.result == -1) {
                       EXPECT_EQ(ReadFileBytes(s.in + "byte.bin"), "0123456789");
                     }
                     if (a.result != 0) return Outcome::Failure;
                     EXPECT_EQ(a.byRef.at("oldvalue"), "52");
                     EXPECT_EQ(ReadFileBytes(s.in + "byte.bin"), "0123A56789");
                     return Outcome::Success;
                   }});
  return cases;
}

// An encrypting method whose user key lacks one byte of the fresh
// keystream it needs, run with its n-th call at `site` ("alloc", "open",
// ...) failing for n = 1, 2, ... until the fault no longer fires: every run
// is a failure with empty by-reference strings and no output. A refusal
// (-9, always so once the fault misses the road) leaves every file of the
// scene as it was, both key files included; another failure, caused by the
// fault, leaves the keys consistent (a user key the fault made look missing
// is reported after the master layer, as ever). Answers the runs in which
// the fault fired.
inline uint64_t SweepRefusedEncryption(const MethodCase& c, const std::string& site) {
  Scene s;
  c.prepare(s);
  LeaveUserKeystream(s, FreshKeystreamTaken(c, s) - 1);
  s.before = Snapshot(s.root());
  uint64_t injected = 0;
  for (uint64_t n = 1;; ++n) {
    if (n >= 2000) {
      ADD_FAILURE() << "no end to the sweep";
      break;
    }
    const std::string fault = site + ":" + std::to_string(n);
    SCOPED_TRACE(std::string(c.method) + " " + fault);
    Restore(s.root(), s.before);
    const HostAnswer a = CallRbhost(c.method, s.args, fault);
    if (!a.Clean()) {
      ADD_FAILURE() << a.Describe();
      break;
    }
    EXPECT_TRUE(a.hasResult && a.result != 0) << a.Describe();
    if (!a.faultFired) {
      EXPECT_EQ(a.result, -9) << a.Describe();
    } else {
      EXPECT_TRUE(a.result == -9 || c.failureCodes.count(a.result)) << "code " << a.result;
    }
    for (const std::string& name : c.byRefStrings) EXPECT_EQ(a.byRef.at(name), "") << name;
    if (a.result == -9) {
      EXPECT_TRUE(Snapshot(s.root()) == s.before) << "a refused encryption changed a file";
    } else {
      ExpectKeysConsistent(s, true);
      ExpectOutputsAbsentOrComplete(s, c);
    }
    if (!a.faultFired || ::testing::Test::HasFailure()) break;
    ++injected;
  }
  return injected;
}

inline std::vector<MethodCase> EncryptingCases() {
  std::vector<MethodCase> cases;
  for (const MethodCase& c : AllMethodCases())
    if (c.encrypts) cases.push_back(c);
  return cases;
}

}  // namespace korvtest::rel
