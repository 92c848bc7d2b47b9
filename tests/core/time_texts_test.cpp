#include <gtest/gtest.h>

#include "core/time_texts.h"

namespace ozo {
namespace {

TEST(TimeTexts, UnixDateTimeInUtc) {
  struct Case {
    std::int64_t t;
    const char* text;
  } cases[] = {
      {0, "—"},
      {-86400, "—"},
      {1, "01.01.1970  00:00"},
      {951782400, "29.02.2000  00:00"},
      {951868799, "29.02.2000  23:59"},
      {4107501000, "28.02.2100  12:30"},
      {4107501000 + 86400, "01.03.2100  12:30"},  // 2100 is no leap year
      {1700000000, "14.11.2023  22:13"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_unix_datetime(c.t), c.text) << c.t;
}

TEST(TimeTexts, RelativeTimeThresholds) {
  const std::int64_t now = 2'000'000'000;
  const std::int64_t year = 31536000;
  struct Case {
    std::int64_t ago;
    const char* text;
  } cases[] = {
      {-100, "только что"},  // in the future
      {59, "только что"},
      {60, "1 мин назад"},
      {3599, "59 мин назад"},
      {3600, "1 ч назад"},
      {86399, "23 ч назад"},
      {86400, "вчера"},
      {172799, "вчера"},
      {172800, "2 дн назад"},
      {2591999, "29 дн назад"},
      {2592000, "1 мес назад"},
      {31535999, "12 мес назад"},
      {year, "1 год назад"},
      {year * 3 + 5, "3 года назад"},
      {year * 5, "5 лет назад"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_time(now - c.ago, now), c.text) << c.ago;
  EXPECT_EQ(relative_time(0, now), "—");
  EXPECT_EQ(relative_time(-1, now), "—");
}

// One routine picks the word form for every count: the last digit decides,
// except 11-14 in the last two digits.
TEST(TimeTexts, RussianPluralForms) {
  struct Case {
    std::int64_t n;
    const char* text;
  } cases[] = {
      {0, "0 лет"},     {1, "1 год"},     {2, "2 года"},     {4, "4 года"},     {5, "5 лет"},
      {10, "10 лет"},   {11, "11 лет"},   {12, "12 лет"},    {14, "14 лет"},    {15, "15 лет"},
      {20, "20 лет"},   {21, "21 год"},   {22, "22 года"},   {25, "25 лет"},    {100, "100 лет"},
      {101, "101 год"}, {111, "111 лет"}, {112, "112 лет"},  {122, "122 года"}, {1001, "1001 год"},
      {-1, "-1 год"},   {-12, "-12 лет"},
  };
  for (const auto& c : cases) EXPECT_EQ(russian_count(c.n, "год", "года", "лет"), c.text) << c.n;

  // The year is the one unit of the relative time written out in full.
  const std::int64_t now = 2'000'000'000;
  const std::int64_t year = 31536000;
  struct Ago {
    std::int64_t ago;
    const char* text;
  } agos[] = {
      {14 * year, "14 лет назад"}, {21 * year, "21 год назад"}, {22 * year, "22 года назад"},
  };
  for (const auto& c : agos) EXPECT_EQ(relative_time(now - c.ago, now), c.text) << c.ago;
}

}  // namespace
}  // namespace ozo
