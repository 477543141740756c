// What the find bar says about the matches of its search word: "N of M" or "No results". The web
// engine reports how many matches there are after each search and step but not which one is
// current, so the count follows the steps: a new search word starts at the first match, a step
// moves one on or back and wraps around, as the engine's wrapping search does.
#pragma once

#include <string>

namespace corvelle::shell {

class FindCount {
 public:
  // The engine is asked to count no further than this; more are shown as "more than".
  static constexpr unsigned kMaxMatches = 1000;

  // Before asking the engine: a search for a new word, or a step to the next or previous match.
  void startSearch() { pending_ = Pending::search; }
  void startStep(bool forward) { pending_ = forward ? Pending::forward : Pending::backward; }
  // The engine's answer: after a search `count` matches (above kMaxMatches: more than that);
  // after a step, that it found one; or none.
  void found(unsigned count);
  void notFound();
  // No search word.
  void clear();

  // "" without a search word or before the first answer, otherwise "N of M" or "No results".
  std::string text() const;
  bool noResults() const { return state_ == State::none; }
  unsigned current() const { return current_; }

 private:
  enum class Pending { search, forward, backward };
  enum class State { idle, some, none };

  Pending pending_ = Pending::search;
  State state_ = State::idle;
  unsigned current_ = 0;
  unsigned total_ = 0;
};

}  // namespace corvelle::shell
