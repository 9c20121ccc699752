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

}  // namespace
}  // namespace korvtest::rel
