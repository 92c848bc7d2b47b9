/*
 * Pins down how version texts are read, ordered and accepted. The first two tests run tables of
 * cases through parse_version and compare_versions, and the third tries texts on both sides of the
 * rules of is_valid_version_text. A failed EXPECT prints the text concerned and lets the remaining
 * cases run.
 */
#include "update/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ozo {
namespace {

// 18446744073709551615 is the largest 64-bit value and is kept; one more overflows and reads as 0,
// while the 3 after the dot still parses.
TEST(Version, ParsesLeadingDigitsOfEachPart) {
  struct Case {
    const char* text;
    std::vector<std::uint64_t> parts;
  } cases[] = {
      {"0.1.36", {0, 1, 36}},
      {"0.1.36-beta.2", {0, 1, 36, 2}},
      {"rc1.7", {0, 7}},
      {"", {0}},
      {"1.", {1, 0}},
      {"18446744073709551615", {18446744073709551615ull}},
      {"18446744073709551616.3", {0, 3}},
      {"99999999999999999999999x", {0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.parts) << c.text;
}

TEST(Version, ComparesPositionByPosition) {
  using O = std::strong_ordering;
  struct Case {
    const char* a;
    const char* b;
    O want;
  } cases[] = {
      {"0.1.36", "0.1.36", O::equal},     {"0.1.36.0", "0.1.36", O::equal},
      {"0.1.37", "0.1.36", O::greater},   {"0.1.35", "0.1.36", O::less},
      {"0.1.10", "0.1.9", O::greater},    {"1", "0.99.99", O::greater},
      {"0.1.36-beta.2", "0.1.36", O::greater}, {"0.1.36-beta", "0.1.36", O::equal},
      {"0.1.36.1", "0.1.36", O::greater}, {"", "0.0", O::equal},
      {"garbage", "0", O::equal},         {"0.2", "0.1.999", O::greater},
  };
  for (const auto& c : cases) EXPECT_TRUE(compare_versions(c.a, c.b) == c.want) << c.a << " vs " << c.b;
}

TEST(Version, AcceptsOnlyFolderSafeVersionTexts) {
  for (const char* ok : {"0.1.37", "0.1.36-beta.2", "1.0+build_7", "A-b.C"}) EXPECT_TRUE(is_valid_version_text(ok)) << ok;
  std::string too_long(65, '1');
  // In the NUL case the explicit length 4 keeps the NUL as the last byte, and the split literal
  // stops \07 from being read as one octal escape.
  for (std::string bad : {std::string(""), std::string(".."), std::string("0..1"), std::string("../x"),
                          std::string("0.1/37"), std::string("0.1\\37"), std::string("0.1 37"), std::string("0.1\n"),
                          std::string("0.1\0" "7", 4), std::string("вер"), too_long})
    EXPECT_FALSE(is_valid_version_text(bad)) << bad;
  EXPECT_TRUE(is_valid_version_text(std::string(64, '1')));
}

}  // namespace
}  // namespace ozo
