#include "core/time_texts.h"

#include <chrono>
#include <cstdio>

#include "core/civil_date.h"

namespace ozo {

std::string format_unix_datetime(std::int64_t unix_seconds) {
  if (unix_seconds <= 0) return "—";
  const CivilTime t = utc_from_unix(unix_seconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04lld  %02d:%02d", t.date.day, t.date.month,
                static_cast<long long>(t.date.year), t.hour, t.minute);
  return buf;
}

std::string_view russian_plural(std::int64_t n, std::string_view one, std::string_view few, std::string_view many) {
  const std::uint64_t m = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const std::uint64_t tens = m % 100;
  if (tens >= 11 && tens <= 14) return many;
  switch (m % 10) {
    case 1: return one;
    case 2:
    case 3:
    case 4: return few;
    default: return many;
  }
}

std::string russian_count(std::int64_t n, std::string_view one, std::string_view few, std::string_view many) {
  std::string out = std::to_string(n);
  out += ' ';
  out += russian_plural(n, one, few, many);
  return out;
}

std::string relative_time(std::int64_t unix_seconds, std::int64_t now) {
  if (unix_seconds <= 0) return "—";
  const std::int64_t d = now - unix_seconds;
  if (d < 60) return "только что";
  // The abbreviated units read right with any number; only the year needs its forms.
  if (d < 3600) return std::to_string(d / 60) + " мин назад";
  if (d < 86400) return std::to_string(d / 3600) + " ч назад";
  if (d < 172800) return "вчера";
  if (d < 2592000) return std::to_string(d / 86400) + " дн назад";
  if (d < 31536000) return std::to_string(d / 2592000) + " мес назад";
  return russian_count(d / 31536000, "год", "года", "лет") + " назад";
}

std::string relative_time(std::int64_t unix_seconds) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return relative_time(unix_seconds, now < 0 ? 0 : static_cast<std::int64_t>(now));
}

}  // namespace ozo
