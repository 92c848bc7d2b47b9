/*
 * Checks what is picked up after the game crashes: the last lines of its log, and which file to
 * open for the details. The tail cases write one log again and again and compare the text read
 * back from its end. The file choice is tested as a growing directory, where each step adds a file
 * to those already there, so the order of the steps matters.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/crash_report.h"
#include "launch/run_support.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::numbered_lines;

TEST(CrashTail, TheLastFortyLinesReadFromTheEnd) {
  test::TempDir dir;
  const fs::path log = dir / "minecraft.log";
  struct Case {
    const char* what;
    std::string content;
    std::optional<std::string> tail;
    // Limits how far back the read goes. With 40 bytes the window opens on five x of the first
    // line, and that partial line is dropped. With 21 of 22 bytes it opens on the second byte of a
    // two-byte character; only that byte goes, as there is no other line to keep.
    std::size_t max_bytes = 4 * 1024 * 1024;
  } cases[] = {
      {"41 lines", numbered_lines(1, 41), numbered_lines(2, 40) + "line 41"},
      {"CRLF", numbered_lines(1, 41, "\r\n"), numbered_lines(2, 40) + "line 41"},
      {"no final line break", numbered_lines(1, 40) + "last", numbered_lines(2, 40) + "last"},
      {"short", "a\r\nb", "a\nb"},
      {"empty", "", std::nullopt},
      {"one line break", "\n", std::nullopt},
      {"blank lines count", "\n\n\n", "\n\n"},
      {"invalid UTF-8", "ok\n\xff\xfe\n", std::nullopt},
      {"many chunks", numbered_lines(1, 200'000), numbered_lines(199'961, 199'999) + "line 200000"},
      {"window shorter than the lines", std::string(100, 'x') + "\n" + std::string(30, 'y') + "\nzz\n",
       std::string(30, 'y') + "\nzz", 40},
      {"one long line cut inside a character", "\xd0\xb6" + std::string(20, 'x'), std::string(20, 'x'), 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_text(log, c.content);
    EXPECT_EQ(read_log_tail(log, kCrashTailLines, c.max_bytes), c.tail);
  }
  EXPECT_EQ(read_log_tail(dir / "missing.log"), std::nullopt);

  // Lines long enough that the tail spans several reads.
  std::string content, expected;
  // Each line is a little over 3000 bytes, so the 40 expected ones take about 120 KB.
  for (int i = 1; i <= 50; ++i) {
    std::string line = "L" + std::to_string(i) + std::string(3000, 'a');
    content += line + "\r\n";
    if (i > 10) expected += (i > 11 ? "\n" : "") + line;
  }
  test::write_text(log, content);
  EXPECT_EQ(read_log_tail(log), expected);
}

TEST(CrashTail, TheFileToOpenIsARecentReportThenTheLogs) {
  test::TempDir dir;
  const fs::path profile = dir / "profile";
  const fs::path log = profile / "minecraft.log";
  // A fixed clock makes the ages exact, which the 300 s boundary below depends on.
  const WallTime now = WallTime(std::chrono::seconds(1'700'000'000));
  auto put = [&](const fs::path& p, std::chrono::seconds age) {
    test::write_text(p, "x");
    // The time is set after the write, because writing would stamp the file with the real time.
    fs::last_write_time(p, std::chrono::file_clock::from_sys(now - age));
  };
  EXPECT_EQ(crash_file_to_open(profile, log, now), std::nullopt);
  put(log, 0s);
  EXPECT_EQ(crash_file_to_open(profile, log, now), log);
  put(profile / "logs" / "latest.log", 0s);
  EXPECT_EQ(crash_file_to_open(profile, log, now), profile / "logs" / "latest.log");
  put(profile / "crash-reports" / "old.txt", 600s);
  // Neither report is chosen: the first is too old, and the second is fresh but its extension is
  // in capitals.
  put(profile / "crash-reports" / "edge.TXT", 1s);
  EXPECT_EQ(crash_file_to_open(profile, log, now), profile / "logs" / "latest.log");
  // An age of exactly 300 s still counts as recent, and a report then goes before both logs.
  put(profile / "crash-reports" / "five-minutes.txt", 300s);
  EXPECT_EQ(crash_file_to_open(profile, log, now), profile / "crash-reports" / "five-minutes.txt");
  put(profile / "crash-reports" / "recent.txt", 10s);
  EXPECT_EQ(crash_file_to_open(profile, log, now), profile / "crash-reports" / "recent.txt");
  // A negative age puts the file a minute after now; it is still accepted and wins as the newest.
  put(profile / "crash-reports" / "future.txt", -60s);
  EXPECT_EQ(crash_file_to_open(profile, log, now), profile / "crash-reports" / "future.txt");
}

}  // namespace
}  // namespace ozo
