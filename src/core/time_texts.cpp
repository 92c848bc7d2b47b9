#include "core/time_texts.h"

#include <chrono>
#include <cstdio>

namespace ozo {

namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Days since 1970-01-01 to the proleptic Gregorian date (UTC).
CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

}  // namespace

std::string format_unix_datetime(std::int64_t unix_seconds) {
  if (unix_seconds <= 0) return "—";
  const CivilDate date = civil_from_days(unix_seconds / 86400);
  const std::int64_t hour = unix_seconds / 3600 % 24;
  const std::int64_t minute = unix_seconds / 60 % 60;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02u.%02u.%04lld  %02lld:%02lld", date.day, date.month,
                static_cast<long long>(date.year), static_cast<long long>(hour), static_cast<long long>(minute));
  return buf;
}

std::string relative_time(std::int64_t unix_seconds, std::int64_t now) {
  if (unix_seconds <= 0) return "—";
  const std::int64_t d = now - unix_seconds;
  if (d < 60) return "только что";
  if (d < 3600) return std::to_string(d / 60) + " мин назад";
  if (d < 86400) return std::to_string(d / 3600) + " ч назад";
  if (d < 172800) return "вчера";
  if (d < 2592000) return std::to_string(d / 86400) + " дн назад";
  if (d < 31536000) return std::to_string(d / 2592000) + " мес назад";
  return std::to_string(d / 31536000) + " лет назад";
}

std::string relative_time(std::int64_t unix_seconds) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return relative_time(unix_seconds, now < 0 ? 0 : static_cast<std::int64_t>(now));
}

}  // namespace ozo
