// One second thread for the length of one call: tasks handed to it run on it
// in the order they were handed, one after another. Nothing outlives the
// object: its destructor waits for every task and ends the thread, so a
// caller declares it after everything its tasks use.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace korv {

class HelperThread {
 public:
  HelperThread() = default;
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;
  ~HelperThread() { Join(); }

  // Hands `task` to the thread (made on the first call) and returns its
  // ticket for Wait; 0 when no thread can be made, and the task is not run:
  // the caller runs it itself. Tasks must not throw.
  uint64_t Post(std::function<void()> task);
  // Returns once the task with this ticket has run (at once for 0).
  void Wait(uint64_t ticket);
  // Every task run, the thread ended. Post makes a new one afterwards.
  void Join();

  // Whether tasks run on a thread of their own here: false only where a
  // test or a benchmark turned it off for the process (SetEnabled).
  static bool Enabled();
  static void SetEnabled(bool enabled);

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  uint64_t posted_ = 0;
  uint64_t done_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace korv
