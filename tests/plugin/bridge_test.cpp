// The host bridge: entry points looked up on first use and kept; a missing
// one gives the neutral result and is asked for again next time.
#include <gtest/gtest.h>

#include "tests/support/plugin_host.h"

namespace {

TEST(HostBridge, ResolvedEntryPointsAreLookedUpOnce) {
  rbhost::Host host;
  std::string error;
  ASSERT_TRUE(host.Load(KORV_PLUGIN_PATH, &error)) << error;
  EXPECT_EQ(host.LookupCount("PluginRegisterMethod"), 1);
  for (int i = 0; i < 3; ++i) host.Call("RBSha1", {"abc"});
  EXPECT_EQ(host.LookupCount("StringGetCString"), 1);
  EXPECT_EQ(host.LookupCount("REALBuildString"), 1);
}

TEST(HostBridge, MissingStringGetCStringGivesTheEmptyTextAndIsAskedAgain) {
  rbhost::Host host;
  host.SetUnresolvable("StringGetCString");
  std::string error;
  ASSERT_TRUE(host.Load(KORV_PLUGIN_PATH, &error)) << error;
  for (int i = 1; i <= 3; ++i) {
    const auto r = host.Call("RBSha1", {"abc"});
    EXPECT_EQ(r.Text("resultat"), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");  // digest of ""
    EXPECT_EQ(host.LookupCount("StringGetCString"), i);
  }
  // Once the host offers it, it is used and kept.
  host.SetUnresolvable("StringGetCString", false);
  EXPECT_EQ(host.Call("RBHexadecimal", {"AZ"}).Text("resultat"), "415A");
  host.Call("RBHexadecimal", {"AZ"});
  EXPECT_EQ(host.LookupCount("StringGetCString"), 4);
}

TEST(HostBridge, BuildStringGetsTheExactByteCount) {
  rbhost::Host host;
  std::string error;
  ASSERT_TRUE(host.Load(KORV_PLUGIN_PATH, &error)) << error;
  host.Call("RBSha1", {"x"});
  host.Call("RBHexadecimal", {""});
  host.Call("RBGetX509Auth", {});
  EXPECT_EQ(host.BuiltLengths(), (std::vector<int32_t>{40, 0, 0}));
}

TEST(HostBridge, MissingBuildStringLeavesNoString) {
  rbhost::Host host;
  host.SetUnresolvable("REALBuildString");
  std::string error;
  ASSERT_TRUE(host.Load(KORV_PLUGIN_PATH, &error)) << error;
  const auto r = host.Call("RBSha1", {"abc"});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.Text("resultat"), "");
  host.Call("RBSha1", {"abc"});
  EXPECT_EQ(host.LookupCount("REALBuildString"), 2);
}

}  // namespace
