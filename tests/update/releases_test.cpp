/*
 * Parses literal JSON feeds with parse_releases and checks both outcomes: the values that come
 * back from a good document, and the error text from a broken one. The first test compares whole
 * entries, so a value read into the wrong field shows up; the second runs a table of documents
 * that each break one rule. The tests share no state and touch neither network nor disk.
 */
#include "update/releases.h"

#include <gtest/gtest.h>

#include <string>

namespace ozo {
namespace {

TEST(ReleaseFeed, ReadsEveryField) {
  // "extra" and "note" match no field of the parsed types: unknown keys are skipped, not refused.
  auto feed = parse_releases(R"({
    "latest": " 0.1.37 ", "extra": [1, 2],
    "versions": [{
      "version": "0.1.37", "url": "/files/core.exe", "sha256": "AB", "size": 1234, "sig": "cd",
      "deltas": [{"from": "0.1.36", "url": "d.bin", "sha256": "ef", "size": 99, "note": null},
                 {"from": "0.1.35", "url": "https://cdn.example/d2"}]
    }, {"version": "0.1.36", "url": "u", "sha256": "s", "sig": "g"}]
  })");
  ASSERT_TRUE(feed.has_value()) << feed.error().text();
  // The blanks survive parsing; trimming is left to the code that uses the value.
  EXPECT_EQ(feed->latest, " 0.1.37 ");
  ASSERT_EQ(feed->versions.size(), 2u);
  const ReleaseEntry& e = feed->versions[0];
  // The delta from 0.1.35 lists no size, so it comes out as 0, while the one from 0.1.36 keeps its
  // 99.
  EXPECT_EQ(e, (ReleaseEntry{"0.1.37", "/files/core.exe", "AB", 1234, "cd",
                             {{"0.1.36", "d.bin", "ef", 99}, {"0.1.35", "https://cdn.example/d2", "", 0}}}));
  EXPECT_EQ(feed->versions[1], (ReleaseEntry{"0.1.36", "u", "s", 0, "g", {}}));

  auto bare = parse_releases(R"({"latest": "0.1.36"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->versions.empty());
}

TEST(ReleaseFeed, RejectsBrokenDocuments) {
  struct Case {
    const char* name;
    const char* json;
    const char* mentions;
  } cases[] = {
      {"no latest", R"({"versions": []})", "latest"},
      {"entry without sig", R"({"latest": "1", "versions": [{"version": "1", "url": "u", "sha256": "s"}]})", "sig"},
      {"delta without from", R"({"latest": "1", "versions": [{"version": "1", "url": "u", "sha256": "s", "sig": "x",
          "deltas": [{"url": "d"}]}]})", "from"},
      {"repeated key", R"({"latest": "1", "latest": "2"})", ""},
      {"repeated key in an entry", R"({"latest": "1", "versions": [{"version": "1", "version": "1", "url": "u",
          "sha256": "s", "sig": "x"}]})", ""},
      {"trailing data", R"({"latest": "1"} x)", ""},
      {"negative size", R"({"latest": "1", "versions": [{"version": "1", "url": "u", "sha256": "s", "sig": "x",
          "size": -1}]})", "size"},
      {"not an object", R"(["latest"])", "struct Releases"},
      {"entry not an object", R"({"latest": "1", "versions": ["1"]})", "struct ReleaseEntry"},
      {"delta not an object", R"({"latest": "1", "versions": [{"version": "1", "url": "u", "sha256": "s",
          "sig": "x", "deltas": [7]}]})", "struct DeltaEntry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto feed = parse_releases(c.json);
    // Must stop the test here, because error() is read on the next line.
    ASSERT_FALSE(feed.has_value());
    EXPECT_NE(feed.error().text().find(c.mentions), std::string::npos) << feed.error().text();
  }
}

}  // namespace
}  // namespace ozo
