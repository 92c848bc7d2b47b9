/*
 * Checks the patch applier from three sides: patches made by the bsdiff helper must rebuild the
 * new bytes, hand-made ones must be followed or refused with the expected message, and randomly
 * damaged ones must end in a bounded result or an error. Most patches go through patch_bytes,
 * which reads the header first and applies the body only when the header is accepted; the
 * malformed headers go straight to read_bsdiff_header. Hand-made patches come from craft, which
 * fills in the block lengths itself, so that a case can spoil one field and leave the rest well
 * formed.
 */
#include "update/bspatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/release_fixtures.h"
#include "update/bsdiff_craft.h"
#include "update/releases.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

using test::craft;
using test::offset_bytes;
using test::set_offset;

// 64 MiB, or 67,108,864 bytes. The limit itself is allowed and one byte more is refused; the cases
// below cover both sides.
constexpr std::uint64_t kLimit = std::uint64_t{64} << 20;

// A header error is passed on unchanged, so callers see one kind of result whichever stage failed.
// Only the round-trip test gives a `hint`, the old file's size; the others leave it at 0.
Result<std::string> patch_bytes(std::string_view old, std::string_view patch, std::uint64_t hint = 0) {
  auto h = read_bsdiff_header(patch, kLimit);
  if (!h) return std::unexpected(h.error());
  return apply_bsdiff(old, patch, *h, hint);
}

TEST(Bspatch, AppliesPatchesMadeByBsdiff) {
  test::TempDir dir;
  std::string base = test::random_bytes(200'000, 1);
  std::string mostly_equal = base;
  // XOR with a nonzero value is sure to change a byte. Steps of 9973 over 200,000 bytes touch 21
  // of them, from 0 to 199,460.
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
  // Each byte is the wanted letter minus the old byte it will meet. The first entry adds old bytes
  // 1, 2, 3 to give "abc", copies "DE", then seeks from old position 3 back to 1. The second entry
  // meets old byte 2 there, hence 'x' - 2.
  std::string diff = {'a' - 1, 'b' - 2, 'c' - 3, 'x' - 2};
  std::string patch = craft({{3, 2, -2}, {1, 0, 0}}, diff, "DE", 6);
  auto out = patch_bytes(old, patch);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(*out, "abcDEx");
}

TEST(Bspatch, RejectsMalformedHeaders) {
  std::string good = craft({{3, 0, 0}}, "abc", "", 3);
  // Overwrites one 8-byte header field in a copy of the good patch: 8 is the control length, 16
  // the difference length, 24 the new size.
  auto with = [&](std::size_t at, std::string bytes) {
    std::string p = good;
    set_offset(p, at, bytes);
    return p;
  };
  // The header is 32 bytes, so 31 is one short. A difference length of INT64_MAX would overflow a
  // signed sum with the other lengths, so the bounds check has to cope with that as well as with a
  // plain excess.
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
  // Shows that the undamaged patch applies, so the failures below come from what each case
  // changes.
  ASSERT_TRUE(patch_bytes(old, good).has_value());

  std::string broken_bzip2 = good;
  // Past the 32-byte header, index 4 follows the "BZh" and level digit that open a bzip2 stream,
  // so the block signature is hit.
  broken_bzip2[32 + 4] ^= 0x7F;  // inside the control block's compressed data
  // The extra block comes last and the header holds no length for it, so the cut shows only during
  // decompression.
  std::string truncated = good.substr(0, good.size() - 6);
  // Each message names the block or rule that failed, so a case cannot pass through some other
  // error. Adding 8 bytes, or 5 and then copying 3, passes a new size of 7. A seek of INT64_MAX
  // from old position 1 overflows. The junk case has lengths that fit its 12 bytes, so it gets
  // past the header.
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

TEST(Bspatch, SurvivesRandomDamage) {
  test::TempDir dir;
  std::string old = test::random_bytes(20'000, 7);
  std::string neu = old.substr(0, 12'000) + test::random_bytes(3'000, 8) + old.substr(12'000);
  auto patch = test::make_bsdiff(dir.path(), old, neu);
  ASSERT_TRUE(patch.has_value());
  // A fixed seed makes the rounds repeatable.
  std::mt19937 rng(42);
  for (int round = 0; round < 300; ++round) {
    std::string p = *patch;
    int flips = 1 + static_cast<int>(rng() % 4);
    // The right side is evaluated first, so the first number drawn is the new byte and the second
    // its position.
    for (int i = 0; i < flips; ++i) p[rng() % p.size()] = static_cast<char>(rng());
    // Every third round also cuts the patch, to anything from empty to one byte short.
    if (round % 3 == 0) p.resize(rng() % p.size());
    auto out = patch_bytes(old, p);
    // Success is allowed, since a flip may write the byte already there; the output is then held
    // only to the size limit.
    if (out) {
      EXPECT_LE(out->size(), kLimit);
    } else {
      EXPECT_FALSE(out.error().text().empty());
    }
  }
}

}  // namespace
}  // namespace ozo
