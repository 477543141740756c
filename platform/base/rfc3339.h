// RFC 3339 date-times, as release manifests give their publication time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/base/result.h"

namespace corvelle {

struct DateTime {
  // The fields as written, in the writer's local time.
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;           // 60 for a leap second
  std::uint32_t nanosecond = 0;  // the fraction; digits past the ninth are dropped
  int offsetMinutes = 0;         // local time minus UTC; "Z" and "-00:00" give 0

  // The instant in UTC, in whole seconds; `nanosecond` adds the fraction. Nanosecond ticks in 64
  // bits reach only the years 1678 to 2261, while the format runs from year 0000 to 9999 and some
  // servers write 0001-01-01 for "no date", so the seconds are kept apart. A leap second has no
  // place on this scale and is counted as the first second of the next minute (23:59:60.5Z reads
  // as 00:00:00.5Z of the next day).
  std::chrono::sys_seconds utcSeconds;

  bool operator==(const DateTime&) const = default;
};

// Strict "date-time" of RFC 3339 section 5.6: YYYY-MM-DD "T" hh:mm:ss, an optional fraction after
// ".", then "Z" or +hh:mm / -hh:mm. "T" and "Z" may be lower case, as in the RFC's grammar; the
// space that its prose allows between date and time "by mutual agreement" is refused, since no
// agreement says so here. Days are checked against the month and leap years, hours against 0-23,
// minutes against 0-59, and a second of 60 is taken only where a leap second can fall: at 23:59 UTC
// on the last day of a month.
Result<DateTime> parseRfc3339(std::string_view text);

}  // namespace corvelle
