// Files the caller names that are not regular files: a FIFO, a folder or a
// device where a key file, a file of the attachment list, a target or the
// file of RBWriteByte should be. Each is refused at once with the code the
// method gives for a file that cannot be opened, nothing is read from it or
// written to it, and no file of the scene changes. Every call runs in an
// rbhost child; natively under a watchdog that kills it after a minute, so
// a call that blocks on a FIFO fails the test instead of hanging it.
//
// Windows has no FIFOs here and no device files inside a folder: a device
// is named by its reserved name ("NUL"), which the cases that take a path
// from the caller pass as it is.
//
// Files whose names come from outside (the parts of a mail, the entries of
// an attachment file) are created new under a temporary name and renamed
// over their own: a link planted under the name is replaced, never written
// through, and a FIFO or a folder there is refused (a lost part of a mail;
// a failed extraction that leaves nothing).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/reliability/method_scene.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace korvtest::rel {
namespace {

enum class Kind { kFifo, kFolder, kDevice };

struct KindCase {
  const char* name;
  Kind kind;
};

#ifdef _WIN32
const KindCase kKinds[] = {{"folder", Kind::kFolder}, {"device NUL", Kind::kDevice}};
#else
const KindCase kKinds[] = {{"FIFO", Kind::kFifo}, {"folder", Kind::kFolder}, {"link to /dev/zero", Kind::kDevice}};
#endif

// Puts the special file at path, where nothing may stay. False when this
// system cannot put that kind inside a folder.
bool Place(Kind kind, const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  switch (kind) {
    case Kind::kFolder:
      return std::filesystem::create_directory(path);
    case Kind::kFifo:
#ifdef _WIN32
      return false;
#else
      return mkfifo(path.c_str(), 0600) == 0;
#endif
    case Kind::kDevice:
#ifdef _WIN32
      return false;
#else
      std::filesystem::create_symlink("/dev/zero", path, ec);  // a device gives bytes without end
      return !ec;
#endif
  }
  return false;
}

HostAnswer CallGuarded(const std::string& method, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
#ifndef _WIN32
  argv = {"/usr/bin/timeout", "-s", "KILL", "60"};
#endif
  argv.insert(argv.end(), {KORV_RBHOST_PATH, "--plugin", KORV_PLUGIN_PATH, "--hex", "call", method});
  argv.insert(argv.end(), args.begin(), args.end());
  return ParseAnswer(RunProcess(argv));
}

struct SpecialCase {
  const char* name;
  const char* method;
  int32_t code;
  // True when the caller passes the special file's path itself (a device
  // can then be named by its reserved name); false when it lies at a path
  // the library makes (a key file).
  bool named;
  // An encryption that fails after its first layer (the sender's key, the
  // target) has used keystream by then, as for any such failure: its key
  // files may have moved on (the fault sweeps check how).
  bool keysMayMove;
  std::function<std::string(const Scene&)> where;
  // The arguments, given the path (or device name) to pass; may use the
  // sound key files first.
  std::function<void(Scene&, const std::string& special)> prepare;
};

std::string InScene(const Scene& s) { return s.root() + "/special"; }

std::vector<SpecialCase> Cases() {
  auto userKey = [](const Scene& s) { return s.keys->Path("u42"); };
  auto masterKey = [](const Scene& s) { return s.keys->Path("Master"); };
  auto message = [](Scene& s, const std::string&) {
    s.args = {kBody, "u42", s.keys->folder, "to@x", "", ""};
  };
  auto received = [](Scene& s, const std::string&) {
    const rbhost::CallResult e = VerifyHost().Call("RBKorvelaner", {kBody, "u42", s.keys->folder, "to@x", "", ""});
    EXPECT_EQ(e.result, 0);
    s.args = {e.Text("resultat"), s.keys->folder};
  };
  auto attachment = [](Scene& s, const std::string&) {
    const rbhost::CallResult e =
        VerifyHost().Call("RBKorvelanerPJ", {s.in + "a.txt", s.in + "pj.kvz", "u42", s.keys->folder, "to@x", "2"});
    EXPECT_EQ(e.result, 0);
  };
  return {
      {"sender's key", "RBKorvelaner", -43, false, true, userKey, message},
      {"master key", "RBKorvelaner", -43, false, false, masterKey, message},
      {"key a block names", "RBKorDecrypter", -5, false, false, userKey, received},
      {"key to check", "RBKorvelanCRC32", -1, false, false, userKey,
       [](Scene& s, const std::string&) { s.args = {"u42", s.keys->folder, "0"}; }},
      {"key file to read", "RBKorvelanReadCRC32", -1, true, false, InScene,
       [](Scene& s, const std::string& special) { s.args = {special, "0"}; }},
      {"file of the list, format 2", "RBKorvelanerPJ", -43, true, false, InScene,
       [](Scene& s, const std::string& special) {
         s.args = {s.in + "a.txt|" + special, s.out + "pj.kvz", "u42", s.keys->folder, "to@x", "2"};
       }},
      {"file of the list, format 1", "RBKorvelanerPJ", -43, true, false, InScene,
       [](Scene& s, const std::string& special) {
         s.args = {special + "|" + s.in + "b.bin", s.out + "pj.kvz", "u42", s.keys->folder, "to@x", "1"};
       }},
      {"attachment target", "RBKorvelanerPJ", -13, true, true, InScene,
       [](Scene& s, const std::string& special) {
         s.args = {s.in + "a.txt", special, "u42", s.keys->folder, "to@x", "2"};
       }},
      {"attachment to decrypt", "RBKorDecrypterPJ", -43, true, false, InScene,
       [](Scene& s, const std::string& special) { s.args = {special, s.out, s.keys->folder}; }},
      {"attachment to re-key", "RBTranslationPJ", -43, true, false, InScene,
       [](Scene& s, const std::string& special) { s.args = {special, s.out + "t.kvz", s.keys->folder, "u42"}; }},
      {"re-keyed target", "RBTranslationPJ", -13, true, true, InScene,
       [=](Scene& s, const std::string& special) {
         attachment(s, special);
         s.args = {s.in + "pj.kvz", special, s.keys->folder, "u42"};
       }},
      {"file of RBWriteByte", "RBWriteByte", -1, true, false, InScene,
       [](Scene& s, const std::string& special) { s.args = {special, "0", "65"}; }},
      {"mail text file", "RBDEMIMER", -3, true, false, InScene,
       [](Scene& s, const std::string& special) { s.args = {"Subject: x\r\n\r\nbody", special, "", "", "1"}; }},
  };
}

TEST(SpecialFiles, AreRefusedAtOnceLikeFilesThatCannotBeOpened) {
  for (const SpecialCase& c : Cases()) {
    for (const KindCase& k : kKinds) {
      SCOPED_TRACE(std::string(c.name) + ", " + k.name);
      Scene s;
      const std::string path = c.where(s);
      std::string special = path;
      bool placed = true;
#ifdef _WIN32
      if (k.kind == Kind::kDevice) {
        if (!c.named) continue;  // a key file cannot be a device here
        special = "NUL";
        placed = false;
      }
#endif
      c.prepare(s, special);
      if (HasFatalFailure()) return;
      if (placed) {
        ASSERT_TRUE(Place(k.kind, path));
      }
      const auto before = Snapshot(s.root());
      const HostAnswer a = CallGuarded(c.method, s.args);
      if (!a.Clean()) {  // killed by the watchdog, or a sanitizer spoke
        ADD_FAILURE() << a.Describe();
        continue;
      }
      EXPECT_TRUE(a.hasResult && a.result == c.code) << a.Describe();
      for (const auto& [name, value] : a.byRef) EXPECT_TRUE(value.empty() || value == "0") << name;
      for (const auto& [name, bytes] : Snapshot(s.root())) {
        if (c.keysMayMove && name.rfind("keys/", 0) == 0) continue;
        const auto was = before.find(name);
        EXPECT_TRUE(was != before.end() && was->second == bytes) << name << " was written";
      }
    }
  }
}

// ------------------------------------------------- names from outside

// A mail with a letter and a 200 KB attachment (bigger than a pipe holds).
const std::string kAttachment = PatternBody(200000, 11);
const std::string kLetter = "Bonjour,\r\nci-joint le bilan.\r\n";
const std::string kMailWithBilan =
    "From: labo@example.org\r\nSubject: bilan\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
    "--B\r\nContent-Type: text/plain\r\n\r\n" + kLetter + "\r\n"
    "--B\r\nContent-Type: application/pdf; name=\"bilan.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"bilan.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
    Base64Lines(kAttachment) + "--B--\r\n";

enum class Plant { kLinkOut, kDanglingLinkOut, kHardLinkOut, kFifo, kFolder, kFile };

struct PlantCase {
  const char* name;
  const char* where;  // below out/
  Plant plant;
  int32_t code;
};

TEST(NamesFromOutside, NeverFollowALinkNorLandInASpecialFile) {
  const PlantCase cases[] = {
#ifndef _WIN32
      {"link under the attachment's name", "pj/bilan.pdf", Plant::kLinkOut, 0},
      {"dangling link under the attachment's name", "pj/bilan.pdf", Plant::kDanglingLinkOut, 0},
      {"link under the letter's name", "mail/corps.txt", Plant::kLinkOut, 0},
      {"hard link under the attachment's name", "pj/bilan.pdf", Plant::kHardLinkOut, 0},
      {"FIFO under the attachment's name", "pj/bilan.pdf", Plant::kFifo, -3},
      {"link under the first temporary name", "pj/~korv-0.tmp", Plant::kLinkOut, 0},
#endif
      {"folder under the attachment's name", "pj/bilan.pdf", Plant::kFolder, -3},
      {"folder under the letter's name", "mail/corps.txt", Plant::kFolder, -3},
      {"file under the first temporary name", "pj/~korv-0.tmp", Plant::kFile, 0},
  };
  const std::string outsideBytes = "not to be touched";
  for (const PlantCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string out = dir.path() + "/out/";
    for (const char* d : {"mail", "html", "pj"}) std::filesystem::create_directories(out + d);
    const std::string outside = dir.path() + "/outside";
    WriteFileBytes(outside, outsideBytes);
    const std::string planted = out + c.where;
    switch (c.plant) {
      case Plant::kLinkOut: std::filesystem::create_symlink(outside, planted); break;
      case Plant::kDanglingLinkOut: std::filesystem::create_symlink(dir.path() + "/made", planted); break;
      case Plant::kHardLinkOut: std::filesystem::create_hard_link(outside, planted); break;
      case Plant::kFifo: ASSERT_TRUE(Place(Kind::kFifo, planted)); break;
      case Plant::kFolder: std::filesystem::create_directory(planted); break;
      case Plant::kFile: WriteFileBytes(planted, outsideBytes); break;
    }
    WriteFileBytes(dir.path() + "/mail.eml", kMailWithBilan);
    const HostAnswer a =
        CallGuarded("RBDEMIMER", {"@" + dir.path() + "/mail.eml", out + "mail/", out + "html/", out + "pj/", "0"});
    if (!a.Clean()) {
      ADD_FAILURE() << a.Describe();
      continue;
    }
    EXPECT_TRUE(a.hasResult && a.result == c.code) << a.Describe();
    // Nothing outside the folders, nothing through a link.
    EXPECT_EQ(ReadFileBytes(outside), outsideBytes);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.path() + "/made")));
    // The parts that could be written are whole regular files; the planted
    // special file is left as it was.
    const bool letterBlocked = std::string(c.where) == "mail/corps.txt" && c.code != 0;
    const bool attachmentBlocked = std::string(c.where) == "pj/bilan.pdf" && c.code != 0;
    if (!letterBlocked) {
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(out + "mail/corps.txt")));
      EXPECT_EQ(ReadFileBytes(out + "mail/corps.txt"), kLetter + "\r\n");
    }
    if (!attachmentBlocked) {
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(out + "pj/bilan.pdf")));
      EXPECT_TRUE(ReadFileBytes(out + "pj/bilan.pdf") == kAttachment);
    }
    const auto plantedNow = std::filesystem::symlink_status(planted).type();
    if (c.plant == Plant::kFifo) {
      EXPECT_EQ(plantedNow, std::filesystem::file_type::fifo);
    }
    if (c.plant == Plant::kFolder) {
      EXPECT_EQ(plantedNow, std::filesystem::file_type::directory);
    }
    if (std::string(c.where) == "pj/~korv-0.tmp") {
      EXPECT_EQ(plantedNow, c.plant == Plant::kFile ? std::filesystem::file_type::regular
                                                    : std::filesystem::file_type::symlink);
    }
    // No temporary file is left beside the parts.
    for (const char* d : {"mail", "html", "pj"}) {
      for (const auto& e : std::filesystem::directory_iterator(out + d)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("~korv-", 0) == 0) {
          EXPECT_EQ(out + d + "/" + name, planted) << "left " << name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvtest::rel

namespace korvtest::rel {
namespace {

// The same for the entries of a decrypted attachment file: each is written
// whole under a temporary name and renamed over its own only when every
// entry is whole; a special file under an entry's name fails the whole
// extraction (-13) and leaves nothing of it.
TEST(NamesFromOutside, ExtractedEntriesNeverFollowALinkNorLandInASpecialFile) {
  const PlantCase cases[] = {
#ifndef _WIN32
      {"link under an entry's name", "a.txt", Plant::kLinkOut, 0},
      {"dangling link under an entry's name", "a.txt", Plant::kDanglingLinkOut, 0},
      {"hard link under an entry's name", "b.bin", Plant::kHardLinkOut, 0},
      {"FIFO under an entry's name", "b.bin", Plant::kFifo, -13},
      {"link under the first temporary name", "~korv-0.tmp", Plant::kLinkOut, 0},
      {"FIFO under the first temporary name", "~korv-0.tmp", Plant::kFifo, 0},
#endif
      {"folder under an entry's name", "a.txt", Plant::kFolder, -13},
      {"file under the first temporary name", "~korv-0.tmp", Plant::kFile, 0},
  };
  const std::string outsideBytes = "not to be touched";
  for (const PlantCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    const rbhost::CallResult e = VerifyHost().Call(
        "RBKorvelanerPJ", {s.in + "a.txt|" + s.in + "b.bin", s.in + "pj.bin", "u42", s.keys->folder, "to@x", "2"});
    ASSERT_EQ(e.result, 0);
    const std::string outside = s.root() + "/outside";
    WriteFileBytes(outside, outsideBytes);
    const std::string planted = s.out + c.where;
    switch (c.plant) {
      case Plant::kLinkOut: std::filesystem::create_symlink(outside, planted); break;
      case Plant::kDanglingLinkOut: std::filesystem::create_symlink(s.root() + "/made", planted); break;
      case Plant::kHardLinkOut: std::filesystem::create_hard_link(outside, planted); break;
      case Plant::kFifo: ASSERT_TRUE(Place(Kind::kFifo, planted)); break;
      case Plant::kFolder: std::filesystem::create_directory(planted); break;
      case Plant::kFile: WriteFileBytes(planted, outsideBytes); break;
    }
    const HostAnswer a = CallGuarded("RBKorDecrypterPJ", {s.in + "pj.bin", s.out, s.keys->folder});
    if (!a.Clean()) {
      ADD_FAILURE() << a.Describe();
      continue;
    }
    EXPECT_TRUE(a.hasResult && a.result == c.code) << a.Describe();
    EXPECT_EQ(ReadFileBytes(outside), outsideBytes);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(s.root() + "/made")));
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(s.out)) left.insert(entry.path().filename().string());
    const std::string where = c.where;
    const bool temporaryPlant = where.rfind("~korv-", 0) == 0;
    if (c.code == 0) {
      for (const char* name : {"a.txt", "b.bin"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(s.out + name))) << name;
      }
      EXPECT_EQ(ReadFileBytes(s.out + "a.txt"), kFileA);
      EXPECT_TRUE(ReadFileBytes(s.out + "b.bin") == kFileB);
      std::set<std::string> want = {"a.txt", "b.bin"};
      if (temporaryPlant) want.insert(where);  // what was planted there stays as it was
      EXPECT_EQ(left, want);
    } else {
      EXPECT_EQ(left, std::set<std::string>{where});  // only what was planted
    }
    const auto plantedNow = std::filesystem::symlink_status(planted).type();
    if (c.plant == Plant::kFifo) {
      EXPECT_EQ(plantedNow, std::filesystem::file_type::fifo);
    }
    if (c.plant == Plant::kFolder) {
      EXPECT_EQ(plantedNow, std::filesystem::file_type::directory);
    }
    if (temporaryPlant && c.plant == Plant::kLinkOut) {
      EXPECT_EQ(plantedNow, std::filesystem::file_type::symlink);
    }
  }
}

}  // namespace
}  // namespace korvtest::rel
