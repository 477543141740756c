/*
 * Turns date-time text into a DateTime in one left-to-right pass. The small readers share a
 * position that moves only past text they accept, so parseRfc3339 can chain them and try optional
 * parts without backing up. Syntax is checked to the end of the text before the date and time
 * fields are checked for range. The UTC instant is then computed, because the leap second test
 * depends on it. The first failed check ends the parse with an Error quoting the whole input.
 */
#include "platform/base/rfc3339.h"

#include <string>

namespace corvelle {
namespace {

// Reads exactly `count` decimal digits at `position`, advancing past them.
bool readDigits(std::string_view text, std::size_t& position, std::size_t count, unsigned& value) {
  // The subtraction is unsigned, so position must not exceed the text length; this holds because
  // callers advance it only over characters that are present.
  if (text.size() - position < count) {
    return false;
  }
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[position + i];
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  position += count;
  return true;
}

bool readChar(std::string_view text, std::size_t& position, char expected) {
  if (position >= text.size() || text[position] != expected) {
    return false;
  }
  ++position;
  return true;
}

bool readEither(std::string_view text, std::size_t& position, char upper, char lower) {
  return readChar(text, position, upper) || readChar(text, position, lower);
}

}  // namespace

Result<DateTime> parseRfc3339(std::string_view text) {
  using namespace std::chrono;

  auto fail = [text](std::string_view why) {
    return makeError("invalid RFC 3339 date-time \"" + std::string(text) +
                     "\": " + std::string(why));
  };

  DateTime result;
  std::size_t at = 0;
  unsigned year = 0;
  if (!readDigits(text, at, 4, year) || !readChar(text, at, '-') ||
      !readDigits(text, at, 2, result.month) || !readChar(text, at, '-') ||
      !readDigits(text, at, 2, result.day)) {
    return fail("expected a date as YYYY-MM-DD");
  }
  result.year = static_cast<int>(year);
  if (!readEither(text, at, 'T', 't')) {
    return fail("expected \"T\" between date and time");
  }
  if (!readDigits(text, at, 2, result.hour) || !readChar(text, at, ':') ||
      !readDigits(text, at, 2, result.minute) || !readChar(text, at, ':') ||
      !readDigits(text, at, 2, result.second)) {
    return fail("expected a time as hh:mm:ss");
  }
  if (readChar(text, at, '.')) {
    const std::size_t fractionStart = at;
    // The first fraction digit is worth 100,000,000 ns and each next one a tenth of that, so ".25"
    // gives 200,000,000 + 50,000,000. After the ninth digit scale is 0, and further digits are
    // consumed but add nothing.
    std::uint32_t scale = 100'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      result.nanosecond += static_cast<std::uint32_t>(text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == fractionStart) {
      return fail("expected digits after \".\"");
    }
  }
  if (readEither(text, at, 'Z', 'z')) {
    result.offsetMinutes = 0;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const bool negative = text[at] == '-';
    ++at;
    unsigned offsetHour = 0;
    unsigned offsetMinute = 0;
    if (!readDigits(text, at, 2, offsetHour) || !readChar(text, at, ':') ||
        !readDigits(text, at, 2, offsetMinute)) {
      return fail("expected an offset as +hh:mm or -hh:mm");
    }
    if (offsetHour > 23 || offsetMinute > 59) {
      return fail("offset out of range");
    }
    const int magnitude = static_cast<int>(offsetHour * 60 + offsetMinute);
    result.offsetMinutes = negative ? -magnitude : magnitude;
  } else {
    return fail("expected \"Z\" or a numeric offset");
  }
  if (at != text.size()) {
    return fail("unexpected text after the offset");
  }

  // Two digits can still spell month 13 or 30 February, and the conversion to sys_days below needs
  // a date that exists.
  const year_month_day date{std::chrono::year{result.year}, std::chrono::month{result.month},
                            std::chrono::day{result.day}};
  if (!date.ok()) {
    return fail("no such day");
  }
  if (result.hour > 23) {
    return fail("hour out of range");
  }
  if (result.minute > 59) {
    return fail("minute out of range");
  }
  // 60 passes here for now; whether it is a real leap second depends on the UTC time, known only
  // further down.
  if (result.second > 60) {
    return fail("second out of range");
  }

  const sys_seconds local =
      sys_days{date} + hours{result.hour} + minutes{result.minute} + seconds{result.second};
  // The offset is local time minus UTC, so 01:30:00+02:00 becomes 23:30:00 of the day before.
  const sys_seconds utcSeconds = local - minutes{result.offsetMinutes};
  if (result.second == 60) {
    // The leap second sits between 23:59:59 and the next midnight, UTC, at a month's end.
    const sys_seconds lastSecond = utcSeconds - seconds{1};
    // For 2016-12-31T23:59:60Z, lastSecond is 23:59:59 on 31 December. floor rounds towards the
    // past, so instants before 1970 also get the right day and a non-negative time of day.
    const sys_days utcDay = floor<days>(lastSecond);
    const hh_mm_ss timeOfDay{lastSecond - utcDay};
    const year_month_day utcDate{utcDay};
    if (timeOfDay.hours() != hours{23} || timeOfDay.minutes() != minutes{59} ||
        utcDate.day() != year_month_day_last{utcDate.year() / utcDate.month() / last}.day()) {
      return fail("a leap second falls only at 23:59:60 UTC on the last day of a month");
    }
  }
  result.utcSeconds = utcSeconds;
  return result;
}

}  // namespace corvelle
