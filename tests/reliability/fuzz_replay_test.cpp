// Replays through the fuzz harnesses every input kept for them: the crash,
// leak and timeout inputs that the fuzz campaign stored under
// fuzz/regressions/<harness>/ and the corpora under fuzz/corpus/<harness>/.
// A harness checks its own invariants (it traps or aborts on a wrong
// answer), and the sanitizer build checks memory; so a fixed fault that
// comes back fails here, under ctest, without a fuzzer.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "tests/reliability/fuzz_replay.h"
#include "tests/support/plugin_host.h"

#ifdef KORV_FUZZ_DIR
namespace korvtest::rel {
namespace {

namespace fs = std::filesystem;

// A harness that traps or aborts takes the test program with it: the input
// it was working on is named on standard error first.
char g_current[4096];

void NameTheInput(int sig) {
  const char head[] = "\nfuzz replay: died on input ";
  ssize_t ignored = write(2, head, sizeof head - 1);
  ignored = write(2, g_current, std::strlen(g_current));
  ignored = write(2, "\n", 1);
  (void)ignored;
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Runs every file below `dir` through the harness; the number run.
size_t ReplayFolder(const FuzzHarness& h, const fs::path& dir) {
  size_t n = 0;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = ReadFileBytes(entry.path().string());
    SCOPED_TRACE(entry.path().string());
    std::snprintf(g_current, sizeof g_current, "%s", entry.path().c_str());
    h.entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++n;
  }
  return n;
}

TEST(FuzzRegressions, EveryKeptInputReplays) {
  const fs::path root = KORV_FUZZ_DIR;
  // Under AddressSanitizer its own handlers report faults (and abort).
#ifdef __SANITIZE_ADDRESS__
  for (int sig : {SIGABRT, SIGILL}) std::signal(sig, NameTheInput);
#else
  for (int sig : {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS}) std::signal(sig, NameTheInput);
#endif
  // Inputs stored for a harness that is not compiled in would never run.
  std::error_code ec;
  if (fs::is_directory(root / "regressions", ec)) {
    for (const auto& entry : fs::directory_iterator(root / "regressions")) {
      if (entry.is_directory()) {
        EXPECT_TRUE(FuzzHarnesses().count(entry.path().filename().string()))
            << "regression inputs for an unknown harness: " << entry.path();
      }
    }
  }
  ASSERT_FALSE(FuzzHarnesses().empty());
  for (const auto& [name, h] : FuzzHarnesses()) {
    if (h.init != nullptr) {
      int argc = 1;
      char arg0[] = "replay";
      char* argv0[] = {arg0, nullptr};
      char** argv = argv0;
      h.init(&argc, &argv);
    }
    const size_t regressions = ReplayFolder(h, root / "regressions" / name);
    const size_t corpus = ReplayFolder(h, root / "corpus" / name);
    EXPECT_GT(corpus, 0u) << name << " has no corpus";
    std::printf("[ replayed ] %s: %zu regression inputs, %zu corpus inputs\n", name.c_str(), regressions, corpus);
  }
}

}  // namespace
}  // namespace korvtest::rel
#endif
