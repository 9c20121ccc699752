// Two calls into one folder: while an extraction of 60 entries runs in one
// rbhost, the names of its temporaries are read from the folder, and a
// second extraction whose entry bears such a name, and a mail split whose
// attachment does, are made into the same folder. Neither can change the
// first call's files, nor lose its own: the outside names never take the
// form of a temporary, and calls into one folder take turns. The first
// call is stopped (SIGSTOP) once its temporary is seen and let go on only
// after the other two have started, so the three calls overlap every time.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <sys/types.h>
#endif

#include "platform/file_names.h"
#include "tests/reliability/method_scene.h"

namespace korvtest::rel {
namespace {

// The first temporary of the library's form seen in `folder` while `running`
// is not ready; empty when the call ended first.
std::string WatchForTemporary(const std::string& folder, const std::future<HostAnswer>& running) {
  while (running.wait_for(std::chrono::microseconds(200)) != std::future_status::ready) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
      const std::string name = e.path().filename().string();
      if (korv::names::IsOwnTemporaryName(name)) return name;
    }
  }
  return {};
}

#ifndef _WIN32
// The process whose command line holds `marker` (the first call's rbhost).
pid_t ProcessWith(const std::string& marker) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(e.path() / "cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (line.find(marker) != std::string::npos && line.find("rbhost") != std::string::npos) return pid_t(std::stol(pid));
  }
  return 0;
}
#endif

std::string MailWithAttachment(const std::string& name, const std::string& bytes) {
  return "From: x@example.org\r\nSubject: r\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
         "--B\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" +
         name + "\"\r\n\r\n" + bytes + "\r\n--B--\r\n";
}

TEST(OutputRaces, ASecondCallNamedAfterTheFirstsTemporariesChangesNothingOfIt) {
  Scene s(32 << 20);
  std::string list;
  std::map<std::string, std::string> entries;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "cr" + std::to_string(i) + ".bin";
    entries[name] = PatternBody(200000, uint32_t(100 + i));
    WriteFileBytes(s.in + name, entries[name]);
    list += (list.empty() ? "" : "|") + s.in + name;
  }
  ASSERT_EQ(VerifyHost().Call("RBKorvelanerPJ", {list, s.in + "big.kvz", "u42", s.keys->folder, "to@x", "1"}).result, 0);

  int raced = 0;
  for (int attempt = 0; attempt < 3 && raced == 0; ++attempt) {
    std::filesystem::remove_all(s.out);
    std::filesystem::create_directories(s.out);
    std::future<HostAnswer> first = std::async(std::launch::async, [&] {
#ifdef _WIN32
      return CallRbhost("RBKorDecrypterPJ", {s.in + "big.kvz", s.out, s.keys->folder});
#else
      // In a session of its own: a stopped process in the test's process
      // group would have the kernel hang the whole group up when another of
      // its processes ends.
      return ParseAnswer(RunProcess({"/usr/bin/setsid", KORV_RBHOST_PATH, "--plugin", KORV_PLUGIN_PATH, "--hex",
                                     "call", "RBKorDecrypterPJ", s.in + "big.kvz", s.out, s.keys->folder},
                                    {"KORV_FAULT="}));
#endif
    });
    const std::string taken = WatchForTemporary(s.out, first);
#ifndef _WIN32
    const pid_t stopped = taken.empty() ? 0 : ProcessWith(s.in + "big.kvz");
    if (stopped != 0) kill(stopped, SIGSTOP);
#endif
    HostAnswer split, second;
    if (!taken.empty()) {
      // A mail needs no keys: it goes at once.
      WriteFileBytes(s.in + "mail.eml", MailWithAttachment(taken, "from any sender"));
      std::future<HostAnswer> mail = std::async(std::launch::async, [&] {
        return CallRbhost("RBDEMIMER", {"@" + s.in + "mail.eml", s.out, s.out, s.out, "0"});
      });
      std::filesystem::create_directories(s.in + "names");
      WriteFileBytes(s.in + "names/" + taken, "an intruder");
      ASSERT_EQ(VerifyHost().Call("RBKorvelanerPJ", {s.in + "names/" + taken, s.in + "intruder.kvz", "u42",
                                                     s.keys->folder, "to@x", "1"}).result, 0);
      std::future<HostAnswer> intruder = std::async(std::launch::async, [&] {
        return CallRbhost("RBKorDecrypterPJ", {s.in + "intruder.kvz", s.out, s.keys->folder});
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both under way
      raced += first.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
#ifndef _WIN32
      if (stopped != 0) kill(stopped, SIGCONT);
#endif
      second = intruder.get();
      split = mail.get();
    }
    const HostAnswer a = first.get();
    ASSERT_TRUE(a.Clean()) << a.Describe();
    ASSERT_EQ(a.result, 0) << a.Describe();
    if (taken.empty()) continue;  // the extraction was done before a temporary was seen
    SCOPED_TRACE("temporary " + taken);
    ASSERT_TRUE(second.Clean() && split.Clean()) << second.Describe() << split.Describe();
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(split.result, 0);
    std::map<std::string, std::string> want = entries;
    want["entry_0"] = "an intruder";     // the entry's name is refused: its index instead
    want["1.txt"] = "from any sender";   // so is the attachment's: the counter name
    std::map<std::string, std::string> got;
    for (const auto& [name, bytes] : Snapshot(s.out)) got[name] = bytes;
    EXPECT_EQ(got.size(), want.size());
    for (const auto& [name, bytes] : want) EXPECT_TRUE(got[name] == bytes) << name;
  }
  std::printf("[ figures  ] second calls made while the first extraction ran: %d\n", raced);
}

}  // namespace
}  // namespace korvtest::rel
