/*
 * Checks the conversions between Unix seconds, day numbers and calendar dates in UTC, and the
 * short Russian date text made from them. Fixed instants pin down known results, and a long run of
 * days tests both directions against each other and against std::chrono.
 */
#include "core/civil_date.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace ozo {
namespace {

struct DateCase {
  std::int64_t unix_seconds;
  CivilTime expected;
};

// Negative seconds must round down, not toward zero: -1 is the last second of 1969-12-31, while
// -86400 is exactly its midnight and must not slip to the day before.
TEST(CivilDate, KnownInstants) {
  const DateCase cases[] = {
      {0, {{1970, 1, 1}, 0, 0, 0}},
      {-1, {{1969, 12, 31}, 23, 59, 59}},
      {-86400, {{1969, 12, 31}, 0, 0, 0}},
      {951782400, {{2000, 2, 29}, 0, 0, 0}},        // 2000 is a leap year (divisible by 400)
      {951868800, {{2000, 3, 1}, 0, 0, 0}},
      {4107456000, {{2100, 2, 28}, 0, 0, 0}},
      {4107542400, {{2100, 3, 1}, 0, 0, 0}},        // 2100 is not
      {1709647620, {{2024, 3, 5}, 14, 7, 0}},
      {1709164800, {{2024, 2, 29}, 0, 0, 0}},
      {2147483647, {{2038, 1, 19}, 3, 14, 7}},
      {253402300799, {{9999, 12, 31}, 23, 59, 59}},
      {-62135596800, {{1, 1, 1}, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(utc_from_unix(c.unix_seconds), c.expected) << c.unix_seconds;
}

TEST(CivilDate, RoundTripsEveryDayAndAgreesWithTheStandardCalendar) {
  // Four centuries around the epoch cover every leap rule.
  for (std::int64_t day = -146097; day <= 146097 * 2; ++day) {
    const CivilDate d = civil_from_days(day);
    ASSERT_EQ(days_from_civil(d.year, d.month, d.day), day);
    // The round trip alone would pass if both functions shared one mistake, so every 97th day is
    // also compared with the standard library.
    if (day % 97 == 0) {
      // The C library's gmtime refuses days before 1970 on some systems.
      const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{day}}};
      ASSERT_EQ(d, (CivilDate{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                              static_cast<int>(static_cast<unsigned>(ymd.day()))}))
          << day;
    }
  }
}

TEST(CivilDate, LeapYears) {
  EXPECT_TRUE(is_leap_year(2000));
  EXPECT_TRUE(is_leap_year(2024));
  EXPECT_FALSE(is_leap_year(2100));
  EXPECT_FALSE(is_leap_year(1900));
  EXPECT_FALSE(is_leap_year(2023));
  EXPECT_EQ(days_from_civil(2000, 3, 1) - days_from_civil(2000, 2, 28), 2);
  EXPECT_EQ(days_from_civil(2100, 3, 1) - days_from_civil(2100, 2, 28), 1);
}

// Only the sign of the years is checked. The time of day is exact: INT64_MAX leaves 55807 seconds
// after whole days, and 15 * 3600 + 30 * 60 + 7 = 55807.
TEST(CivilDate, ExtremeSecondsDoNotOverflow) {
  const CivilTime lo = utc_from_unix(std::numeric_limits<std::int64_t>::min());
  const CivilTime hi = utc_from_unix(std::numeric_limits<std::int64_t>::max());
  EXPECT_LT(lo.date.year, 0);
  EXPECT_GT(hi.date.year, 0);
  EXPECT_EQ(hi.hour, 15);  // INT64_MAX = ... 15:30:07 UTC
  EXPECT_EQ(hi.minute, 30);
  EXPECT_EQ(hi.second, 7);
}

// Seconds are cut, not rounded: 1735689599 is 23:59:59 and stays in the old year. The day has no
// leading zero but the hour does, and times before 1970 show the epoch itself.
TEST(CivilDate, ShortDateText) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {1709647620, "5 мар 2024, 14:07"},
      {951782400 + 23 * 3600 + 59 * 60, "29 фев 2000, 23:59"},
      {4107542400, "1 мар 2100, 00:00"},
      {1735689599, "31 дек 2024, 23:59"},
      {1, "1 янв 1970, 00:00"},
      {0, "1 янв 1970, 00:00"},
      {-5, "1 янв 1970, 00:00"},
      {1717200000, "1 июн 2024, 00:00"},
      {1715000000, "6 май 2024, 12:53"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(format_short_date(v), text) << v;
}

}  // namespace
}  // namespace ozo
