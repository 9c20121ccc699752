// Progress lines reach standard output as they are printed, not when the
// stream happens to be flushed: a copy of this program prints through the
// reporter into a pipe and ends at once, without the flush of a normal exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/progress.h"
#include "tests/support/process.h"

namespace {

constexpr const char* kChildVariable = "KORV_PROGRESS_CHILD";

TEST(ProgressChild, PrintsThenEndsWithoutFlushing) {
  const char* child = std::getenv(kChildVariable);
  if (child == nullptr || *child == 0) GTEST_SKIP() << "runs only as a child of the progress test";
  korv::PrintProgress(false, "hidden %d\n", 1);
  korv::PrintProgress(true, "Crypt datalen: %d\n", 452);
  korv::PrintProgress(true, "Err opendf");  // a line without its end, as one operation prints it
  std::_Exit(0);
}

TEST(Progress, LinesReachAPipeBeforeTheProcessEnds) {
  const korvtest::ScopedEnvironment child(kChildVariable, "1");
  // The child runs its one test whichever shard this test came in.
  const korvtest::ScopedEnvironment shards("GTEST_TOTAL_SHARDS", "1"), shard("GTEST_SHARD_INDEX", "0");
  const korvtest::ProcessResult r = korvtest::RunProcess({korvtest::SelfPath(), "--gtest_filter=ProgressChild.*"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string out = r.out;
  std::erase(out, '\r');  // standard output is a text stream on Windows
  EXPECT_NE(out.find("Crypt datalen: 452\nErr opendf"), std::string::npos) << out;
  EXPECT_EQ(out.find("hidden"), std::string::npos) << out;
}

}  // namespace
