#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "update/bsdiff_craft.h"
#include "update/bspatch.h"
#include "update/releases.h"

// The applier's peak memory, measured through /proc in a forked child.
namespace ozo {
namespace {

using test::craft;

// Peak resident memory of this process in bytes, after resetting the peak
// to the current size when `reset` is set; nothing when /proc does not tell.
std::optional<std::uint64_t> peak_rss(bool reset) {
  if (reset) {
    std::ofstream clear("/proc/self/clear_refs");
    if (!(clear << "5" << std::flush)) return std::nullopt;
  }
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return std::nullopt;
}

struct ChildApply {
  bool measured = false;
  std::uint64_t peak_growth = 0;  // bytes above what the child held when it began
  std::string outcome;            // "ok" or the error text
};

// Applies `patch` in a child process of its own, so that no other thread of
// the test program adds to the peak it measures.
ChildApply apply_in_child(std::string_view old, std::string_view patch) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Memory the test program freed earlier is still resident and would hide
    // what the patch takes: give it back, and keep large blocks out of the
    // heap, before the peak is reset.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::malloc_trim(0);
    std::string report = "-";
    if (auto base = peak_rss(true)) {
      auto h = read_bsdiff_header(patch, kMaxReleaseBytes);
      auto out = h ? apply_bsdiff(old, patch, *h) : Result<std::string>(std::unexpected(h.error()));
      auto peak = peak_rss(false);
      report = std::to_string(peak && *peak > *base ? *peak - *base : 0) + " " + (out ? "ok" : out.error().text());
    }
    for (std::size_t at = 0; at < report.size();) {
      ssize_t n = ::write(fds[1], report.data() + at, report.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildApply r;
  const auto blank = report.find(' ');
  if (blank == std::string::npos) return r;
  r.measured = true;
  r.peak_growth = std::stoull(report.substr(0, blank));
  r.outcome = report.substr(blank + 1);
  return r;
}

TEST(Bspatch, MemoryFollowsTheBytesThePatchDelivers) {
  // A 100-odd-byte patch whose one control entry claims the largest new file
  // allowed, with three bytes of difference data behind it.
  const auto claimed = static_cast<std::int64_t>(kMaxReleaseBytes);
  const std::string hostile = craft({{claimed, 0, 0}}, "abc", "", claimed);
  ASSERT_LT(hostile.size(), 200u);
  // Its honest twin: the same claim, with the bytes there (8 MiB of zeros
  // compress to a few dozen bytes), to show that the measure sees output.
  const std::int64_t real = std::int64_t{8} << 20;
  const std::string honest = craft({{real, 0, 0}}, std::string(static_cast<std::size_t>(real), '\0'), "", real);

  const ChildApply hostile_run = apply_in_child("old", hostile);
  if (!hostile_run.measured) GTEST_SKIP() << "peak memory not measurable here";
  EXPECT_NE(hostile_run.outcome.find("difference block"), std::string::npos) << hostile_run.outcome;
  EXPECT_LT(hostile_run.peak_growth, std::uint64_t{16} << 20)
      << "peak grew by " << (hostile_run.peak_growth >> 20) << " MiB";

  const ChildApply honest_run = apply_in_child("old", honest);
  ASSERT_TRUE(honest_run.measured);
  EXPECT_EQ(honest_run.outcome, "ok");
  EXPECT_GE(honest_run.peak_growth, static_cast<std::uint64_t>(real)) << "the measure misses real output";
}

}  // namespace
}  // namespace ozo
