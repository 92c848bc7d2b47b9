#include "sync/sync_messages.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/user_error.h"
#include "platform/file.h"

namespace ozo {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLogBuffer = 65536;

// A lost write is not an error of the sync.
void write_all(File& file, std::string_view bytes) { (void)file.write_all(bytes); }

// The one open sync log of the process. Lines are buffered and reach the
// file when the buffer fills, on flush (which also closes it), or when
// another folder's log takes over.
struct LogWriter {
  std::mutex mu;
  std::optional<fs::path> path;
  File fd;
  std::string buffer;

  void flush_locked() {
    if (fd.is_open() && !buffer.empty()) write_all(fd, buffer);
    buffer.clear();
  }

  void close_locked() {
    flush_locked();
    (void)fd.close();
    path.reset();
  }
};

LogWriter& writer() {
  static LogWriter* w = new LogWriter();  // lives until the process ends
  return *w;
}

std::uint64_t unix_ms_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

void append_launcher_log(const fs::path& dir, std::string_view message) {
  fs::path target = dir / "launcher.log";
  std::string line = "[" + std::to_string(unix_ms_now()) + "] ";
  line.append(message);
  line.push_back('\n');

  LogWriter& w = writer();
  std::lock_guard lock(w.mu);
  if (!w.path || *w.path != target) {
    (void)make_directories(dir);
    auto file = File::open(target, FileOptions::append_to());
    if (!file) return;  // the line is lost; the previous log stays open
    w.close_locked();
    w.fd = std::move(*file);
    w.path = target;
    w.buffer.reserve(kLogBuffer);
  }
  if (w.buffer.size() + line.size() > kLogBuffer) w.flush_locked();
  if (line.size() >= kLogBuffer) {
    write_all(w.fd, line);
  } else {
    w.buffer += line;
  }
}

void flush_launcher_log() {
  LogWriter& w = writer();
  std::lock_guard lock(w.mu);
  // Closed as well: an open log would keep its folder from being removed or
  // moved on Windows until the next run's log took over.
  w.close_locked();
}

std::string format_byte_size(std::uint64_t n) {
  constexpr std::uint64_t kKb = 1024, kMb = kKb * 1024, kGb = kMb * 1024;
  if (n < kKb) return std::to_string(n) + " B";
  double value;
  const char* unit;
  if (n < kMb) {
    value = static_cast<double>(n) / static_cast<double>(kKb);
    unit = " KB";
  } else if (n < kGb) {
    value = static_cast<double>(n) / static_cast<double>(kMb);
    unit = " MB";
  } else {
    value = static_cast<double>(n) / static_cast<double>(kGb);
    unit = " GB";
  }
  // to_chars: the decimal point is a full stop whatever the locale.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
  return std::string(buf, res.ptr) + unit;
}

namespace {

bool starts_cyrillic(std::string_view s) {
  // U+0400..U+04FF are encoded with a lead byte 0xD0..0xD3.
  return !s.empty() && static_cast<unsigned char>(s[0]) >= 0xD0 && static_cast<unsigned char>(s[0]) <= 0xD3;
}

// The status of an "HTTP 404" in the text, 0 when there is none.
int http_status_in(std::string_view s) {
  for (std::size_t at = s.find("HTTP "); at != std::string_view::npos; at = s.find("HTTP ", at + 1)) {
    const std::size_t d = at + 5;
    if (d + 3 > s.size()) break;
    const bool three = std::isdigit(static_cast<unsigned char>(s[d])) && std::isdigit(static_cast<unsigned char>(s[d + 1])) &&
                       std::isdigit(static_cast<unsigned char>(s[d + 2])) &&
                       (d + 3 == s.size() || !std::isdigit(static_cast<unsigned char>(s[d + 3])));
    if (three) return (s[d] - '0') * 100 + (s[d + 1] - '0') * 10 + (s[d + 2] - '0');
  }
  return 0;
}

// The text without its addresses, so that a host name never reads as a
// reason ("connect.example" is no refused connection).
std::string without_addresses(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::string_view rest = s.substr(i);
    if (rest.starts_with("http://") || rest.starts_with("https://")) {
      std::size_t end = i;
      while (end < s.size() && s[end] != ' ' && !(s[end] == ':' && end + 1 < s.size() && s[end + 1] == ' ')) ++end;
      i = end;
      continue;
    }
    out += s[i++];
  }
  return out;
}

}  // namespace

std::string sync_failure_user_text(std::string_view failure) {
  if (failure.empty()) return std::string();
  if (starts_cyrillic(failure)) {
    // A Russian step over the engine's own text ("Не удалось подключиться к
    // серверу: TCP connect failed: …"): the player reads the step and the
    // reason in Russian; the engine's text goes only to the logs.
    std::size_t head = 0;
    for (std::size_t at = failure.find(": "); at != std::string_view::npos; at = failure.find(": ", at + 2)) {
      if (!starts_cyrillic(failure.substr(at + 2))) {
        head = at;
        break;
      }
    }
    if (head == 0) return std::string(failure);
    const std::string_view step = failure.substr(0, head);
    const std::string reason = user_error_message(http_status_in(failure), without_addresses(failure), "");
    static constexpr std::string_view kNoReason = "Сетевая ошибка. Проверьте интернет и попробуйте ещё раз.";
    if (reason == kNoReason) return std::string(step);
    // The reason may already say the step in full.
    if (reason.starts_with(step)) return reason;
    return std::string(step) + ": " + reason;
  }
  const auto any_prefix = [&](std::initializer_list<std::string_view> prefixes) {
    for (std::string_view p : prefixes)
      if (failure.starts_with(p)) return true;
    return false;
  };
  if (any_prefix({"parse manifest JSON:", "manifest validation failed:", "absolute or invalid path in manifest:",
                  "disallowed path component in manifest:", "path escapes pack_dir:",
                  "path names no file inside the pack:"}))
    return "Манифест сборки повреждён. Сообщите администрации сервера.";
  const bool manifest =
      any_prefix({"manifest: HTTP", "read manifest body:", "HTTP client init:", "invalid backend URL:"}) ||
      (failure.starts_with("GET ") && failure.substr(0, failure.find(": ")).find("/manifest") != std::string_view::npos);
  const int status = http_status_in(failure);
  static constexpr std::string_view kNoReason = "Сетевая ошибка. Проверьте интернет и попробуйте ещё раз.";
  std::string reason = user_error_message(status, without_addresses(failure), "");
  if (status == 0 && reason == kNoReason) reason.clear();
  std::string out = manifest ? "Не удалось получить манифест сборки" : "Не удалось скачать файлы сборки";
  if (!reason.empty()) out += ": " + reason;
  return out;
}

}  // namespace ozo
