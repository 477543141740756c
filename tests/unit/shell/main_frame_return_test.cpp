#include "platform/shell/main_frame_return.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/base/url.h"
#include "tests/unit/support/case_name.h"

namespace corvelle::shell {
namespace {

const std::string kStart = "corvelle-shell://corvelle.localhost/index.html";
const std::string kApp = "https://service.test/app";
const std::string kDraft = "https://service.test/app/book/7";
// Stands for the program writing its own failure page into the view.
const std::string kOwnDocument = "<own document>";

// The service over https and the built-in pages, as the program's allow-list has them.
bool allowed(const Url& url) {
  return url.scheme() == "corvelle-shell" ||
         (url.scheme() == "https" && url.hostText() == "service.test");
}

struct Report {
  std::string shown;
  bool mustLeave;
};

struct ReturnCase {
  std::string name;
  std::string firstPage;
  std::vector<Report> reports;  // what the main frame showed, in order
  std::string shownNow;         // by the time the loop comes round
  std::optional<std::string> backEntry;
  WayBack wayBack;
  std::string lastAllowedPage;
};

class MainFrameReturnTest : public ::testing::TestWithParam<ReturnCase> {};

TEST_P(MainFrameReturnTest, NeverStaysOnARefusedAddress) {
  const ReturnCase& c = GetParam();
  MainFrameReturn place(c.firstPage, allowed);
  for (const Report& report : c.reports) {
    if (report.shown == kOwnDocument) {
      place.ownDocumentShown();
      continue;
    }
    EXPECT_EQ(place.mustLeave(report.shown), report.mustLeave) << report.shown;
  }
  const std::optional<std::string_view> back =
      c.backEntry ? std::optional<std::string_view>(*c.backEntry) : std::nullopt;
  EXPECT_EQ(place.wayBack(c.shownNow, back), c.wayBack);
  EXPECT_EQ(place.lastAllowedPage(), c.lastAllowedPage);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, MainFrameReturnTest,
    ::testing::Values(
        // A document the page made commits without asking anybody: the page just left is the
        // previous history entry, and going back keeps its state.
        ReturnCase{"data_document_back_through_history",
                   kStart,
                   {{kStart, false}, {kApp, false}, {"data:text/html,<p>x", true}},
                   "data:text/html,<p>x",
                   kApp,
                   {WayBackKind::historyBack, ""},
                   kApp},
        ReturnCase{"blob_document_with_another_page_behind_loads_afresh",
                   kStart,
                   {{kApp, false}, {kDraft, false}, {"blob:https://service.test/0a1b", true}},
                   "blob:https://service.test/0a1b",
                   kApp,
                   {WayBackKind::load, kDraft},
                   kDraft},
        ReturnCase{"engine_that_does_not_tell_its_history_loads_afresh",
                   kStart,
                   {{kApp, false}, {"about:blank", true}},
                   "about:blank",
                   std::nullopt,
                   {WayBackKind::load, kApp},
                   kApp},
        // A redirect or a late cancel that slipped through: another site, or the service over
        // plain http, is never a place to stay.
        ReturnCase{"foreign_site_that_slipped_through",
                   kStart,
                   {{kApp, false}, {"https://elsewhere.test/", true}},
                   "https://elsewhere.test/",
                   std::nullopt,
                   {WayBackKind::load, kApp},
                   kApp},
        ReturnCase{"service_over_plain_http",
                   kStart,
                   {{kApp, false}, {"http://service.test/app", true}},
                   "http://service.test/app",
                   std::nullopt,
                   {WayBackKind::load, kApp},
                   kApp},
        ReturnCase{"address_that_is_no_url",
                   kStart,
                   {{kApp, false}, {"https://[::1", true}},
                   "https://[::1",
                   std::nullopt,
                   {WayBackKind::load, kApp},
                   kApp},
        // Something allowed came in the meantime: nothing to undo.
        ReturnCase{"allowed_page_came_meanwhile",
                   kStart,
                   {{kApp, false}, {"data:text/html,x", true}},
                   kDraft,
                   kApp,
                   {},
                   kApp},
        // Before its first page a view shows an empty document of its own.
        ReturnCase{"empty_document_before_the_first_page",
                   kStart,
                   {{"about:blank", false}},
                   "about:blank",
                   std::nullopt,
                   {},
                   kStart},
        ReturnCase{"refused_address_before_any_allowed_page_goes_to_the_first_page",
                   kStart,
                   {{"data:text/html,x", true}},
                   "data:text/html,x",
                   std::nullopt,
                   {WayBackKind::load, kStart},
                   kStart},
        // A first page that is refused itself: the window never bounces between two refused
        // addresses.
        ReturnCase{"refused_way_back_is_never_taken",
                   "https://elsewhere.test/start",
                   {{"data:text/html,x", true}},
                   "data:text/html,x",
                   std::nullopt,
                   {},
                   "https://elsewhere.test/start"},
        // The failure page the program wrote at about:blank is its own, until an allowed page
        // is shown again.
        ReturnCase{"own_failure_page_stays",
                   kStart,
                   {{kApp, false}, {kOwnDocument, false}, {"about:blank", false}},
                   "about:blank",
                   std::nullopt,
                   {},
                   kApp},
        ReturnCase{"own_failure_page_covers_only_about_blank",
                   kStart,
                   {{kApp, false}, {kOwnDocument, false}, {"data:text/html,x", true}},
                   "data:text/html,x",
                   std::nullopt,
                   {WayBackKind::load, kApp},
                   kApp},
        ReturnCase{"empty_document_after_the_failure_page_was_left",
                   kStart,
                   {{kApp, false},
                    {kOwnDocument, false},
                    {"about:blank", false},
                    {kDraft, false},
                    {"about:blank", true}},
                   "about:blank",
                   std::nullopt,
                   {WayBackKind::load, kDraft},
                   kDraft}),
    testing::CaseName{});

TEST(MainFrameReturnTest, WithoutAnAllowListEveryAddressMayStay) {
  MainFrameReturn place(kStart, AllowListCheck());
  EXPECT_FALSE(place.mustLeave("data:text/html,x"));
  EXPECT_FALSE(place.mustLeave("https://elsewhere.test/"));
  EXPECT_EQ(place.lastAllowedPage(), "https://elsewhere.test/");
  // An address that is no URL is still no place to stay.
  EXPECT_TRUE(place.mustLeave("https://[::1"));
  EXPECT_EQ(place.wayBack("https://[::1", std::nullopt),
            (WayBack{WayBackKind::load, "https://elsewhere.test/"}));
}

}  // namespace
}  // namespace corvelle::shell
