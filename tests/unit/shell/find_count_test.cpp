#include "platform/shell/find_count.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace corvelle::shell {
namespace {

// One step of a find session: what the bar asks the engine, what the engine answers, and what
// the bar then says.
struct Step {
  std::function<void(FindCount&)> act;
  std::string says;
};

std::function<void(FindCount&)> search(unsigned answer) {
  return [answer](FindCount& count) {
    count.startSearch();
    count.found(answer);
  };
}
std::function<void(FindCount&)> step(bool forward) {
  // The engine answers a step with the one match it moved to.
  return [forward](FindCount& count) {
    count.startStep(forward);
    count.found(1);
  };
}
void none(FindCount& count) {
  count.startSearch();
  count.notFound();
}

TEST(FindCount, FollowsSearchesAndStepsAroundTheMatches) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"nothing searched yet", {{[](FindCount&) {}, ""}}},
      {"a new word starts at the first match", {{search(3), "1 of 3"}}},
      {"forward wraps to the first",
       {{search(3), "1 of 3"},
        {step(true), "2 of 3"},
        {step(true), "3 of 3"},
        {step(true), "1 of 3"}}},
      {"backward wraps to the last",
       {{search(3), "1 of 3"}, {step(false), "3 of 3"}, {step(false), "2 of 3"}}},
      {"one match stays the one", {{search(1), "1 of 1"}, {step(true), "1 of 1"}}},
      {"a longer word starts again at the first",
       {{search(5), "1 of 5"}, {step(true), "2 of 5"}, {search(2), "1 of 2"}}},
      {"no results, then a word with matches", {{none, "No results"}, {search(4), "1 of 4"}}},
      {"an engine answering zero is no results", {{search(0), "No results"}}},
      {"beyond the counting limit",
       {{search(FindCount::kMaxMatches + 50), "1 of more than 1000"},
        {step(false), "1001 of more than 1000"}}},
      {"cleared", {{search(2), "1 of 2"}, {[](FindCount& c) { c.clear(); }, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FindCount count;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      c.steps[i].act(count);
      EXPECT_EQ(count.text(), c.steps[i].says) << "after step " << i;
    }
  }
}

TEST(FindCount, NoResultsIsReportedForTheBarsLook) {
  FindCount count;
  EXPECT_FALSE(count.noResults());
  count.startSearch();
  count.notFound();
  EXPECT_TRUE(count.noResults());
  count.startSearch();
  count.found(2);
  EXPECT_FALSE(count.noResults());
}

}  // namespace
}  // namespace corvelle::shell
