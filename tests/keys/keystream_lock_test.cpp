// Several processes encrypting with one key file at once never receive the
// same keystream bytes: each encryption's range [start, start + n) is
// disjoint from every other, and together they tile the body from 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "key_fixture.h"
#include "keys/key_file.h"
#include "keys/pad_cipher.h"
#include "services/win_platform.h"
#include "tests/support/process.h"

namespace korvtest {
namespace {

// The children are copies of this test program (no fork, so the same test
// runs on Windows, where the lock is LockFileEx): the parent names the key
// file in this variable and starts them with a filter for the child test.
constexpr const char* kChildKeyVariable = "KORV_KEYSTREAM_CHILD_KEY";
constexpr int kRounds = 40;

struct Record {
  int32_t result;
  uint32_t start;
  uint32_t length;
  uint32_t useCount;
};

// One child: kRounds encryptions of 1..97 bytes, one "record" line for each.
TEST(KeystreamLockChild, EncryptsWhenStartedByTheParent) {
  const char* path = std::getenv(kChildKeyVariable);
  if (path == nullptr || *path == 0) GTEST_SKIP() << "runs only as a child of the concurrency test";
  const int seed = int(getpid() % 1000);
  korv::WinPlatform services;
  services.Init(0);
  korv::PadCipher cipher;
  cipher.Init(&services);
  std::string data(97, 'd');
  for (int i = 0; i < kRounds; ++i) {
    korv::DiskFile key;
    key.Init(&services);
    key.SetPath(path);
    const uint32_t n = uint32_t(1 + (seed * 31 + i * 17) % 97);
    uint8_t* block = nullptr;
    uint32_t length = 0;
    Record rec{};
    rec.result = cipher.Encrypt(reinterpret_cast<const uint8_t*>(data.data()), n, &block, &length, &key);
    if (block != nullptr) {
      rec.start = Get32(std::string(reinterpret_cast<char*>(block), 224), 92);
      rec.useCount = Get32(std::string(reinterpret_cast<char*>(block), 224), 96);
      services.Free(block);
    }
    rec.length = n;
    std::printf("record %d %u %u %u\n", int(rec.result), unsigned(rec.start), unsigned(rec.length),
                unsigned(rec.useCount));
  }
  std::fflush(stdout);
}

TEST(KeystreamLockTest, ConcurrentEncryptionsNeverShareKeystream) {
  TempDir dir;
  KeyRecord k;
  k.body = PatternBody(1 << 20);  // large enough that nothing wraps
  const std::string path = WriteKey(dir.path(), k);

  constexpr int kProcesses = 8;
  korvtest::SetEnvironment(kChildKeyVariable, path);  // inherited by the children
  // The whole child program is one shard, whatever shard this one runs as
  // (under Wine each program runs sharded): the filter alone picks its test.
  const korvtest::ScopedEnvironment shards("GTEST_TOTAL_SHARDS", "1"), shard("GTEST_SHARD_INDEX", "0");
  std::vector<ProcessResult> runs(kProcesses);
  std::vector<std::thread> starters;
  for (int p = 0; p < kProcesses; ++p) {
    starters.emplace_back([&runs, p] {
      runs[p] = RunProcess({SelfPath(), "--gtest_filter=KeystreamLockChild.*"});
    });
  }
  for (std::thread& t : starters) t.join();
  korvtest::SetEnvironment(kChildKeyVariable, "");

  std::vector<Record> records;
  for (const ProcessResult& run : runs) {
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::istringstream lines(run.out);
    std::string word;
    while (lines >> word) {
      if (word != "record") continue;
      Record rec{};
      lines >> rec.result >> rec.start >> rec.length >> rec.useCount;
      records.push_back(rec);
    }
  }

  ASSERT_EQ(records.size(), size_t(kProcesses * kRounds));
  std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.start < b.start; });
  uint32_t next = 0;
  std::set<uint32_t> counts;
  for (const Record& r : records) {
    ASSERT_EQ(r.result, 0);
    ASSERT_EQ(r.start, next) << "keystream from " << r.start << " handed out twice or skipped";
    next += r.length;
    counts.insert(r.useCount);
  }
  EXPECT_EQ(counts.size(), records.size());  // every use counted once
  EXPECT_EQ(*counts.rbegin(), uint32_t(records.size()));
  const std::string file = ReadFileBytes(path);
  EXPECT_EQ(Get32(file, 92), next);
  EXPECT_EQ(Get32(file, 96), uint32_t(records.size()));
}

}  // namespace
}  // namespace korvtest
