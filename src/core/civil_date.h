// Calendar dates and times of day in UTC from Unix seconds, on the
// proleptic Gregorian calendar, with no time zone library (the screens show
// every date in UTC).
#pragma once

#include <cstdint>
#include <string>

namespace ozo {

struct CivilDate {
  std::int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  bool operator==(const CivilDate&) const = default;
};

struct CivilTime {
  CivilDate date;
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
  bool operator==(const CivilTime&) const = default;
};

// Days since 1970-01-01 of a date (negative before it). Any valid date of a
// year within ±10^12 is exact.
std::int64_t days_from_civil(std::int64_t year, int month, int day);
// The inverse of days_from_civil.
CivilDate civil_from_days(std::int64_t days);

// The UTC date and time of Unix seconds (negative values are before 1970).
CivilTime utc_from_unix(std::int64_t seconds);

bool is_leap_year(std::int64_t year);

// "5 мар 2024, 14:07": the day without a leading zero, the Russian month
// abbreviation, the full year, hour and minute; values below 1 give the
// text of 1970-01-01 00:00.
std::string format_short_date(std::int64_t unix_seconds);

}  // namespace ozo
