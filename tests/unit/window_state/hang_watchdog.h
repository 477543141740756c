// Turns a hang into a failure: a test whose code under test can deadlock (a lock taken twice on
// one thread) aborts with a message after a time limit instead of blocking the test run forever.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace corvelle::window_state::testing {

class HangWatchdog {
 public:
  explicit HangWatchdog(const char* what, std::chrono::seconds limit = std::chrono::seconds(20))
      : thread_([this, what, limit] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
            std::fprintf(stderr, "still blocked after %lld s, deadlocked: %s\n",
                         static_cast<long long>(limit.count()), what);
            std::abort();
          }
        }) {}
  HangWatchdog(const HangWatchdog&) = delete;
  HangWatchdog& operator=(const HangWatchdog&) = delete;
  ~HangWatchdog() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace corvelle::window_state::testing
