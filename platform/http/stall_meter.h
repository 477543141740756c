// The stall rule of the update path's transfers: fewer than `bytesPerSecond` bytes a second on
// average over the last `seconds` seconds. It catches a server that trickles a few bytes now and
// then to keep the line open; asked on a timer as well as after each read (as the libsoup client
// does), it catches a silent one too, which the WinHTTP client leaves to the socket's timeout.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace corvelle::http {

class StallMeter {
 public:
  using Clock = std::chrono::steady_clock;

  // A rule with a non-positive rate or window never fires.
  StallMeter(long bytesPerSecond, long seconds, Clock::time_point start)
      : bytesPerSecond_(bytesPerSecond), window_(std::chrono::seconds(seconds)), start_(start) {
    samples_.push_back({start, 0});
  }

  // Records that `total` bytes have arrived by `now`, and says whether the transfer has stalled.
  bool stalled(Clock::time_point now, std::size_t total) {
    if (bytesPerSecond_ <= 0 || window_ <= Clock::duration::zero()) {
      return false;
    }
    // Samples closer than a tenth of a second are merged, so a fast transfer keeps a few dozen.
    if (samples_.size() >= 2 && now - samples_[samples_.size() - 2].at < kResolution) {
      samples_.back() = {now, total};
    } else {
      samples_.push_back({now, total});
    }
    // Keep the newest sample at or before the window's start: the base the window is measured
    // from.
    while (samples_.size() >= 2 && samples_[1].at <= now - window_) {
      samples_.pop_front();
    }
    if (now - start_ < window_) {
      return false;
    }
    const std::size_t moved = total - samples_.front().total;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(window_).count();
    return moved < static_cast<std::size_t>(bytesPerSecond_) * static_cast<std::size_t>(seconds);
  }

 private:
  struct Sample {
    Clock::time_point at;
    std::size_t total;
  };
  static constexpr auto kResolution = std::chrono::milliseconds(100);

  long bytesPerSecond_;
  Clock::duration window_;
  Clock::time_point start_;
  std::deque<Sample> samples_;
};

}  // namespace corvelle::http
