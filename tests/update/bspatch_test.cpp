#include "update/bspatch.h"

#include <bzlib.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/release_fixtures.h"
#include "update/releases.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

constexpr std::uint64_t kLimit = std::uint64_t{64} << 20;

Result<std::string> patch_bytes(std::string_view old, std::string_view patch, std::uint64_t hint = 0) {
  auto h = read_bsdiff_header(patch, kLimit);
  if (!h) return std::unexpected(h.error());
  return apply_bsdiff(old, patch, *h, hint);
}

std::string bz2(std::string_view raw) {
  unsigned int cap = static_cast<unsigned int>(raw.size() + raw.size() / 100 + 700);
  std::string out(cap, '\0');
  std::string in(raw);
  if (BZ2_bzBuffToBuffCompress(out.data(), &cap, in.data(), static_cast<unsigned>(in.size()), 9, 0, 0) != BZ_OK)
    std::abort();
  out.resize(cap);
  return out;
}

std::string offset_bytes(std::int64_t v, bool negative_zero = false) {
  std::uint64_t m = v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
  if (v < 0 || negative_zero) m |= std::uint64_t{1} << 63;
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((m >> (8 * i)) & 0xFF);
  return out;
}

struct Ctrl {
  std::int64_t add, copy, seek;
};

// A patch assembled by hand, to reach states bsdiff never writes.
std::string craft(const std::vector<Ctrl>& ctrl, std::string_view diff, std::string_view extra, std::int64_t new_size) {
  std::string raw_ctrl;
  for (const auto& c : ctrl) raw_ctrl += offset_bytes(c.add) + offset_bytes(c.copy) + offset_bytes(c.seek);
  std::string c = bz2(raw_ctrl), d = bz2(diff), e = bz2(extra);
  return "BSDIFF40" + offset_bytes(static_cast<std::int64_t>(c.size())) + offset_bytes(static_cast<std::int64_t>(d.size())) +
         offset_bytes(new_size) + c + d + e;
}

void set_offset(std::string& patch, std::size_t at, std::string_view bytes) { patch.replace(at, 8, bytes); }

TEST(Bspatch, AppliesPatchesMadeByBsdiff) {
  if (!test::have_tool("bsdiff")) GTEST_SKIP() << "bsdiff is not installed";
  test::TempDir dir;
  std::string base = test::random_bytes(200'000, 1);
  std::string mostly_equal = base;
  for (std::size_t i = 0; i < mostly_equal.size(); i += 9973) mostly_equal[i] ^= 0x5A;
  mostly_equal.insert(50'000, "inserted text that shifts the rest of the file");
  struct Case {
    const char* name;
    std::string old_bytes, new_bytes;
  } cases[] = {
      {"random", test::random_bytes(100'000, 2), test::random_bytes(120'000, 3)},
      {"mostly equal", base, mostly_equal},
      {"grown", base, base + test::random_bytes(70'000, 4)},
      {"shrunk", base, base.substr(0, 60'000) + base.substr(150'000, 10'000)},
      {"from one byte", "x", test::random_bytes(5'000, 5)},
      {"to one byte", base, "y"},
      {"identical", base, base},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto patch = test::make_bsdiff(dir.path(), c.old_bytes, c.new_bytes);
    ASSERT_TRUE(patch.has_value());
    auto out = patch_bytes(c.old_bytes, *patch, c.old_bytes.size());
    ASSERT_TRUE(out.has_value()) << out.error().text();
    EXPECT_TRUE(*out == c.new_bytes);
  }
}

TEST(Bspatch, AddsOldBytesAndCopiesExtraAsControlSays) {
  // new = (diff + old[0..3]) then extra, then a seek back over the old file.
  std::string old = "\x01\x02\x03\x04";
  std::string diff = {'a' - 1, 'b' - 2, 'c' - 3, 'x' - 2};
  std::string patch = craft({{3, 2, -2}, {1, 0, 0}}, diff, "DE", 6);
  auto out = patch_bytes(old, patch);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(*out, "abcDEx");
}

TEST(Bspatch, RejectsMalformedHeaders) {
  std::string good = craft({{3, 0, 0}}, "abc", "", 3);
  auto with = [&](std::size_t at, std::string bytes) {
    std::string p = good;
    set_offset(p, at, bytes);
    return p;
  };
  struct Case {
    const char* name;
    std::string patch;
    const char* message;
  } cases[] = {
      {"empty", "", "shorter"},
      {"short header", good.substr(0, 31), "shorter"},
      {"bad magic", "BSDIFF41" + good.substr(8), "magic"},
      {"negative control length", with(8, offset_bytes(-1)), "negative"},
      {"negative difference length", with(16, offset_bytes(-5)), "negative"},
      {"negative new size", with(24, offset_bytes(-3)), "negative"},
      {"control block past the end", with(8, offset_bytes(1'000'000)), "exceed"},
      {"blocks past the end together", with(16, offset_bytes(INT64_MAX)), "exceed"},
      {"absurd new size", with(24, offset_bytes(INT64_MAX)), "limit"},
      {"new size just over the limit", with(24, offset_bytes(static_cast<std::int64_t>(kLimit) + 1)), "limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = read_bsdiff_header(c.patch, kLimit);
    ASSERT_FALSE(h.has_value());
    EXPECT_NE(h.error().text().find(c.message), std::string::npos) << h.error().text();
  }
  // Negative zero is zero, not an error.
  EXPECT_TRUE(read_bsdiff_header(with(24, offset_bytes(0, true)), kLimit).has_value());
}

TEST(Bspatch, RejectsCorruptBodies) {
  std::string old = "0123456789";
  std::string diff(5, '\0');
  std::string good = craft({{5, 2, 0}}, diff, "XY", 7);
  ASSERT_TRUE(patch_bytes(old, good).has_value());

  std::string broken_bzip2 = good;
  broken_bzip2[32 + 4] ^= 0x7F;  // inside the control block's compressed data
  std::string truncated = good.substr(0, good.size() - 6);
  struct Case {
    const char* name;
    std::string patch;
    const char* message;
  } cases[] = {
      {"add runs past the new size", craft({{8, 0, 0}}, std::string(8, '\0'), "", 7), "runs past the end"},
      {"copy runs past the new size", craft({{5, 3, 0}}, diff, "XYZ", 7), "runs past the end"},
      {"negative add length", craft({{-1, 0, 0}}, "", "", 7), "negative length in control entry"},
      {"negative copy length", craft({{0, -4, 0}}, "", "", 7), "negative length in control entry"},
      {"control stream ends early", craft({{3, 0, 0}}, "abc", "", 7), "control block: bzip2 stream ended early"},
      {"difference stream ends early", craft({{5, 2, 0}}, "ab", "XY", 7), "difference block: bzip2 stream ended early"},
      {"extra stream ends early", craft({{5, 2, 0}}, diff, "X", 7), "extra block: bzip2 stream ended early"},
      {"seek overflows", craft({{1, 0, INT64_MAX}, {1, 0, 0}}, "ab", "", 2), "seeks out of range"},
      {"broken bzip2", broken_bzip2, "control block: corrupt bzip2 data"},
      {"truncated extra block", truncated, "extra block: truncated bzip2 data"},
      {"not bzip2 at all", "BSDIFF40" + offset_bytes(4) + offset_bytes(4) + offset_bytes(7) + "junkjunkjunk",
       "control block: corrupt bzip2 data"},
      // A lying header must not make the applier allocate what it claims.
      {"difference block longer than used", craft({{5, 2, 0}}, std::string(6, '\0'), "XY", 7),
       "difference block: more data than the control block uses"},
      {"huge new size with no data", craft({}, "", "", static_cast<std::int64_t>(kLimit)),
       "control block: bzip2 stream ended early"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = patch_bytes(old, c.patch);
    ASSERT_FALSE(out.has_value());
    EXPECT_NE(out.error().text().find(c.message), std::string::npos) << out.error().text();
  }
}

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

TEST(Bspatch, SurvivesRandomDamage) {
  if (!test::have_tool("bsdiff")) GTEST_SKIP() << "bsdiff is not installed";
  test::TempDir dir;
  std::string old = test::random_bytes(20'000, 7);
  std::string neu = old.substr(0, 12'000) + test::random_bytes(3'000, 8) + old.substr(12'000);
  auto patch = test::make_bsdiff(dir.path(), old, neu);
  ASSERT_TRUE(patch.has_value());
  std::mt19937 rng(42);
  for (int round = 0; round < 300; ++round) {
    std::string p = *patch;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i) p[rng() % p.size()] = static_cast<char>(rng());
    if (round % 3 == 0) p.resize(rng() % p.size());
    auto out = patch_bytes(old, p);
    if (out) {
      EXPECT_LE(out->size(), kLimit);
    } else {
      EXPECT_FALSE(out.error().text().empty());
    }
  }
}

}  // namespace
}  // namespace ozo
