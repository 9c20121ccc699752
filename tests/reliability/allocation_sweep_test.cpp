// Every host method that does work, called through rbhost with its n-th
// allocation failing (KORV_FAULT=alloc:n), for n = 1, 2, ... until a run
// finishes without reaching its n-th allocation. Each run must end in a
// documented failure code with empty by-reference strings, key files as they
// were (or advanced consistently, never half-written) and output files absent
// or complete; or in a success whose result is sound. The rbhost child runs
// the plug-in of this build, so under the sanitizer build every run is also
// checked for leaks and memory faults (the child then exits non-zero).
#include <gtest/gtest.h>

#include "tests/reliability/method_scene.h"
#include "tests/support/fault_switch.h"

namespace korvtest::rel {
namespace {

class AllocationSweep : public ::testing::TestWithParam<MethodCase> {};

TEST_P(AllocationSweep, KORV_NEEDS_FAULT_SWITCH(EveryAllocationFailsOnce)) {
  const MethodCase& c = GetParam();
  Scene s;
  c.prepare(s);
  s.before = Snapshot(s.root());

  // A sound run first: it must succeed.
  {
    const HostAnswer a = CallRbhost(c.method, s.args);
    ASSERT_TRUE(a.Clean()) << a.Describe();
    ASSERT_EQ(c.judge(s, a), Outcome::Success) << a.Describe();
  }
  uint64_t injected = 0, survived = 0;
  for (uint64_t n = 1;; ++n) {
    ASSERT_LT(n, 5000u) << "no end to the sweep";
    Restore(s.root(), s.before);
    SCOPED_TRACE(std::string(c.method) + " alloc:" + std::to_string(n));
    const HostAnswer a = CallRbhost(c.method, s.args, "alloc:" + std::to_string(n));
    ASSERT_TRUE(a.Clean()) << a.Describe();
    const Outcome o = c.judge(s, a);
    if (!a.faultFired) {
      EXPECT_EQ(o, Outcome::Success) << "finished without its allocation " << n << " and failed\n" << a.Describe();
      break;
    }
    ++injected;
    if (o == Outcome::Success) {
      ++survived;  // judged sound above
      continue;
    }
    if (a.hasResult && !c.failureCodes.empty()) {
      EXPECT_TRUE(c.failureCodes.count(a.result)) << "code " << a.result;
      EXPECT_TRUE(DocumentedCode(c.method, a.result)) << "code " << a.result << " is not documented for " << c.method;
    }
    for (const std::string& name : c.byRefStrings) {
      const auto v = a.byRef.find(name);
      ASSERT_NE(v, a.byRef.end()) << name;
      EXPECT_EQ(v->second, "") << name << " not empty after failure " << a.result;
    }
    ExpectKeysConsistent(s, c.encrypts);
    ExpectOutputsAbsentOrComplete(s, c);
    if (HasFailure()) break;  // one report per method is enough
  }
  RecordProperty("allocations_injected", std::to_string(injected));
  RecordProperty("successes_in_spite_of_fault", std::to_string(survived));
  std::printf("[ figures  ] %s: %llu allocations injected, %llu runs succeeded in spite of the fault\n", c.method,
              static_cast<unsigned long long>(injected), static_cast<unsigned long long>(survived));
}

INSTANTIATE_TEST_SUITE_P(Methods, AllocationSweep, ::testing::ValuesIn(AllMethodCases()), CaseName);

// The refusal of an encryption that lacks fresh keystream, with each of
// its allocations failing in turn: never a success, never a key file or an
// output touched.
class RefusedEncryptionAllocationSweep : public ::testing::TestWithParam<MethodCase> {};

TEST_P(RefusedEncryptionAllocationSweep, KORV_NEEDS_FAULT_SWITCH(TouchesNothing)) {
  const uint64_t injected = SweepRefusedEncryption(GetParam(), "alloc");
  std::printf("[ figures  ] %s refused: %llu allocations injected\n", GetParam().method,
              static_cast<unsigned long long>(injected));
}

INSTANTIATE_TEST_SUITE_P(Methods, RefusedEncryptionAllocationSweep, ::testing::ValuesIn(EncryptingCases()),
                         CaseName);

}  // namespace
}  // namespace korvtest::rel
