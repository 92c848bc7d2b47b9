// Texts of Unix times for the profile: an absolute UTC date and time, and
// how long ago a moment was. A time of 0 or below means "no time": "—".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ozo {

// "DD.MM.YYYY  HH:MM" in UTC.
std::string format_unix_datetime(std::int64_t unix_seconds);

// The Russian word form for a count n: `one` for 1, 21, 101…, `few` for
// 2-4, 22-24…, `many` for 0, 5-20, 25-30, 111-114…
std::string_view russian_plural(std::int64_t n, std::string_view one, std::string_view few, std::string_view many);

// "{n} {word}": the count followed by its word form.
std::string russian_count(std::int64_t n, std::string_view one, std::string_view few, std::string_view many);

// "только что", "{n} минут назад", "{n} часов назад", "вчера", "{n} дней
// назад", "{n} месяцев назад" (30-day months), "{n} лет назад" (365-day
// years), each unit in the form its count asks for ("1 год назад", "2 года
// назад"); n rounded down. `now` is the current Unix time; the one-argument
// form reads the system clock.
std::string relative_time(std::int64_t unix_seconds, std::int64_t now);
std::string relative_time(std::int64_t unix_seconds);

}  // namespace ozo
