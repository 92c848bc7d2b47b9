/*
 * Gathers what to show after a failed game: the end of its log, one file worth opening, an exit
 * number and the message text. The tail takes two passes: tail_window reads chunks backwards until
 * it has enough line breaks or has spent its byte budget, then read_log_tail cuts that window at
 * the exact line and tidies the line ends. The functions share no state, and those that read the
 * disk return an empty optional when they find nothing usable.
 */
#include "app/crash_report.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "platform/file.h"

namespace ozo {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 64 * 1024;

// A read may return fewer bytes than asked, so each round goes on where the last one stopped. Zero
// bytes before n is filled means the file ended early, which fails instead of looping forever.
bool pread_all(File& file, char* out, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    auto r = file.read_at(out, n, at);
    if (!r || *r == 0) return false;
    out += *r;
    n -= *r;
    at += *r;
  }
  return true;
}

// The last bytes of the file: enough to hold `lines` line breaks before the
// end (one more when the file ends with one), at most `max_bytes`. `capped`
// tells whether the window stopped short of the file's start for its size.
std::optional<std::string> tail_window(const fs::path& log, std::size_t lines, std::size_t max_bytes, bool& capped) {
  auto file = File::open(log);
  if (!file) return std::nullopt;
  auto st = file->status();
  if (!st || !st->regular()) return std::nullopt;
  const std::uint64_t size = st->size;
  std::vector<std::string> chunks;  // newest first
  std::uint64_t pos = size;
  std::size_t breaks = 0;
  std::size_t taken = 0;
  capped = false;
  bool ok = true;
  while (pos > 0) {
    // A 150 KiB file is read as 64, 64 and 22 KiB. n becomes 0 once the budget is spent with bytes
    // still left, the case capped reports.
    std::size_t n = std::min<std::size_t>({kChunk, static_cast<std::size_t>(pos), max_bytes - taken});
    if (n == 0) {
      capped = true;
      break;
    }
    pos -= n;
    std::string chunk(n, '\0');
    if (!pread_all(*file, chunk.data(), n, pos)) {
      ok = false;
      break;
    }
    breaks += static_cast<std::size_t>(std::count(chunk.begin(), chunk.end(), '\n'));
    taken += n;
    chunks.push_back(std::move(chunk));
    if (breaks > lines) break;  // one of them may be the final line break
  }
  file->close();
  if (!ok) return std::nullopt;
  std::string text;
  text.reserve(taken);
  for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) text += *it;
  return text;
}

}  // namespace

std::optional<std::string> read_log_tail(const fs::path& log, std::size_t lines, std::size_t max_bytes) {
  if (lines == 0) return std::nullopt;
  bool capped = false;
  auto window = tail_window(log, lines, max_bytes, capped);
  if (!window) return std::nullopt;
  std::string_view text = *window;
  if (text.ends_with('\n')) text.remove_suffix(1);

  std::size_t start = 0;
  std::size_t found = 0;
  // With lines = 2 and "a\nb\nc\n" the final break is already gone, so the scan meets the break
  // before c, then the one before b, and start lands on b.
  for (std::size_t i = text.size(); i > 0; --i) {
    if (text[i - 1] == '\n' && ++found == lines) {
      start = i;
      break;
    }
  }
  if (found < lines && capped) {
    // The window begins inside a line: start at the next whole one.
    auto nl = text.find('\n');
    // Without a break the window lies inside one long line. Skipping UTF-8 continuation bytes
    // (10xxxxxx) moves start to a whole character; a split one would make the check below reject
    // the entire tail.
    if (nl != std::string_view::npos) {
      start = nl + 1;
    } else {
      while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    }
  }
  text.remove_prefix(start);

  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (;;) {
    auto nl = text.find('\n', from);
    std::string_view line = text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (from > 0) out += '\n';
    out += line;
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  if (out.empty() || !is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::optional<fs::path> crash_file_to_open(const fs::path& profile_dir, const fs::path& log_path, WallTime now) {
  using namespace std::chrono;
  std::optional<fs::path> newest;
  std::optional<system_clock::time_point> newest_time;
  // A folder that cannot be listed counts as empty, so the search goes on to the logs.
  for (const DirEntry& entry : list_directory(profile_dir / "crash-reports").value_or(std::vector<DirEntry>{})) {
    const fs::path& p = entry.path;
    if (p.extension() != ".txt") continue;
    auto st = file_status(p);
    if (!st) continue;
    const auto at = time_point_cast<system_clock::duration>(system_clock::time_point(nanoseconds(st->mtime_ns)));
    // The cast drops the fraction: a file 300.9 s old still counts, one 301 s old does not.
    if (at <= now && duration_cast<seconds>(now - at) > seconds(300)) continue;
    if (!newest_time || at > *newest_time) {
      newest_time = at;
      newest = p;
    }
  }
  if (newest) return newest;
  auto readable = [](const fs::path& p) {
    std::error_code sec;
    auto st = fs::status(p, sec);
    return !sec && fs::exists(st);
  };
  if (fs::path latest = profile_dir / "logs" / "latest.log"; readable(latest)) return latest;
  if (readable(log_path)) return log_path;
  return std::nullopt;
}

// Signal 11 gives 139. With neither code nor signal, -1 keeps an unknown end from passing for 0,
// which end_of_game takes as a normal finish.
std::int32_t game_exit_code(const GameExit& exit) {
  if (exit.code) return *exit.code;
  if (exit.signal) return 128 + *exit.signal;
  return -1;
}

std::string crash_report_text(std::int32_t code, const fs::path& log_path, std::string_view tail) {
  return "Minecraft упал (код " + std::to_string(code) + ")\nЛог: " + path_utf8(log_path) +
         "\n\n--- последние строки ---\n" + std::string(tail);
}

}  // namespace ozo
