/*
 * Runs posted tasks one after another on a single background thread, started by a Post that finds
 * none running. One mutex and one condition variable serve both directions: Post and Join wake
 * Loop, and Loop wakes Wait. Tasks finish in posting order, so comparing a ticket with a count of
 * finished tasks is enough.
 */
#include "platform/helper_thread.h"

#include <atomic>
#include <new>
#include <system_error>

namespace korv {

namespace {
std::atomic<bool> enabled{true};
}  // namespace

bool HelperThread::Enabled() { return enabled.load(std::memory_order_relaxed); }

void HelperThread::SetEnabled(bool on) { enabled.store(on, std::memory_order_relaxed); }

uint64_t HelperThread::Post(std::function<void()> task) {
  if (!Enabled()) return 0;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!thread_.joinable()) {
    stop_ = false;
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
      return 0;  // no thread: the caller does the work itself
    }
  }
  try {
    tasks_.push_back(std::move(task));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // Counted only once the task is queued: a ticket without a task would leave Wait blocked.
  const uint64_t ticket = ++posted_;
  changed_.notify_all();
  return ticket;
}

void HelperThread::Wait(uint64_t ticket) {
  if (ticket == 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return done_ >= ticket; });
}

void HelperThread::Join() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    stop_ = true;
    changed_.notify_all();
  }
  // Joined with the mutex released, since Loop needs it to see stop_ and return.
  thread_.join();
}

void HelperThread::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopped with every task run
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
    ++done_;
    changed_.notify_all();
  }
}

}  // namespace korv
