#include "platform/shell/find_count.h"

#include <algorithm>

namespace corvelle::shell {

void FindCount::found(unsigned count) {
  if (count == 0) {
    notFound();
    return;
  }
  const bool fresh = state_ != State::some || pending_ == Pending::search;
  if (fresh) {
    // Beyond the counting limit only "more than" is known; steps wrap at the limit.
    total_ = std::min(count, kMaxMatches + 1);
    current_ = 1;
  } else if (pending_ == Pending::forward) {
    // The engine's answer to a step counts the match it moved to, not all of them: the total
    // stays the search's.
    current_ = current_ >= total_ ? 1 : current_ + 1;
  } else {
    current_ = current_ <= 1 ? total_ : current_ - 1;
  }
  state_ = State::some;
  pending_ = Pending::forward;
}

void FindCount::notFound() {
  state_ = State::none;
  current_ = 0;
  total_ = 0;
  pending_ = Pending::search;
}

void FindCount::clear() {
  state_ = State::idle;
  current_ = 0;
  total_ = 0;
  pending_ = Pending::search;
}

std::string FindCount::text() const {
  switch (state_) {
    case State::idle:
      return {};
    case State::none:
      return "No results";
    case State::some:
      break;
  }
  const std::string of =
      total_ > kMaxMatches ? "more than " + std::to_string(kMaxMatches) : std::to_string(total_);
  return std::to_string(current_) + " of " + of;
}

}  // namespace corvelle::shell
