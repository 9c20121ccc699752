// Eight workers encrypt at the same time through the rbhost program, all
// with the same master and user key files, as eight workstations sharing a
// key folder would: messages, and every fifth time an attachment file. Afterwards the block headers of the encrypted texts
// show, per key file, keystream ranges that never overlap and that tile the
// body from where it started up to the stored position, and a use count
// that went up once per successful encryption.
// Then eight processes race for the last fresh keystream of the user's key.
//
// KORV_STRESS_FULL=1 runs 8 x 200 encryptions; the default is 8 x 25.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "tests/reliability/reliability_support.h"

namespace korvtest::rel {
namespace {

constexpr int kWorkers = 8;

TEST(ConcurrentEncryption, EightProcessesNeverShareKeystream) {
  const char* full = std::getenv("KORV_STRESS_FULL");
  const int rounds = full != nullptr && std::string(full) == "1" ? 200 : 25;
  TempDir dir;
  KeyFolder keys(dir.path() + "/keys", 4 << 20);

  const std::string sources = dir.path() + "/a.txt|" + dir.path() + "/b.bin";
  WriteFileBytes(dir.path() + "/a.txt", "compte rendu\r\n" + std::string(900, 'x'));
  WriteFileBytes(dir.path() + "/b.bin", PatternBody(1500, 5));
  struct Done {
    int worker, round;
    std::string target;  // the attachment file, for attachment rounds
    HostAnswer answer;
  };
  std::vector<Done> done;
  std::mutex mutex;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int r = 0; r < rounds; ++r) {
        // Bodies of different lengths, so ranges of different sizes meet.
        const std::string body = "poste " + std::to_string(w) + " message " + std::to_string(r) + "\r\n" +
                                 std::string(size_t((w * 131 + r * 17) % 700), char('a' + w));
        std::string target;
        HostAnswer a;
        if (r % 5 == 4) {
          target = dir.path() + "/pj-" + std::to_string(w) + "-" + std::to_string(r) + ".bin";
          a = CallRbhost("RBKorvelanerPJ", {sources, target, "u42", keys.folder, "to@x", std::to_string(1 + r % 2)});
        } else {
          a = CallRbhost("RBKorvelaner", {body, "u42", keys.folder, "to@x", "", ""});
        }
        std::lock_guard<std::mutex> lock(mutex);
        done.push_back({w, r, target, std::move(a)});
      }
    });
  }
  for (std::thread& t : workers) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::map<std::string, std::vector<Range>> ranges;
  int successes = 0;
  for (const Done& d : done) {
    ASSERT_TRUE(d.answer.Clean()) << d.answer.Describe();
    EXPECT_EQ(d.answer.result, 0) << "worker " << d.worker << " round " << d.round;
    if (d.answer.result != 0) continue;
    ++successes;
    const auto block = d.target.empty() ? ArmourDecode(FromHex(d.answer.byRef.at("resultat")))
                                        : std::optional<std::string>(ReadFileBytes(d.target));
    ASSERT_TRUE(block.has_value());
    Range user, master;
    ASSERT_TRUE(LayerRanges(*block, keys, &user, &master));
    ranges["u42"].push_back(user);
    ranges["Master"].push_back(master);
  }
  for (auto& [key, list] : ranges) {
    std::sort(list.begin(), list.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    uint32_t next = 0;  // the key files start at position 0
    std::set<uint32_t> counts;
    for (const Range& r : list) {
      EXPECT_EQ(r.start, next) << key << ": " << (r.start < next ? "overlap" : "gap") << " at " << r.start;
      next = std::max(next, r.start + r.length);
      EXPECT_TRUE(counts.insert(r.useCount).second) << key << ": use count " << r.useCount << " twice";
    }
    EXPECT_EQ(keys.Position(key), next) << key;
    EXPECT_EQ(keys.UseCount(key), uint32_t(successes)) << key;
    EXPECT_EQ(*counts.begin(), 1u) << key;
    EXPECT_EQ(*counts.rbegin(), uint32_t(successes)) << key;
  }
  std::printf("[ figures  ] %d processes x %d encryptions: %d successes in %.1f s\n", kWorkers, rounds, successes,
              seconds);
  RecordProperty("seconds", std::to_string(seconds));
}

// Eight processes race for the end of the user's key, which holds ten and a
// half encryptions of messages of one length. Exactly ten succeed; every
// other one is refused with -9, hands out no text and leaves both keys as
// it found them: the user ranges tile what was left and never pass the end
// of the body, and the master key moved once per success only.
TEST(ConcurrentEncryption, EightProcessesRaceForTheEndOfTheKey) {
  constexpr int kRounds = 4;
  constexpr uint32_t kFits = 10;
  TempDir dir;
  KeyFolder keys(dir.path() + "/keys", 1 << 16);
  auto body = [](int worker, int round) {
    char head[64];
    std::snprintf(head, sizeof head, "poste %d message %02d\r\n", worker, round);
    return std::string(head) + std::string(300, char('a' + worker));
  };
  const HostAnswer first = CallRbhost("RBKorvelaner", {body(0, 0), "u42", keys.folder, "to@x", "", ""});
  ASSERT_EQ(first.result, 0) << first.Describe();
  const uint32_t need = keys.Position("u42");  // from position 0
  const uint32_t userStart = uint32_t(keys.userBody.size()) - (kFits * need + need / 2);
  std::string userKey = keys.Bytes("u42");
  Put32(userKey, kPositionAt, userStart);
  WriteFileBytes(keys.Path("u42"), userKey);
  const uint32_t masterStart = keys.Position("Master");

  std::vector<HostAnswer> answers(kWorkers * kRounds);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r)
        answers[size_t(w * kRounds + r)] = CallRbhost("RBKorvelaner", {body(w, r), "u42", keys.folder, "to@x", "", ""});
    });
  }
  for (std::thread& t : workers) t.join();

  std::vector<Range> user, master;
  for (const HostAnswer& a : answers) {
    ASSERT_TRUE(a.Clean()) << a.Describe();
    if (a.result != 0) {
      EXPECT_EQ(a.result, -9) << a.Describe();
      EXPECT_EQ(a.byRef.at("resultat"), "");
      continue;
    }
    const auto block = ArmourDecode(FromHex(a.byRef.at("resultat")));
    ASSERT_TRUE(block.has_value());
    Range u, m;
    ASSERT_TRUE(LayerRanges(*block, keys, &u, &m));
    user.push_back(u);
    master.push_back(m);
  }
  ASSERT_EQ(user.size(), kFits);
  for (auto* list : {&user, &master}) {
    std::sort(list->begin(), list->end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  }
  uint32_t nextUser = userStart, nextMaster = masterStart;
  for (size_t i = 0; i < kFits; ++i) {
    EXPECT_EQ(user[i].start, nextUser) << "user range " << i;
    EXPECT_EQ(user[i].length, need);
    EXPECT_EQ(master[i].start, nextMaster) << "master range " << i;
    nextUser = user[i].start + user[i].length;
    nextMaster = master[i].start + master[i].length;
  }
  EXPECT_LE(nextUser, keys.userBody.size());
  EXPECT_EQ(keys.Position("u42"), nextUser);
  EXPECT_EQ(keys.Position("Master"), nextMaster);
  EXPECT_EQ(keys.UseCount("u42"), 1 + kFits);
  EXPECT_EQ(keys.UseCount("Master"), 1 + kFits);
}

}  // namespace
}  // namespace korvtest::rel
