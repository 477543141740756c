// What the window does when the process that renders its page ends on its own (a crash, the
// system's memory limit, a kill): load the page again at once, so that the writer is back in the
// editor within seconds, unless it has ended again and again in a short time; then a reload
// would only loop, and the window shows a page that says so and offers to reload.
#pragma once

#include <chrono>
#include <deque>

namespace corvelle::shell {

enum class RendererRecovery { reload, showStoppedPage };

class RendererWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // More than `reloads` ends within `span` count as a loop.
  explicit RendererWatch(int reloads = 2, Clock::duration span = std::chrono::seconds(60));

  // The renderer ended at `now`: what the window does about it.
  RendererRecovery rendererEnded(Clock::time_point now);

 private:
  int reloads_;
  Clock::duration span_;
  std::deque<Clock::time_point> ends_;  // the ends within the last `span_`, oldest first
};

}  // namespace corvelle::shell
