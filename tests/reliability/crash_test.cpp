// Crashes: each method that writes files, run in rbhost and killed at its
// n-th file call (KORV_FAULT=kill:n, any call of the seam) for n = 1, 2, ...
// until a run no longer reaches that call. After every kill each output
// name holds what it held before or the whole new file, never half a file
// and never nothing where something was; key files are as a failure leaves
// them; nothing else is left but the library's own temporaries. The next
// call into the same folders succeeds and leaves no temporary behind:
// plaintext from a killed call does not outlive it.
#include <gtest/gtest.h>

#include <functional>

#include "platform/file_names.h"
#include "tests/reliability/method_scene.h"
#include "tests/support/fault_switch.h"

namespace korvtest::rel {
namespace {

// An attachment file decrypted by the test's own plug-in into a fresh
// folder: true when it holds both files of the scene.
bool AttachmentFileIsWhole(const Scene& s, const std::string& bytes) {
  const std::string file = s.root() + "-check.kvz";  // beside the scene, not in it
  WriteFileBytes(file, bytes);
  const std::string dest = s.root() + "-check/";
  std::filesystem::remove_all(dest);
  std::filesystem::create_directories(dest);
  const rbhost::CallResult d = VerifyHost().Call("RBKorDecrypterPJ", {file, dest, s.keys->folder});
  const bool whole = d.result == 0 && ReadFileBytes(dest + "a.txt") == kFileA && ReadFileBytes(dest + "b.bin") == kFileB;
  std::filesystem::remove_all(dest);
  std::filesystem::remove(file);
  return whole;
}

struct CrashCase {
  const char* name;
  const char* method;
  bool encrypts;
  // Changes the case's scene before the runs (older files under the output
  // names, another format).
  std::function<void(Scene&)> adjust;
  // The output names (relative to the scene) and whether given bytes are a
  // whole new file for that name.
  std::vector<std::string> outputs;
  std::function<bool(const Scene&, const std::string& name, const std::string& bytes)> whole;
};

bool AsReference(const Scene& s, const std::string& name, const std::string& bytes) {
  const auto ref = s.reference.find(name);
  return ref != s.reference.end() && ref->second == bytes;
}

std::vector<CrashCase> Cases() {
  auto attachment = [](const Scene& s, const std::string&, const std::string& bytes) {
    return AttachmentFileIsWhole(s, bytes);
  };
  auto olderPj = [](Scene& s) { WriteFileBytes(s.out + "pj.bin", "an older archive"); };
  return {
      {"RBKorvelanerPJ_format2", "RBKorvelanerPJ", true, olderPj, {"out/pj.bin"}, attachment},
      {"RBKorvelanerPJ_format1", "RBKorvelanerPJ", true,
       [olderPj](Scene& s) {
         olderPj(s);
         s.args[5] = "1";
       },
       {"out/pj.bin"}, attachment},
      {"RBTranslationPJ", "RBTranslationPJ", true, [](Scene& s) { WriteFileBytes(s.out + "tr.bin", "older"); },
       {"out/tr.bin"}, attachment},
      {"RBKorDecrypterPJ", "RBKorDecrypterPJ", false,
       [](Scene& s) { WriteFileBytes(s.out + "a.txt", "the practice's own a.txt"); }, {"out/a.txt", "out/b.bin"},
       AsReference},
      {"RBDEMIMER", "RBDEMIMER", false,
       [](Scene& s) {
         WriteFileBytes(s.out + "mail/corps.txt", "an older letter");
         WriteFileBytes(s.out + "pj/doc.bin", "an older document");
       },
       {"out/mail/corps.txt", "out/html/corps.html", "out/pj/doc.bin", "out/pj/1.txt", "out/pj/scan.pdf"},
       AsReference},
      {"RBWriteByte", "RBWriteByte", false, [](Scene&) {}, {"in/byte.bin"},
       [](const Scene&, const std::string&, const std::string& bytes) { return bytes == "0123A56789"; }},
      {"RBKorvelanerPerso4", "RBKorvelanerPerso4", true, [](Scene&) {}, {}, {}},
  };
}

bool IsTemporary(const std::string& relative) {
  return korv::names::IsOwnTemporaryName(std::filesystem::path(relative).filename().string());
}

class Crash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(Crash, KORV_NEEDS_FAULT_SWITCH(LeavesEachOutputOldOrWholeAndNoTemporaryPastTheNextCall)) {
  const CrashCase& k = GetParam();
  const MethodCase c = FindCase(k.method);
  Scene s(1 << 20);
  c.prepare(s);
  k.adjust(s);
  s.before = Snapshot(s.root());
  uint64_t kills = 0, temporariesLeft = 0;
  for (uint64_t n = 1;; ++n) {
    ASSERT_LT(n, 2000u) << "no end to the sweep";
    const std::string fault = "kill:" + std::to_string(n);
    SCOPED_TRACE(std::string(k.name) + " " + fault);
    Restore(s.root(), s.before);
    const HostAnswer a = CallRbhost(c.method, s.args, fault);
    if (!a.faultFired) {
      ASSERT_TRUE(a.Clean()) << a.Describe();
      EXPECT_EQ(c.judge(s, a), Outcome::Success) << a.Describe();
      break;
    }
    ++kills;
    EXPECT_NE(a.process.status, 0) << "not killed";
    ExpectKeysConsistent(s, k.encrypts);
    bool anyTemporary = false;
    const auto now = Snapshot(s.root());
    for (const std::string& name : k.outputs) {
      const auto is = now.find(name);
      const auto was = s.before.find(name);
      if (is == now.end()) {
        EXPECT_TRUE(was == s.before.end()) << name << " is gone";
      } else if (was == s.before.end() || was->second != is->second) {
        EXPECT_TRUE(k.whole(s, name, is->second)) << name << " is neither the old file nor the whole new one ("
                                                  << is->second.size() << " bytes)";
      }
    }
    for (const auto& [name, bytes] : now) {
      if (s.before.count(name) || std::count(k.outputs.begin(), k.outputs.end(), name)) continue;
      if (IsTemporary(name)) {
        anyTemporary = true;
        continue;
      }
      ADD_FAILURE() << "the killed run left " << name;
    }
    temporariesLeft += anyTemporary;
    // The next call into the same folders, sound: a success, and none of
    // the killed call's temporaries survives it.
    const HostAnswer next = CallRbhost(c.method, s.args);
    ASSERT_TRUE(next.Clean()) << next.Describe();
    EXPECT_EQ(next.result, 0) << next.Describe();
    for (const std::string& name : k.outputs) {
      const auto bytes = Snapshot(s.root());
      const auto is = bytes.find(name);
      EXPECT_TRUE(is != bytes.end() && k.whole(s, name, is->second)) << name << " after the next call";
    }
    for (const auto& [name, bytes] : Snapshot(s.root())) {
      EXPECT_FALSE(IsTemporary(name)) << name << " outlived the next call";
    }
    if (HasFailure()) break;
  }
  std::printf("[ figures  ] %s: %llu kill points, %llu of them left temporaries\n", k.name,
              static_cast<unsigned long long>(kills), static_cast<unsigned long long>(temporariesLeft));
}

INSTANTIATE_TEST_SUITE_P(Methods, Crash, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvtest::rel
