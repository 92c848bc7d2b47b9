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
      {31536000, "1 лет назад"},
      {31536000 * 3 + 5, "3 лет назад"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_time(now - c.ago, now), c.text) << c.ago;
  EXPECT_EQ(relative_time(0, now), "—");
  EXPECT_EQ(relative_time(-1, now), "—");
}

}  // namespace
}  // namespace ozo
