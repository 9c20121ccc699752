// The user's key gives each message its fresh keystream and never comes
// round its body. Every encrypting method through rbhost, at the end of the
// user key: with exactly the keystream it needs left it succeeds and leaves
// the key used up; with one byte less it is refused with -9 and nothing
// changes, neither key file nor any output.
#include <gtest/gtest.h>

#include "tests/reliability/method_scene.h"

namespace korvtest::rel {
namespace {

class FreshKeystream : public ::testing::TestWithParam<MethodCase> {};

TEST_P(FreshKeystream, ExactlyEnoughSucceedsOneByteShortIsRefused) {
  const MethodCase& c = GetParam();
  Scene s;
  c.prepare(s);
  const uint32_t need = FreshKeystreamTaken(c, s);
  ASSERT_GT(need, 224u);
  const std::map<std::string, std::string> prepared = Snapshot(s.root());
  const std::string userKey = s.keys->Path("u42");

  LeaveUserKeystream(s, need);
  EXPECT_EQ(KeystreamLeftShown(userKey), need);
  s.before = Snapshot(s.root());
  const HostAnswer enough = CallRbhost(c.method, s.args);
  ASSERT_TRUE(enough.Clean()) << enough.Describe();
  EXPECT_EQ(c.judge(s, enough), Outcome::Success) << enough.Describe();
  EXPECT_EQ(s.keys->Position("u42"), s.keys->userBody.size()) << "the key stays at its end, used up";
  EXPECT_EQ(KeystreamLeftShown(userKey), 0);

  Restore(s.root(), prepared);
  LeaveUserKeystream(s, need - 1);
  s.before = Snapshot(s.root());
  const HostAnswer shortOfOne = CallRbhost(c.method, s.args);
  ASSERT_TRUE(shortOfOne.Clean()) << shortOfOne.Describe();
  EXPECT_EQ(shortOfOne.result, -9);
  for (const std::string& name : c.byRefStrings) EXPECT_EQ(shortOfOne.byRef.at(name), "") << name;
  EXPECT_TRUE(Snapshot(s.root()) == s.before) << "a refused encryption changed a file";
  EXPECT_EQ(KeystreamLeftShown(userKey), need - 1);
}

INSTANTIATE_TEST_SUITE_P(Methods, FreshKeystream, ::testing::ValuesIn(EncryptingCases()), CaseName);

}  // namespace
}  // namespace korvtest::rel
