#include "platform/shell/find_count.h"

#include <algorithm>

namespace corvelle::shell {

void FindCount::found(unsigned count) {
  if (count == 0) {
    notFound();
    return;
  }
  // Beyond the counting limit only "more than" is known; steps wrap at the limit.
  const unsigned total = std::min(count, kMaxMatches + 1);
  const bool fresh = state_ != State::some || pending_ == Pending::search;
  if (fresh) {
    current_ = 1;
  } else if (pending_ == Pending::forward) {
    current_ = current_ >= total ? 1 : current_ + 1;
  } else {
    current_ = current_ <= 1 ? total : current_ - 1;
  }
  // The page may have changed under the search: never further than the matches there are.
  current_ = std::min(current_, total);
  total_ = total;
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
  const std::string of = total_ > kMaxMatches ? "more than " + std::to_string(kMaxMatches)
                                               : std::to_string(total_);
  return std::to_string(current_) + " of " + of;
}

}  // namespace corvelle::shell
