/*
 * Checks the helpers that turn a version document, a libraries folder and session data into launch
 * arguments and a classpath. Most tests loop over a case table and compare exact results, so the
 * order of returned lists matters as well as their content. The cases that need files write them
 * into a temporary folder first and then call the helper on that path. The classpath test combines
 * rules on version order, classifiers and path sorting that other tests here pin one at a time.
 */
#include "launch/plan_blocks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launch/launch_fixtures.h"
#include "platform/words.h"
#include "support/system_traits.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Two outcomes must stay distinct: nullopt when the document is damaged or has no usable arguments
// object, and an empty list when that object is there but holds no game key.
TEST(PlanBlocks, VersionGameArgsFollowTheDocumentRules) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<Args> expected;
  };
  // Strictness covers the whole document: a wrongly typed id, a second top-level value or a
  // repeated arguments or game key rejects it even if a good game list is present. In the
  // flattening case, 5, null and true are dropped, nested value objects are unwrapped down to "e",
  // and an entry with rules is skipped even when its rules list is empty.
  const std::vector<Case> cases = {
      {"jvm without game is an empty list", R"({"arguments":{"jvm":["-Xss1M"]}})", Args{}},
      {"null arguments is none", R"({"id":"x","arguments":null})", std::nullopt},
      {"absent arguments is none", R"({"id":"x"})", std::nullopt},
      {"repeated arguments", R"({"arguments":{"game":["a"]},"arguments":{}})", std::nullopt},
      {"repeated game", R"({"arguments":{"game":["a"],"game":["b"]}})", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"arguments\":{\"game\":[\"a\"]}}", std::nullopt},
      {"id not a string", R"({"id":5,"arguments":{"game":["a"]}})", std::nullopt},
      {"game not an array", R"({"arguments":{"game":"a"}})", std::nullopt},
      {"arguments not an object", R"({"arguments":["a"]})", std::nullopt},
      {"not an object", R"(["a"])", std::nullopt},
      {"two values", R"({"arguments":{"game":[]}} {})", std::nullopt},
      {"invalid UTF-8", "{\"arguments\":{\"game\":[\"\xFF\"]}}", std::nullopt},
      {"blanks around", " \r\n\t{\"arguments\":{\"game\":[\"a\"]}}\n ", Args{"a"}},
      {"unknown keys may repeat", R"({"x":1,"x":2,"arguments":{"game":["a"],"y":0,"y":1}})", Args{"a"}},
      {"nested values flatten in order",
       R"({"arguments":{"game":["a",["b"],{"value":["c","d"]},5,null,true,{"value":{"value":"e"}},
           {"rules":[],"value":"ruled"},{"other":"x"}]}})",
       Args{"a", "b", "c", "d", "e"}},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case reuses the same file name, so a result remembered by path from the previous case
    // would show as a mismatch.
    test::put_text(dir / "doc.json", c.text);
    EXPECT_EQ(read_version_game_args(dir / "doc.json"), c.expected);
  }
  // A file that does not exist gives the same nullopt as a document that cannot be used.
  EXPECT_EQ(read_version_game_args(dir / "missing.json"), std::nullopt);
}

// The two collectors differ only in how they treat rules: flattening drops an entry that has them,
// while collecting strings keeps its value. An entry with rules but no value adds nothing to
// either list.
TEST(PlanBlocks, RulesHideAValueOnlyFromTheGameFlattening) {
  auto v = json::parse(R"([{"rules":[{"action":"allow"}],"value":"-Xss2M"},{"rules":[],"value":["a","b"]},
                           {"value":"c"},{"rules":[]}])");
  // Stops the test here if parsing failed, since the next lines dereference the result.
  ASSERT_TRUE(v);
  EXPECT_EQ(flatten_argument_value(*v), (Args{"c"}));
  EXPECT_EQ(collect_value_strings(*v), (Args{"-Xss2M", "a", "b", "c"}));
}

// A string in assets wins. Any other type there, such as 17, falls through to assetIndex.id, which
// must itself be a string. The trailing comma makes the whole document invalid, so even its good
// assets value is not returned.
TEST(PlanBlocks, AssetIndexPrefersAssetsThenAssetIndexId) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {R"({"assets":"5","assetIndex":{"id":"9"}})", "5"},
      {R"({"assets":17,"assetIndex":{"id":"17"}})", "17"},
      {R"({"assetIndex":"17"})", std::nullopt},
      {R"({"assetIndex":{"id":17}})", std::nullopt},
      {R"(["5"])", std::nullopt},
      {R"({"assets":"5",})", std::nullopt},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::put_text(dir / "version.json", c.text);
    EXPECT_EQ(read_asset_index(dir / "version.json"), c.expected);
  }
}

TEST(PlanBlocks, ClassifierAndArtifactPathComeFromTheMavenLayout) {
  const fs::path libs = "/p/libraries";
  struct Case {
    fs::path jar;
    std::optional<std::string> classifier;
    std::optional<std::string> artifact;
  };
  const std::vector<Case> cases = {
      {libs / "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar", "natives-windows", "org/lwjgl/lwjgl"},
      {libs / "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar", std::nullopt, "org/lwjgl/lwjgl"},
      {libs / "a/foo/1.0/foo-1.0.1.jar", std::nullopt, "a/foo"},
      {libs / "a/foo/1.0/foo-1.0-.jar", std::nullopt, "a/foo"},
      {libs / "a/foo/1.0/foo-1.0-b.JAR", "b.JAR", "a/foo"},
      {libs / "foo/1.0/foo-1.0.jar", std::nullopt, "foo"},
      {libs / "1.0/foo-1.0-x.jar", "x", std::nullopt},
      {libs / "loose.jar", std::nullopt, std::nullopt},
      {"/elsewhere/a/b/1.0/b-1.0.jar", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jar.string());
    EXPECT_EQ(artifact_classifier(c.jar), c.classifier);
    EXPECT_EQ(library_artifact_path(c.jar, libs), c.artifact);
  }
}

TEST(PlanBlocks, LibraryClasspathKeepsOneJarPerKeyThenLooseJarsThenClient) {
  test::TempDir dir;
  const fs::path pack = dir.path();
  const fs::path lib = pack / "libraries";
  for (const char* rel : {
           "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
           "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar",
           "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
           "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux-arm64.jar",
           "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar",
           "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows-arm64.jar",
           "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-macos.jar",
           "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-.jar",
           "a/x/1.9/x-1.9.jar",
           "a/x/1.10/x-1.10.jar",
           "b/y/1.0/y-1.0.jar",
           "b/y/1.0-beta/y-1.0-beta.jar",
           "c/z/2.0/Z.JAR",
           "loose.jar",
           "dir/loose2.jar",
       })
    test::put_jar(lib / rel);
  // Neither file may reach the classpath: std::filesystem sees a name that is only ".jar" as
  // having no extension.
  test::put_text(lib / "c/z/2.0/.jar", "");
  test::put_text(lib / "c/z/2.0/notes.txt", "");
  test::put_jar(pack / "client.jar");

  // Within one folder the dash sorts before the dot, which puts the arm64 natives ahead of the
  // plain natives and both ahead of the main jar.
  const std::vector<fs::path> expected = {
      lib / "a/x/1.10/x-1.10.jar",  // numeric parts compare as numbers
      lib / "b/y/1.0-beta/y-1.0-beta.jar",
      lib / "c/z/2.0/Z.JAR",
      // This system's natives only.
      lib / ("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-" + std::string(kNativesPlatform) + "-arm64.jar"),
      lib / ("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-" + std::string(kNativesPlatform) + ".jar"),
      lib / "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar",
      lib / "dir/loose2.jar",
      lib / "loose.jar",
      pack / "client.jar",
  };
  EXPECT_EQ(collect_library_classpath(pack), expected);
  EXPECT_EQ(join_path_texts({lib / "a.jar", pack / "client.jar"}),
            (lib / "a.jar").string() + std::string(kClasspathSeparator) + (pack / "client.jar").string());
}

// A missing libraries folder is no error. The empty check has to run before client.jar is created.
TEST(PlanBlocks, ClasspathWithoutLibrariesIsClientJarOrNothing) {
  test::TempDir dir;
  EXPECT_TRUE(collect_library_classpath(dir.path()).empty());
  test::put_jar(dir / "client.jar");
  EXPECT_EQ(collect_library_classpath(dir.path()), std::vector<fs::path>{dir / "client.jar"});
}

TEST(PlanBlocks, WalkFollowsFolderLinksButNeverLoops) {
  if (!test::kSymbolicLinks) GTEST_SKIP() << "this system gives a test no symbolic links";
  test::TempDir dir;
  const fs::path lib = dir / "libraries";
  test::put_jar(lib / "a/b/1.0/b-1.0.jar");
  test::TempDir outside;
  test::put_jar(outside / "c/d/2.0/d-2.0.jar");
  fs::create_directory_symlink(lib, lib / "a/back");  // a loop
  // Files behind this link are expected under the link's path inside lib, not under their real
  // location.
  fs::create_directory_symlink(outside.path() / "c", lib / "c");

  std::vector<fs::path> found;
  walk_files_recursive(lib, found);
  // Directory iteration order is unspecified, so the result is sorted before the comparison.
  sort_paths(found);
  EXPECT_EQ(found, (std::vector<fs::path>{lib / "a/b/1.0/b-1.0.jar", lib / "c/d/2.0/d-2.0.jar"}));
}

// A version that runs out of parts first ranks lower, so "1.10" is below "1.10.1" and "1.0" is
// below "1.0-beta". Digit runs inside text count as numbers too (r10 above r9), and leading zeros
// do not matter. The last pair is too large for 64 bits, so converting to a built-in integer would
// not do.
TEST(PlanBlocks, VersionsCompareNumericPartsAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.9", "1.10", -1},     {"3.3.3", "3.3.1", 1}, {"2.1.10", "2.1.4", 1}, {"1.0", "1.0-beta", -1},
      {"1.02", "1.2", 0},      {"5.0.4", "6.0-alpha-3", -1}, {"a", "b", -1}, {"10", "9a", 1}, {"", "0", -1},
      {"1.10", "1.10.1", -1},  {"1.9.9", "1.10", -1},       {"2.0-rc9", "2.0-rc10", -1},
      {"1.0-beta", "1.0-alpha", 1}, {"r10", "r9", 1},       {"99999999999999999999", "100000000000000000000", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_version_folders(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign exactly, which sorting and picking a highest
    // version depend on.
    EXPECT_EQ(compare_version_folders(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

// Compared as whole strings, a/b-c would come before a/b/x.jar because the dash sorts below the
// slash. By component, "b" is a prefix of "b-c" and comes first.
TEST(PlanBlocks, PathsSortComponentByComponent) {
  std::vector<fs::path> paths = {"a/b-c/x.jar", "a/b/x.jar", "a/B/x.jar", "a/b/x.jar.old"};
  sort_paths(paths);
  EXPECT_EQ(paths, (std::vector<fs::path>{"a/B/x.jar", "a/b/x.jar", "a/b/x.jar.old", "a/b-c/x.jar"}));
}

// Eight flag and value pairs. The user name that looks like a placeholder must come through
// unchanged, so these values are not substituted again.
TEST(PlanBlocks, DefaultGameArgsAreSixteenFinalValues) {
  Session s = test::fixture_session();
  s.minecraft_username = "${auth_uuid}";
  EXPECT_EQ(default_game_args(s, "1.20.1", "/g", "/a", "5"),
            (Args{"--username", "${auth_uuid}", "--uuid", s.uuid, "--accessToken", s.token, "--version", "1.20.1",
                  "--gameDir", "/g", "--assetsDir", "/a", "--assetIndex", "5", "--userType", "msa"}));
}

TEST(PlanBlocks, GamePlaceholdersApplyInOrder) {
  const Session s = test::fixture_session();
  struct Case {
    std::string arg;
    fs::path game_dir;
    std::string expected;
  };
  // Replacement order shows in the game directory case: the inserted path contains
  // ${version_type}, which a later step still replaces with "release". Unknown placeholders stay
  // as written, while clientid and auth_xuid become empty text.
  const std::vector<Case> cases = {
      {"${auth_player_name}/${auth_player_name}", "/g", "Steve/Steve"},
      {"${auth_uuid}|${auth_access_token}|${version_name}", "/g", s.uuid + "|" + s.token + "|1.20.1"},
      {"${game_directory}", "/games/${version_type}", "/games/release"},
      {"${assets_root} ${assets_index_name} ${user_type}", "/g", "/a 5 msa"},
      {"[${clientid}][${auth_xuid}]${user_properties}", "/g", "[][]{}"},
      {"${resolution_width} ${unknown}", "/g", "${resolution_width} ${unknown}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(substitute_game_placeholders(c.arg, s, "1.20.1", c.game_dir, "/a", "5"), c.expected) << c.arg;
}

TEST(PlanBlocks, UserJvmArgsSplitAtUnicodeWhiteSpaceWithoutQuoting) {
  struct Case {
    std::string text;
    Args expected;
  };
  // Quotes have no grouping effect and stay in the pieces, so a quoted value with a space becomes
  // two arguments. In the fourth text, "\ff" is a form feed followed by the letter f. Blank input
  // gives no arguments rather than one empty one.
  const std::vector<Case> cases = {
      {" -Dfoo=1\t\t-Dbar=2\n", {"-Dfoo=1", "-Dbar=2"}},
      {"-Dname=\"a b\"", {"-Dname=\"a", "b\""}},
      {"  -Xss4M   -Dfoo=bar ", {"-Xss4M", "-Dfoo=bar"}},
      {"a\u00A0b\u3000c\u2028d\u0085e\ff", {"a", "b", "c", "d", "e", "f"}},
      {"-Dname=\u00E9t\u00E9 \u200Bx", {"-Dname=\u00E9t\u00E9", "\u200Bx"}},  // U+200B is no white space
      {"", {}},
      {" \t\n ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_user_jvm_args(c.text), c.expected) << c.text;
  // Ties the test to the default setting: adding or removing a default JVM argument means changing
  // this count.
  EXPECT_EQ(split_user_jvm_args(Config{}.jvm_args).size(), 6u);
}

}  // namespace
}  // namespace ozo
