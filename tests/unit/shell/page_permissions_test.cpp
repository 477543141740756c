#include "platform/shell/page_permissions.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/url.h"

namespace corvelle::shell {
namespace {

constexpr std::string_view kAsset = "corvelle.localhost";

TEST(PagePermissions, NotificationsOnlyForTheServicesTopDocument) {
  struct Case {
    const char* name;
    const char* origin;
    bool allowed;
    bool top;
    PagePermission permission;
    bool granted;
  };
  const Case cases[] = {
      {"the service's page", "https://corvelle.app", true, true, PagePermission::notifications,
       true},
      {"with a port", "https://localhost:18443/app", true, true, PagePermission::notifications,
       true},
      {"a frame of the service", "https://corvelle.app", true, false, PagePermission::notifications,
       false},
      {"a foreign origin", "https://ads.example", false, true, PagePermission::notifications,
       false},
      {"a foreign frame", "https://ads.example", false, false, PagePermission::notifications,
       false},
      {"allowed but plain http", "http://corvelle.app", true, true, PagePermission::notifications,
       false},
      {"the built-in pages over https", "https://corvelle.localhost", true, true,
       PagePermission::notifications, false},
      {"the built-in pages over http", "http://corvelle.localhost", true, true,
       PagePermission::notifications, false},
      {"the program's own scheme", "corvelle-shell://corvelle.localhost", true, true,
       PagePermission::notifications, false},
      {"a data document", "data:text/html,x", true, true, PagePermission::notifications, false},
      {"the camera for the service", "https://corvelle.app", true, true, PagePermission::other,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto origin = parseUrl(c.origin);
    ASSERT_TRUE(origin.ok());
    EXPECT_EQ(grantsWithoutQuestion(c.permission, {&*origin, c.allowed, c.top}, kAsset), c.granted);
  }
  EXPECT_FALSE(grantsWithoutQuestion(PagePermission::notifications, {nullptr, true, true}, kAsset));
}

TEST(PagePermissions, NoticeTextIsBoundedWholeCharactersAndValidUtf8) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const Case cases[] = {
      {"short enough", "Comment from Ada", 200, "Comment from Ada"},
      {"exactly the limit", "abcde", 5, "abcde"},
      {"cut with an ellipsis", "abcdefgh", 6, "abc\xE2\x80\xA6"},
      // "é" is two bytes: the cut never splits it.
      {"cut before a two-byte character", "abc\xC3\xA9xyz", 7, "abc\xE2\x80\xA6"},
      {"invalid bytes replaced",
       "a\xFF"
       "b",
       20,
       "a\xEF\xBF\xBD"
       "b"},
      {"limit below the ellipsis", "abcdef", 2, ""},
      {"empty", "", 10, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(boundedNoticeText(c.text, c.max), c.expected);
  }
  const std::string huge(1 << 20, 'x');
  EXPECT_LE(boundedNoticeText(huge, kMaxNoticeBodyBytes).size(), kMaxNoticeBodyBytes);
}

}  // namespace
}  // namespace corvelle::shell
