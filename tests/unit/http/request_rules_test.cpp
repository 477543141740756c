// The rules every HTTP client of the program keeps: which headers it sends, what it fetches, which
// redirects it follows, and what a request that stops at a redirect answers.
#include "platform/http/request_rules.h"

#include <gtest/gtest.h>

namespace corvelle::http {
namespace {

ClientSettings settings(bool allowInsecureTransport) {
  ClientSettings result;
  result.allowInsecureTransport = allowInsecureTransport;
  return result;
}

Url url(std::string_view text) {
  auto parsed = parseUrl(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Url();
}

TEST(RequestRules, HeadersThatCouldSmuggleInOthersAreRefused) {
  const struct {
    const char* name;
    std::string_view value;
    bool sent;
  } cases[] = {
      {"Accept", "application/json", true},
      {"X-Corvelle-Version", "0.1.2", true},
      {"If-None-Match", "", true},
      {"Accept", "a\r\nX-Injected: 1", false},
      {"Accept", "a\nX-Injected: 1", false},
      {"Accept", std::string_view("a\0b", 3), false},
      {"Bad Name", "x", false},
      {"Bad:Name", "x", false},
      {"", "x", false},
      {"X-\xc3\xa9", "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status checked =
        checkRequestHeaders({{"User-Agent-Free", "ok"}, {c.name, std::string(c.value)}});
    EXPECT_EQ(static_cast<bool>(checked), c.sent);
    if (!checked) {
      EXPECT_EQ(checked.error().message,
                std::string("the request header \"") + c.name + "\" is not a valid header");
    }
  }
  ClientSettings agent;
  agent.userAgent = "Corvelle/0.1.2";
  EXPECT_TRUE(checkUserAgent(agent));
  agent.userAgent = "Corvelle/0.1.2\r\nX-Injected: 1";
  ASSERT_FALSE(checkUserAgent(agent));
  EXPECT_EQ(checkUserAgent(agent).error().message, "the User-Agent is not a valid header value");
}

TEST(RequestRules, TheFirstAddressIsHttpsUnlessPlainHttpIsAllowed) {
  const struct {
    const char* address;
    bool insecureAllowed;
    bool fetched;
  } cases[] = {
      {"https://updates.example/latest.json", false, true},
      {"http://updates.example/latest.json", false, false},
      {"http://updates.example/latest.json", true, true},
      {"ftp://updates.example/latest.json", true, false},
      {"file:///etc/passwd", true, false},
      {"data:text/plain,x", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + (c.insecureAllowed ? " (plain http allowed)" : ""));
    const Url address = url(c.address);
    EXPECT_EQ(mayFetch(settings(c.insecureAllowed), address), c.fetched);
    const Status first = checkFirstAddress(settings(c.insecureAllowed), address);
    EXPECT_EQ(static_cast<bool>(first), c.fetched);
    if (!first) {
      EXPECT_EQ(first.error().message, std::string("only ") +
                                           (c.insecureAllowed ? "http and https" : "https") +
                                           " addresses are fetched, not " + address.protocol());
    }
  }
}

TEST(RequestRules, OnlyRedirectStatusesWithALocationLeadOnAndEveryTargetIsChecked) {
  const Url from = url("https://updates.example/v1/latest.json");
  const struct {
    int status;
    std::optional<std::string_view> location;
    bool insecureAllowed;
    const char* next;   // the next address, or nullptr when the response is the answer
    const char* error;  // the refusal, or nullptr
  } cases[] = {
      {301, "https://mirror.example/a", false, "https://mirror.example/a", nullptr},
      {302, "/v2/latest.json", false, "https://updates.example/v2/latest.json", nullptr},
      {303, "b.json", false, "https://updates.example/v1/b.json", nullptr},
      {307, "https://mirror.example/c", false, "https://mirror.example/c", nullptr},
      {308, "https://mirror.example/d", false, "https://mirror.example/d", nullptr},
      // Other statuses are answers, even with a Location.
      {200, "https://mirror.example/a", false, nullptr, nullptr},
      {304, "https://mirror.example/a", false, nullptr, nullptr},
      {300, "https://mirror.example/a", false, nullptr, nullptr},
      {404, "https://mirror.example/a", false, nullptr, nullptr},
      // A redirect without a Location is an answer too.
      {302, std::nullopt, false, nullptr, nullptr},
      {302, "", false, nullptr, nullptr},
      // A redirect never gives up what the first address promised.
      {302, "http://mirror.example/a", false, nullptr,
       "the redirect to http://mirror.example/a is refused: only https addresses are followed"},
      {302, "http://mirror.example/a", true, "http://mirror.example/a", nullptr},
      {302, "file:///etc/passwd", true, nullptr,
       "the redirect to file:///etc/passwd is refused: only http and https addresses are "
       "followed"},
      {302, "https://[::1", false, nullptr,
       "the redirect to \"https://[::1\" is not a valid address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + std::string(c.location.value_or("(none)")));
    auto next = redirectTarget(settings(c.insecureAllowed), c.status, c.location, from);
    if (c.error != nullptr) {
      ASSERT_FALSE(next);
      EXPECT_EQ(next.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(next) << next.error().message;
    if (c.next == nullptr) {
      EXPECT_FALSE(next->has_value());
    } else {
      ASSERT_TRUE(next->has_value());
      EXPECT_EQ((*next)->href(), c.next);
    }
  }
}

TEST(RequestRules, ARequestStoppedAtARedirectAnswersWithItsStatusAndReadsNoBody) {
  const Error why = makeError("the redirect to x is refused");
  const Response wanted = stoppedAtRedirect(302, why, [](int) { return true; });
  EXPECT_EQ(wanted.status, 302);
  ASSERT_FALSE(wanted.body);
  EXPECT_EQ(wanted.body.error().message, why.message);

  const Response unwanted = stoppedAtRedirect(301, why, [](int) { return false; });
  EXPECT_EQ(unwanted.status, 301);
  ASSERT_TRUE(unwanted.body);
  EXPECT_EQ(*unwanted.body, "");

  EXPECT_EQ(tooManyRedirects().message, "the server redirected more than 10 times");
}

}  // namespace
}  // namespace corvelle::http
