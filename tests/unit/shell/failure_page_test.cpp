#include "platform/shell/failure_page.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "config/builtin_files.h"
#include "platform/shell/asset_serving.h"
#include "platform/shell/gtk/gio_load_failure.h"

namespace corvelle::shell {
namespace {

// Kept by hand: a new enumerator has to be added here, or the tests that loop over the reasons
// will not cover it.
constexpr LoadFailure kAllFailures[] = {
    LoadFailure::hostNotFound,       LoadFailure::connectionRefused, LoadFailure::timedOut,
    LoadFailure::networkUnreachable, LoadFailure::secureConnection,  LoadFailure::other,
};

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t occurrences(const std::string& text, std::string_view piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

TEST(LoadFailureOf, MapsTheEnginesErrors) {
  struct Case {
    GQuark domain;
    int code;
    LoadFailure expected;
  };
  const std::vector<Case> cases = {
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, LoadFailure::hostNotFound},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, LoadFailure::hostNotFound},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, LoadFailure::connectionRefused},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, LoadFailure::timedOut},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, LoadFailure::networkUnreachable},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, LoadFailure::networkUnreachable},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, LoadFailure::secureConnection},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, LoadFailure::secureConnection},
      {G_IO_ERROR, G_IO_ERROR_FAILED, LoadFailure::other},
      {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, LoadFailure::other},
      // The code alone means nothing: another domain's "connection refused" number is not one.
      {g_quark_from_static_string("corvelle-test-other-error"), G_IO_ERROR_CONNECTION_REFUSED,
       LoadFailure::other},
  };
  for (const Case& c : cases) {
    // Each round owns its error and frees it below. EXPECT_EQ doesn't leave the loop on a
    // mismatch, so the free is reached then as well.
    GError* error = g_error_new_literal(c.domain, c.code, "test");
    EXPECT_EQ(loadFailureOf(error), c.expected) << g_quark_to_string(c.domain) << " " << c.code;
    g_error_free(error);
  }
  // A null error is allowed and counts as an unspecified failure.
  EXPECT_EQ(loadFailureOf(nullptr), LoadFailure::other);
}

TEST(LoadFailureText, EveryReasonHasWordsOfItsOwn) {
  std::set<std::string_view> texts;
  for (LoadFailure failure : kAllFailures) {
    const std::string_view text = loadFailureText(failure);
    EXPECT_FALSE(text.empty());
    // insert reports false in `second` when the text is already in the set, which is how two
    // reasons sharing a text would show up.
    EXPECT_TRUE(texts.insert(text).second) << text;
  }
  // A value outside the enumeration must still give a text, the one for `other`.
  EXPECT_EQ(loadFailureText(static_cast<LoadFailure>(99)), loadFailureText(LoadFailure::other));
}

TEST(HtmlEscape, WritesMarkupCharactersAsReferences) {
  EXPECT_EQ(htmlEscape(""), "");
  EXPECT_EQ(htmlEscape("plain words"), "plain words");
  EXPECT_EQ(htmlEscape("The service's <b>\"name\"</b> & more"),
            "The service&#39;s &lt;b&gt;&quot;name&quot;&lt;/b&gt; &amp; more");
  // Text that is already escaped gets escaped again, so a caller must escape exactly once.
  EXPECT_EQ(htmlEscape("&amp;"), "&amp;amp;");
}

TEST(FailureRetryDelaySeconds, WaitsLongerAfterEachFailureUpToAMinute) {
  // Attempts 0 to 3 wait 5, 10, 30 and 60 seconds. Negative numbers count as 0 and larger ones
  // stay at 60, up to both ends of int.
  const std::vector<std::pair<int, int>> cases = {{INT_MIN, 5}, {-1, 5}, {0, 5},  {1, 10},
                                                  {2, 30},      {3, 60}, {4, 60}, {INT_MAX, 60}};
  for (auto [attempt, seconds] : cases) {
    EXPECT_EQ(failureRetryDelaySeconds(attempt), seconds) << attempt;
  }
}

TEST(FillFailurePage, PutsInTheEscapedReasonAndTheDelay) {
  const std::string page =
      "<main data-kind=\"{{kind}}\" data-retry-seconds=\"{{retrySeconds}}\"><p>{{reason}}</p>"
      "</main>";
  auto filled = fillFailurePage(page, LoadFailure::hostNotFound, 30);
  ASSERT_TRUE(filled) << filled.error().message;
  EXPECT_EQ(*filled, "<main data-kind=\"unreachable\" data-retry-seconds=\"30\"><p>" +
                         htmlEscape(loadFailureText(LoadFailure::hostNotFound)) + "</p></main>");
  // The reason text has an apostrophe: it must arrive escaped.
  EXPECT_EQ(filled->find("service's"), std::string::npos);

  auto negative = fillFailurePage(page, LoadFailure::other, -4);
  ASSERT_TRUE(negative);
  EXPECT_NE(negative->find("data-retry-seconds=\"0\""), std::string::npos);
}

TEST(FillFailurePage, RefusesAPageWithoutEachPlaceholderExactlyOnce) {
  const std::vector<std::string> broken = {
      "",
      "<p>{{reason}}</p>",
      "<main data-retry-seconds=\"{{retrySeconds}}\"></main>",
      "{{reason}}{{retrySeconds}}",
      "{{kind}}{{reason}}{{retrySeconds}}{{reason}}",
      "{{kind}}{{reason}}{{retrySeconds}}{{retrySeconds}}",
      "{{kind}}{{kind}}{{reason}}{{retrySeconds}}",
      "{{kind}}{{ reason }}{{retrySeconds}}",
  };
  for (const std::string& page : broken) {
    EXPECT_FALSE(fillFailurePage(page, LoadFailure::timedOut, 5)) << page;
    EXPECT_FALSE(fillStoppedPage(page)) << page;
  }
}

TEST(BuiltInFailurePage, ExpandsAndFillsForEveryReason) {
  const auto table = failurePageTable();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].path, "/failure.html");
  auto page = expandBrotli(table[0].brotli, table[0].size);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(occurrences(*page, "{{reason}}"), 1u);
  EXPECT_EQ(occurrences(*page, "{{retrySeconds}}"), 1u);
  EXPECT_EQ(occurrences(*page, "{{kind}}"), 1u);
  for (LoadFailure failure : kAllFailures) {
    auto filled = fillFailurePage(*page, failure, 10);
    ASSERT_TRUE(filled) << filled.error().message;
    EXPECT_EQ(
        occurrences(*filled, "<p id=\"reason\">" + htmlEscape(loadFailureText(failure)) + "</p>"),
        1u);
    EXPECT_EQ(occurrences(*filled, "{{"), 0u);
  }
  // A page that stopped working: its own view, which never reloads by itself.
  auto stopped = fillStoppedPage(*page);
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ(occurrences(*stopped, "data-kind=\"stopped\" data-retry-seconds=\"0\""), 1u);
  EXPECT_EQ(occurrences(*stopped, "<h1>The page stopped working</h1>"), 1u);
  EXPECT_EQ(occurrences(*stopped, ">Reload</button>"), 1u);
  EXPECT_EQ(occurrences(*stopped, "{{"), 0u);
  // Never served at the asset origin: the start page's table does not carry it.
  for (const BuiltinFile& file : builtinFileTable()) {
    EXPECT_NE(file.path, "/failure.html");
  }
}

}  // namespace
}  // namespace corvelle::shell
