/*
 * Table-driven checks of the timestamp reader: accepted texts must give the right instant, and the
 * rest must be refused. A result holds two views, the UTC instant and the fields as written, and
 * they are tested separately because an offset or a leap second makes them differ. The refusals
 * cover both shape and range, including a second of 60 in the wrong place.
 */
#include "platform/base/rfc3339.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace corvelle {
namespace {

using std::chrono::seconds;

struct ValidCase {
  std::string text;
  std::int64_t unixSeconds;  // worked out independently of this code, in UTC
  // Always counts forward from the whole second, also before 1970: the 1937 row is 11:40:27.87
  // UTC, giving -1041337173 and 870000000. Digits past the ninth are dropped, not rounded.
  std::uint32_t nanosecond;
  // Signed, positive when local time is ahead of UTC. The instant is the local time minus this, so
  // 16:39:57 at -480 is 00:39:57 UTC on the next day.
  int offsetMinutes;
};

TEST(ParseRfc3339, ReadsValidDateTimesToTheRightInstant) {
  const std::vector<ValidCase> cases = {
      {"1970-01-01T00:00:00Z", 0, 0, 0},
      {"1985-04-12T23:20:50.52Z", 482196050, 520000000, 0},
      {"1996-12-19T16:39:57-08:00", 851042397, 0, -480},
      {"1937-01-01T12:00:27.87+00:20", -1041337173, 870000000, 20},
      {"2024-02-29T12:00:00Z", 1709208000, 0, 0},
      {"2000-02-29T00:00:00Z", 951782400, 0, 0},
      {"0001-01-01T00:00:00Z", -62135596800, 0, 0},
      {"0000-01-01T00:00:00Z", -62167219200, 0, 0},
      {"9999-12-31T23:59:59+23:59", 253402214459, 0, 1439},
      {"9999-12-31T23:59:59.999999999-23:59", 253402387139, 999999999, -1439},
      {"2026-12-14t10:00:00z", 1797242400, 0, 0},
      {"2026-12-14T10:00:00-00:00", 1797242400, 0, 0},
      {"2026-12-14T10:00:00.000000001Z", 1797242400, 1, 0},
      {"2026-12-14T10:00:00.123456789123Z", 1797242400, 123456789, 0},
      {"2026-12-14T10:00:00.9Z", 1797242400, 900000000, 0},
      // Leap seconds, counted as the first second of the next minute.
      {"1990-12-31T23:59:60Z", 662688000, 0, 0},
      {"1990-12-31T15:59:60-08:00", 662688000, 0, -480},
      {"2017-01-01T00:59:60.5+01:00", 1483228800, 500000000, 60},
      {"2026-06-30T18:29:60-05:30", 1782864000, 0, -330},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parseRfc3339(c.text);
    // Must stop the test here, because the lines below read through the result, which holds a
    // value only on success.
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed->utcSeconds, std::chrono::sys_seconds(seconds{c.unixSeconds}));
    EXPECT_EQ(parsed->nanosecond, c.nanosecond);
    EXPECT_EQ(parsed->offsetMinutes, c.offsetMinutes);
  }
}

// The second stays 60 and the hour stays local here, although the same minute in the table above
// yields an instant in the following UTC minute.
TEST(ParseRfc3339, KeepsTheFieldsAsWritten) {
  const auto parsed = parseRfc3339("1990-12-31T15:59:60.25-08:00");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed->year, 1990);
  EXPECT_EQ(parsed->month, 12u);
  EXPECT_EQ(parsed->day, 31u);
  EXPECT_EQ(parsed->hour, 15u);
  EXPECT_EQ(parsed->minute, 59u);
  EXPECT_EQ(parsed->second, 60u);
  EXPECT_EQ(parsed->nanosecond, 250000000u);
  EXPECT_EQ(parsed->offsetMinutes, -480);
}

// Whether a second of 60 is allowed is decided after conversion to UTC. 23:59:60+01:00 is 22:59:60
// UTC and is refused, while 18:29:60-05:30 on 30 June, accepted above, is 23:59:60 UTC at the
// month's end. The day limit follows the Gregorian leap rule, so 29 February fails for 1900 but
// passes for 2000.
TEST(ParseRfc3339, RefusesEverythingElse) {
  const std::vector<std::string> cases = {
      "",
      "14.12.2026",
      "14.12.2026 10:00:00",
      "12/14/2026",
      "2026-12-14",
      "2026-12-14T10:00:00",
      "2026-12-14T10:00Z",
      "2026-12-14 10:00:00Z",
      "2026-12-14_10:00:00Z",
      "20261214T100000Z",
      "2026-12-14T10:00:00+0100",
      "2026-12-14T10:00:00+01",
      "2026-12-14T10:00:00+1:00",
      "2026-12-14T10:00:00UTC",
      "2026-12-14T10:00:00ZZ",
      "2026-12-14T10:00:00Z ",
      " 2026-12-14T10:00:00Z",
      "2026-12-14T10:00:00Z\n",
      "+2026-12-14T10:00:00Z",
      "26-12-14T10:00:00Z",
      "2026-1-14T10:00:00Z",
      "2026-12-4T10:00:00Z",
      "2026-12-14T1:00:00Z",
      "2026-12-14T10:00:00.Z",
      "2026-12-14T10:00:00,5Z",
      "2026-12-14T10:00:00.5.5Z",
      "2026-12-14T-1:00:00Z",
      // Out of range.
      "2026-00-10T00:00:00Z",
      "2026-13-10T00:00:00Z",
      "2026-01-00T00:00:00Z",
      "2026-01-32T00:00:00Z",
      "2026-04-31T00:00:00Z",
      "2026-02-29T00:00:00Z",
      "1900-02-29T00:00:00Z",
      "2024-02-30T00:00:00Z",
      "2026-12-14T24:00:00Z",
      "2026-12-14T23:60:00Z",
      "2026-12-14T23:59:61Z",
      "2026-12-14T99:00:00Z",
      "2026-12-14T10:00:00+24:00",
      "2026-12-14T10:00:00+23:60",
      "2026-12-14T10:00:00-99:99",
      // A second of 60 away from the end of a UTC month.
      "2026-06-15T12:00:60Z",
      "1990-12-30T23:59:60Z",
      "1990-12-31T23:58:60Z",
      "1990-12-31T23:59:60+01:00",
      "2026-06-30T23:59:60-05:30",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseRfc3339(text).ok());
  }
}

TEST(ParseRfc3339, ErrorsQuoteTheText) {
  const auto parsed = parseRfc3339("14.12.2026");
  ASSERT_FALSE(parsed.ok());
  // The search includes the surrounding double quotes, so a message with the bare text would fail.
  EXPECT_NE(parsed.error().message.find("\"14.12.2026\""), std::string::npos);
}

}  // namespace
}  // namespace corvelle
