/*
 * Converts between UTC calendar dates and day counts from 1970-01-01, and formats Unix seconds as
 * a short Russian date. Seconds are split into whole days and a remainder, and the days go through
 * the 400-year cycle arithmetic. Nothing is shared or stored between calls.
 */
#include "core/civil_date.h"

#include <cstdio>

namespace ozo {
namespace {

// Floor division, so that times before 1970 fall on the day they belong to.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // C++ division truncates toward zero: -1 / 86400 is 0, and the correction makes it -1.
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// The era arithmetic works on 400-year cycles counted from 0000-03-01, so
// that the leap day is the last day of its year.
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  // January and February count as the end of the previous year.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(year, 400);
  const std::int64_t yoe = year - era * 400;                                    // [0, 399]
  const std::int64_t mp = (month + 9) % 12;                                     // March = 0
  // The fraction gives the days before each month counted from March: 0, 31, 61 and so on.
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;                        // [0, 365]
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;               // [0, 146096]
  // For 1970-01-01, era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = floor_div(days, 146097);
  const std::int64_t doe = days - era * 146097;                                 // [0, 146096]
  // The terms take out leap days before dividing. On the last day of a cycle, 146096 - 100 + 4 - 1
  // = 145999 gives year 399; without the final term it would be 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);             // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                  // [0, 11]
  CivilDate out;
  out.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  out.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the March-based year, so January and February move to the next calendar year.
  out.year = yoe + era * 400 + (out.month <= 2 ? 1 : 0);
  return out;
}

CivilTime utc_from_unix(std::int64_t seconds) {
  const std::int64_t days = floor_div(seconds, 86400);
  // Never negative thanks to the floor: second -1 is day -1 with 86399 left, 23:59:59 on
  // 1969-12-31.
  const std::int64_t rest = seconds - days * 86400;  // [0, 86399]
  CivilTime out;
  out.date = civil_from_days(days);
  out.hour = static_cast<int>(rest / 3600);
  out.minute = static_cast<int>(rest % 3600 / 60);
  out.second = static_cast<int>(rest % 60);
  return out;
}

bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::string format_short_date(std::int64_t unix_seconds) {
  static constexpr const char* kMonths[12] = {"янв", "фев", "мар", "апр", "май", "июн",
                                              "июл", "авг", "сен", "окт", "ноя", "дек"};
  const CivilTime t = utc_from_unix(unix_seconds < 1 ? 0 : unix_seconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d %s %lld, %02d:%02d", t.date.day, kMonths[t.date.month - 1],
                static_cast<long long>(t.date.year), t.hour, t.minute);
  return buf;
}

}  // namespace ozo
