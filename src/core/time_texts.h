// Texts of Unix times for the profile: an absolute UTC date and time, and
// how long ago a moment was. A time of 0 or below means "no time": "—".
#pragma once

#include <cstdint>
#include <string>

namespace ozo {

// "DD.MM.YYYY  HH:MM" in UTC.
std::string format_unix_datetime(std::int64_t unix_seconds);

// "только что", "{n} мин назад", "{n} ч назад", "вчера", "{n} дн назад",
// "{n} мес назад" (30-day months), "{n} лет назад" (365-day years); n rounded
// down. `now` is the current Unix time; the one-argument form reads the
// system clock.
std::string relative_time(std::int64_t unix_seconds, std::int64_t now);
std::string relative_time(std::int64_t unix_seconds);

}  // namespace ozo
