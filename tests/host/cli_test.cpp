// The rbhost command line, as scripts and the demo use it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/plugin_host.h"

namespace {

// Runs rbhost with arguments (already shell-quoted) and returns stdout.
std::string RunHost(const std::string& args, int* status = nullptr) {
  const std::string cmd = std::string("'") + KORV_RBHOST_PATH + "' --plugin '" + KORV_PLUGIN_PATH + "' " + args;
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (status) *status = rc;
  }
  return out;
}

TEST(RbhostCli, ListsVersionAndRegistrationsInOrder) {
  const std::string out = RunHost("list");
  EXPECT_EQ(out.rfind("version 6\n", 0), 0u) << out;
  EXPECT_NE(out.find(" 1 method RBSignInit as integer\n"), std::string::npos);
  EXPECT_NE(out.find("method RBWriteByte (path as string, frompos as integer, valuepos as integer,ByRef oldvalue "
                     "as integer) as integer\n"),
            std::string::npos);
}

TEST(RbhostCli, CallsPrintResultAndByRefValues) {
  EXPECT_EQ(RunHost("call RBSha1 abc"), "result=0\nresultat=A9993E364706816ABA3E25717850C26C9CD0D89D\n");
  EXPECT_EQ(RunHost("--hex call RBHexadecimal Z"), "resultat=3541\n");  // hex of the text "5A"
  EXPECT_EQ(RunHost("--print resultat call RBHexadecimal AZ"), "415A");
}

TEST(RbhostCli, ReadsArgumentsFromFilesAndSavesResults) {
  korvtest::TempDir dir;
  korvtest::WriteFileBytes(dir / "in.txt", "abc");
  EXPECT_EQ(RunHost("--save resultat=" + (dir / "out.txt") + " call RBSha1 @" + (dir / "in.txt")),
            "result=0\nresultat=A9993E364706816ABA3E25717850C26C9CD0D89D\n");
  EXPECT_EQ(korvtest::ReadFileBytes(dir / "out.txt"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(RunHost("call RBHexadecimal @@x"), "resultat=4078\n");  // "@@x" passes "@x"
}

TEST(RbhostCli, ReportsUsageErrors) {
  int status = 0;
  RunHost("call NoSuchMethod 2>/dev/null", &status);
  EXPECT_NE(status, 0);
  RunHost("call RBWriteByte x notanumber 1 2>/dev/null", &status);
  EXPECT_NE(status, 0);
}

}  // namespace
