// The rbhost command line, as scripts and the demo use it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/plugin_host.h"
#include "tests/support/process.h"

namespace {

// Runs rbhost with the plug-in of this build and the given arguments (no
// shell in between); returns its standard output.
std::string RunHost(const std::vector<std::string>& args, int* status = nullptr) {
  const korvtest::ProcessResult r = korvtest::RunRbhost(args);
  EXPECT_TRUE(r.started) << "rbhost did not start";
  if (status) *status = r.status;
  return r.out;
}

TEST(RbhostCli, ListsVersionAndRegistrationsInOrder) {
  const std::string out = RunHost({"list"});
  EXPECT_EQ(out.rfind("version 6\n", 0), 0u) << out;
  EXPECT_NE(out.find(" 1 method RBSignInit as integer\n"), std::string::npos);
  EXPECT_NE(out.find("method RBWriteByte (path as string, frompos as integer, valuepos as integer,ByRef oldvalue "
                     "as integer) as integer\n"),
            std::string::npos);
}

TEST(RbhostCli, CallsPrintResultAndByRefValues) {
  EXPECT_EQ(RunHost({"call", "RBSha1", "abc"}), "result=0\nresultat=A9993E364706816ABA3E25717850C26C9CD0D89D\n");
  EXPECT_EQ(RunHost({"--hex", "call", "RBHexadecimal", "Z"}), "resultat=3541\n");  // hex of the text "5A"
  EXPECT_EQ(RunHost({"--print", "resultat", "call", "RBHexadecimal", "AZ"}), "415A");
}

TEST(RbhostCli, ReadsArgumentsFromFilesAndSavesResults) {
  korvtest::TempDir dir;
  korvtest::WriteFileBytes(dir / "in.txt", "abc");
  EXPECT_EQ(RunHost({"--save", "resultat=" + (dir / "out.txt"), "call", "RBSha1", "@" + (dir / "in.txt")}),
            "result=0\nresultat=A9993E364706816ABA3E25717850C26C9CD0D89D\n");
  EXPECT_EQ(korvtest::ReadFileBytes(dir / "out.txt"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(RunHost({"call", "RBHexadecimal", "@@x"}), "resultat=4078\n");  // "@@x" passes "@x"
}

TEST(RbhostCli, ReportsUsageErrors) {
  int status = 0;
  RunHost({"call", "NoSuchMethod"}, &status);
  EXPECT_NE(status, 0);
  RunHost({"call", "RBWriteByte", "x", "notanumber", "1"}, &status);
  EXPECT_NE(status, 0);
}

}  // namespace
