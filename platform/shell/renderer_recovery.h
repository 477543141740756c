// What the window does when its page's renderer process has died: load the page again, unless
// the renderer keeps dying, in which case a page that explains it ends the loop. Pure; each
// backend feeds it its engine's renderer deaths.
#pragma once

#include <chrono>
#include <deque>

namespace corvelle::shell {

class RendererRecovery {
 public:
  enum class Action { Reload, ShowFailure };

  // Deaths this close together mean the page itself brings the renderer down.
  static constexpr int kDeathsInLoop = 3;
  static constexpr std::chrono::seconds kLoopWindow{60};

  Action onRendererGone(std::chrono::steady_clock::time_point now) {
    while (!deaths_.empty() && now - deaths_.front() >= kLoopWindow) {
      deaths_.pop_front();
    }
    deaths_.push_back(now);
    if (static_cast<int>(deaths_.size()) >= kDeathsInLoop) {
      // A fresh count after the failure page: the user's own reload starts over.
      deaths_.clear();
      return Action::ShowFailure;
    }
    return Action::Reload;
  }

  // The user asked for the page again (or it has been working for a while).
  void reset() { deaths_.clear(); }

 private:
  std::deque<std::chrono::steady_clock::time_point> deaths_;
};

}  // namespace corvelle::shell
