// Every working host method through rbhost with the whole plug-in on its
// portable kernels (KORV_CPU=portable in the child), judged by this
// process's plug-in on the processor's fast kernels: messages and
// attachments encrypted on one path decrypt on the other, and checksums,
// digests and decoded mail come out the same.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/reliability/method_scene.h"

namespace korvtest::rel {
namespace {

// Set only while the child starts, which inherits it. The plug-in in this
// process reads it at its first kernel call, outside that span, so it stays
// on the fast kernels.
class PortableChild {
 public:
  PortableChild() { Set("portable"); }
  ~PortableChild() { Set(""); }

 private:
  static void Set(const char* value) { korvtest::SetEnvironment("KORV_CPU", value); }
};

class PortablePath : public ::testing::TestWithParam<MethodCase> {};

TEST_P(PortablePath, AnswersAsTheFastPathJudges) {
  const MethodCase& c = GetParam();
  Scene s;
  c.prepare(s);
  s.before = Snapshot(s.root());
  HostAnswer a;
  {
    PortableChild portable;
    a = CallRbhost(c.method, s.args);
  }
  ASSERT_TRUE(a.Clean()) << a.Describe();
  EXPECT_EQ(c.judge(s, a), Outcome::Success) << a.Describe();
}

INSTANTIATE_TEST_SUITE_P(Methods, PortablePath, ::testing::ValuesIn(AllMethodCases()), CaseName);

}  // namespace
}  // namespace korvtest::rel
