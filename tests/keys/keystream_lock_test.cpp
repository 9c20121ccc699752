// Several processes encrypting with one key file at once never receive the
// same keystream bytes: each encryption's range [start, start + n) is
// disjoint from every other, and together they tile the body from 0.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "key_fixture.h"
#include "keys/key_file.h"
#include "keys/pad_cipher.h"
#include "platform/platform.h"

namespace korvtest {
namespace {

struct Record {
  int32_t result;
  uint32_t start;
  uint32_t length;
  uint32_t useCount;
};

// One child: `rounds` encryptions of 1..97 bytes, a record for each on fd.
[[noreturn]] void EncryptMany(const std::string& path, int seed, int rounds, int fd) {
  korv::WinPlatform services;
  services.Init(0);
  korv::PadCipher cipher;
  cipher.Init(&services);
  std::string data(97, 'd');
  for (int i = 0; i < rounds; ++i) {
    korv::DiskKeyFile key;
    key.Init(&services);
    key.SetPath(path.c_str());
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
    if (write(fd, &rec, sizeof rec) != ssize_t(sizeof rec)) _exit(3);
  }
  _exit(0);
}

TEST(KeystreamLockTest, ConcurrentEncryptionsNeverShareKeystream) {
  TempDir dir;
  KeySpec k;
  k.body = PatternBody(1 << 20);  // large enough that nothing wraps
  const std::string path = WriteKey(dir.path(), k);

  constexpr int kProcesses = 8, kRounds = 40;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      EncryptMany(path, p, kRounds, fds[1]);
    }
    children.push_back(pid);
  }
  close(fds[1]);
  std::vector<Record> records;
  Record rec;
  while (read(fds[0], &rec, sizeof rec) == ssize_t(sizeof rec)) records.push_back(rec);
  close(fds[0]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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
