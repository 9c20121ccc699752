// File-call faults through rbhost (KORV_FAULT=open:n, seek:n, read:n,
// write:n, close:n, size:n, lock:n, sync:n): every file call of the plug-in
// goes through its system file seam, which holds the fault switch.
//
// Encryptions: the key folder is NOT restored between runs, as on a real
// workstation. After each run with its n-th call failing, and after the
// sound encryption that follows it, every successful encryption's keystream
// ranges (read from its block headers) must be disjoint from those of every
// earlier successful encryption, and the key files must hold a position just
// past the range used and the use count the block recorded.
//
// Extraction, MIME splitting, decryption and key checksums: a reported
// success means every file is complete and every text right.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "tests/reliability/method_scene.h"
#include "tests/support/fault_switch.h"

namespace korvtest::rel {
namespace {

const char* const kKeySites[] = {"open", "seek", "read", "write", "close", "size", "lock", "sync"};

// The block an encrypting method produced: armoured text or written file.
[[maybe_unused]] std::optional<std::string> ProducedBlock(const std::string& method, const Scene& s, const HostAnswer& a) {
  const std::string m = method;
  if (m == "RBKorvelanerPJ") return ReadFileBytes(s.out + "pj.bin");
  if (m == "RBTranslationPJ") return ReadFileBytes(s.out + "tr.bin");
  return ArmourDecode(FromHex(a.byRef.at("resultat")));
}

struct Ledger {
  std::vector<Range> used;  // ranges of every successful encryption so far

  // Checks a successful encryption's block against the ledger and the key
  // files, then records its ranges.
  void Add(const std::string& block, const KeyFolder& keys, const std::string& what) {
    Range user, master;
    ASSERT_TRUE(LayerRanges(block, keys, &user, &master)) << what << ": block without the two-layer layout";
    for (const Range& r : {user, master}) {
      for (const Range& u : used) {
        EXPECT_FALSE(Overlap(r, u)) << what << ": " << r.key << " keystream [" << r.start << ", "
                                    << r.start + r.length << ") reused from [" << u.start << ", "
                                    << u.start + u.length << ")";
      }
    }
    used.push_back(user);
    used.push_back(master);
  }
  // The key files after the last successful encryption: the position just
  // past its ranges, the use count its headers recorded.
  void ExpectKeysAfterLast(const KeyFolder& keys, const std::string& what) const {
    ASSERT_GE(used.size(), 2u);
    for (const Range& r : {used[used.size() - 2], used[used.size() - 1]}) {
      EXPECT_EQ(keys.Position(r.key), r.start + r.length) << what << ": " << r.key;
      EXPECT_EQ(keys.UseCount(r.key), r.useCount) << what << ": " << r.key;
    }
  }
};

// The oracle itself: two encryptions from the same user key state (the user
// key file put back in between) are seen as reuse of that key only.
TEST(KeystreamLedger, SeesReuse) {
  Scene s;
  const std::string userBefore = s.keys->Bytes("u42");
  auto encrypt = [&] {
    const rbhost::CallResult r =
        VerifyHost().Call("RBKorvelaner", {kBody, "u42", s.keys->folder, "to@x", "", ""});
    EXPECT_EQ(r.result, 0);
    return *ArmourDecode(r.Text("resultat"));
  };
  Ledger ledger;
  ledger.Add(encrypt(), *s.keys, "first");
  ledger.ExpectKeysAfterLast(*s.keys, "first");
  WriteFileBytes(s.keys->Path("u42"), userBefore);  // the user key only
  EXPECT_NONFATAL_FAILURE(ledger.Add(encrypt(), *s.keys, "second"), "u42 keystream [0, 289) reused from [0, 289)");
}

using EncryptionParam = std::tuple<std::string, std::string>;  // method, site

class EncryptionIoSweep : public ::testing::TestWithParam<EncryptionParam> {};

TEST_P(EncryptionIoSweep, KORV_NEEDS_FAULT_SWITCH(NoKeystreamIsEverUsedTwice)) {
  const auto [method, site] = GetParam();
  const MethodCase c = FindCase(method);
  Scene s(1 << 20);
  c.prepare(s);
  Ledger ledger;
  if (method == "RBTranslationPJ") ledger.Add(ReadFileBytes(s.in + "pj.bin"), *s.keys, "source");

  auto clearOutputs = [&] {
    std::filesystem::remove_all(s.out);
    std::filesystem::create_directories(s.out);
  };
  uint64_t injected = 0, survived = 0;
  for (uint64_t n = 1;; ++n) {
    ASSERT_LT(n, 2000u) << "no end to the sweep";
    const std::string fault = std::string(site) + ":" + std::to_string(n);
    SCOPED_TRACE(std::string(method) + " " + fault);
    clearOutputs();
    s.before = Snapshot(s.root());
    const HostAnswer a = CallRbhost(method, s.args, fault);
    ASSERT_TRUE(a.Clean()) << a.Describe();
    const Outcome o = c.judge(s, a);
    if (o == Outcome::Success) {
      const auto block = ProducedBlock(method, s, a);
      ASSERT_TRUE(block.has_value());
      ledger.Add(*block, *s.keys, fault);
      ledger.ExpectKeysAfterLast(*s.keys, fault);
    } else {
      EXPECT_TRUE(c.failureCodes.count(a.result)) << "code " << a.result;
      EXPECT_TRUE(DocumentedCode(c.method, a.result)) << "code " << a.result << " is not documented for " << c.method;
      ExpectKeysConsistent(s, true);
    }
    if (!a.faultFired) {
      EXPECT_EQ(o, Outcome::Success) << a.Describe();
      break;
    }
    ++injected;
    if (o == Outcome::Success) ++survived;
    // A sound encryption after the fault.
    clearOutputs();
    s.before = Snapshot(s.root());
    const HostAnswer next = CallRbhost(method, s.args);
    ASSERT_TRUE(next.Clean()) << next.Describe();
    ASSERT_EQ(c.judge(s, next), Outcome::Success) << "the encryption after " << fault << "\n" << next.Describe();
    const auto block = ProducedBlock(method, s, next);
    ASSERT_TRUE(block.has_value());
    ledger.Add(*block, *s.keys, "after " + fault);
    ledger.ExpectKeysAfterLast(*s.keys, "after " + fault);
    if (HasFailure()) break;
  }
  std::printf("[ figures  ] %s %s: %llu calls injected, %llu successes in spite of the fault, %zu ranges checked\n",
              method.c_str(), site.c_str(), static_cast<unsigned long long>(injected),
              static_cast<unsigned long long>(survived), ledger.used.size());
}

std::string EncryptionName(const ::testing::TestParamInfo<EncryptionParam>& info) {
  return std::get<0>(info.param) + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(Encryptions, EncryptionIoSweep,
                         ::testing::Combine(::testing::Values<std::string>("RBKorvelaner", "RBKorvelanerPerso",
                                                              "RBKorvelanerPerso4", "RBKorvelanerPJ",
                                                              "RBTranslationPJ"),
                                            ::testing::ValuesIn(std::vector<std::string>(std::begin(kKeySites), std::end(kKeySites)))),
                         EncryptionName);

// The refusal of an encryption that lacks fresh keystream, with each file
// call on its road failing in turn: the user key is read under its lock
// before anything is encrypted, and whatever fails, no key file or output
// changes.
using RefusedParam = std::tuple<std::string, std::string>;  // method, site

class RefusedEncryptionIoSweep : public ::testing::TestWithParam<RefusedParam> {};

TEST_P(RefusedEncryptionIoSweep, KORV_NEEDS_FAULT_SWITCH(TouchesNothing)) {
  const auto [method, site] = GetParam();
  const uint64_t injected = SweepRefusedEncryption(FindCase(method), site);
  std::printf("[ figures  ] %s refused, %s: %llu calls injected\n", method.c_str(), site.c_str(),
              static_cast<unsigned long long>(injected));
}

INSTANTIATE_TEST_SUITE_P(Encryptions, RefusedEncryptionIoSweep,
                         ::testing::Combine(::testing::Values<std::string>("RBKorvelaner", "RBKorvelanerPerso",
                                                              "RBKorvelanerPerso4", "RBKorvelanerPJ",
                                                              "RBTranslationPJ"),
                                            ::testing::ValuesIn(std::vector<std::string>(std::begin(kKeySites), std::end(kKeySites)))),
                         EncryptionName);

// Methods that read files, or write files other than key files, from the
// same scene every time: a success is judged whole (every written file
// complete, every text right); a failure is a documented code, no key file
// changed, and only the outputs its case allows (a failed extraction none).
using FileParam = std::tuple<std::string, std::string>;

class FileIoSweep : public ::testing::TestWithParam<FileParam> {};

// Runs the method of `c` with its n-th call at `site` failing, for n = 1,
// 2, ... until a run no longer reaches that call (which must succeed),
// restoring the scene before each run; `eachFault` sees every run in which
// the fault fired, with the case's judgement of it. Answers the number of
// those runs.
using FaultCheck = std::function<void(Scene&, const HostAnswer&, Outcome)>;
uint64_t SweepFileSite(const MethodCase& c, Scene& s, const std::string& site, const FaultCheck& eachFault = {}) {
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
    const Outcome o = c.judge(s, a);  // a success checks every file
    if (!a.faultFired) {
      EXPECT_EQ(o, Outcome::Success) << a.Describe();
      break;
    }
    ++injected;
    if (o == Outcome::Failure) {
      EXPECT_TRUE(c.failureCodes.count(a.result)) << "code " << a.result;
      EXPECT_TRUE(DocumentedCode(c.method, a.result)) << "code " << a.result << " is not documented for " << c.method;
      ExpectKeysConsistent(s, false);
    }
    if (eachFault) eachFault(s, a, o);
    if (::testing::Test::HasFailure()) break;
  }
  return injected;
}

TEST_P(FileIoSweep, KORV_NEEDS_FAULT_SWITCH(SuccessIsWhole)) {
  const auto [method, site] = GetParam();
  const MethodCase c = FindCase(method);
  Scene s;
  c.prepare(s);
  // A failure leaves only what the case allows: for an extraction no file
  // at all, not even a temporary one.
  const uint64_t injected = SweepFileSite(c, s, site, [&c](Scene& s, const HostAnswer&, Outcome o) {
    if (o == Outcome::Failure) ExpectOutputsAbsentOrComplete(s, c);
  });
  std::printf("[ figures  ] %s %s: %llu calls injected\n", method.c_str(), site.c_str(), static_cast<unsigned long long>(injected));
}

// Every write of a split mail can fail, not only the first of each file: a
// mail whose big attachment is written piece by piece offers more faultable
// writes than it writes files, and a write lost anywhere is never a
// success.
TEST(MimeWrites, KORV_NEEDS_FAULT_SWITCH(EveryPieceOfEveryFileCanFail)) {
  const MethodCase c = FindCase("RBDEMIMER");
  Scene s;
  c.prepare(s);
  const uint64_t injected = SweepFileSite(c, s, "write", [](Scene&, const HostAnswer& a, Outcome o) {
    EXPECT_EQ(o, Outcome::Failure);
    EXPECT_EQ(a.result, -3);
  });
  EXPECT_GT(injected, s.reference.size()) << "faultable writes for " << s.reference.size() << " files";
}

// A part whose file cannot be opened is a failed part, and only the last
// part decides the answer: a split may then succeed without that one file.
// Whatever the answer, that file is absent and every other one whole. The
// first opens are those of the three folders, claimed for the split: one
// that fails is opened again for its first file. Each file is opened twice
// on POSIX: created, then opened again for its flush, once every file is
// written.
TEST(MimeWrites, KORV_NEEDS_FAULT_SWITCH(AFileThatCannotBeOpenedIsTheOnlyOneMissing)) {
  MethodCase c = FindCase("RBDEMIMER");
  c.judge = [](Scene&, const HostAnswer& a) { return ByCode(a); };
  Scene s;
  c.prepare(s);
  uint64_t run = 0;
  const uint64_t injected = SweepFileSite(c, s, "open", [&](Scene& s, const HostAnswer&, Outcome) {
    ExpectOutputsAbsentOrComplete(s, c);
    size_t present = 0;
    for (const auto& [name, bytes] : s.reference) present += std::filesystem::exists(s.root() + "/" + name);
    EXPECT_EQ(present, ++run <= 3 ? s.reference.size() : s.reference.size() - 1) << "open " << run;
  });
#ifdef _WIN32
  const size_t opensPerFile = 1;  // held open from its creation to its rename
#else
  const size_t opensPerFile = 2;
#endif
  EXPECT_EQ(injected, opensPerFile * s.reference.size() + 3);  // and one per folder
}

// Each file of a split is written under a temporary name and renamed over
// its own when the whole split is written. A rename that fails loses that
// part (-3) and leaves no file behind, not even the temporary one; every
// other file is placed whole.
TEST(MimeWrites, KORV_NEEDS_FAULT_SWITCH(AFailedRenameLeavesNoFileOfThatPart)) {
  const MethodCase c = FindCase("RBDEMIMER");
  Scene s;
  c.prepare(s);
  const uint64_t injected = SweepFileSite(c, s, "rename", [&c](Scene& s, const HostAnswer& a, Outcome o) {
    EXPECT_EQ(o, Outcome::Failure);
    EXPECT_EQ(a.result, -3);
    ExpectOutputsAbsentOrComplete(s, c);  // a temporary file left would be unexpected
    size_t present = 0;
    for (const auto& [name, bytes] : s.reference) present += std::filesystem::exists(s.root() + "/" + name);
    EXPECT_EQ(present, s.reference.size() - 1);
  });
  EXPECT_EQ(injected, s.reference.size());  // one rename per file
}

// The name the MIME sweeps used before the writes went through the seam.
TEST(MimeWrites, KORV_NEEDS_FAULT_SWITCH(MimewriteStillArmsTheWrites)) {
  const MethodCase c = FindCase("RBDEMIMER");
  Scene s;
  c.prepare(s);
  const HostAnswer a = CallRbhost(c.method, s.args, "mimewrite:2");
  ASSERT_TRUE(a.Clean()) << a.Describe();
  EXPECT_TRUE(a.faultFired);
  EXPECT_EQ(a.result, -3);
}

std::string FileName(const ::testing::TestParamInfo<FileParam>& info) {
  return std::get<0>(info.param) + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(Extraction, FileIoSweep,
                         ::testing::Combine(::testing::Values<std::string>("RBKorDecrypterPJ"),
                                            ::testing::Values<std::string>("open", "seek", "read", "write", "close", "size",
                                                                           "rename")),
                         FileName);
// (Its writes, opens and renames are swept by the MimeWrites tests above.)
INSTANTIATE_TEST_SUITE_P(Mime, FileIoSweep,
                         ::testing::Combine(::testing::Values<std::string>("RBDEMIMER"),
                                            ::testing::Values<std::string>("close")),
                         FileName);
INSTANTIATE_TEST_SUITE_P(Tools, FileIoSweep,
                         ::testing::Combine(::testing::Values<std::string>("RBWriteByte"),
                                            ::testing::Values<std::string>("open", "seek", "read", "write", "close")),
                         FileName);
INSTANTIATE_TEST_SUITE_P(Readers, FileIoSweep,
                         ::testing::Combine(::testing::Values<std::string>("RBKorDecrypter", "RBKorDecrypter4",
                                                              "RBKorDecrypterParam", "RBKorvelanCRC32",
                                                              "RBKorvelanReadCRC32"),
                                            ::testing::Values<std::string>("open", "seek", "read", "close", "size")),
                         FileName);

}  // namespace
}  // namespace korvtest::rel
