/*
 * Checks how library jars are found for a Forge or NeoForge start. Two collectors read JSON
 * documents into a set of relative paths, one from declared downloads and one from processor
 * coordinates. build_bootstrap_module_path then works on a real libraries folder: a fixed table
 * picks jars first, and a version document beside that folder adds the rest. merge_path_list joins
 * such paths to an existing list without repeating an entry.
 */
#include "launch/forge_libraries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "launch/launch_fixtures.h"
#include "platform/words.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using Paths = std::set<std::string>;

// Classifiers of every system are collected, not just the running one's. Entries of the wrong JSON
// type are passed over one by one, so a bad entry does not cost the good ones beside it.
TEST(ForgeLibraries, DeclaredPathsIncludeArtifactsAndEveryClassifier) {
  test::TempDir dir;
  test::put_text(dir / "doc.json", R"({"libraries":[
      {"name":"a:b:1","downloads":{"artifact":{"path":"a/b/1/b-1.jar"}}},
      {"name":"l:n:2","downloads":{"classifiers":{
          "natives-linux":{"path":"l/n/2/n-2-natives-linux.jar"},
          "natives-windows":{"path":"l/n/2/n-2-natives-windows.jar"},
          "natives-osx":{"path":"l/n/2/n-2-natives-osx.jar"},
          "broken":{"path":7}, "odd":"x"}}},
      {"downloads":{"artifact":{"path":5}}},
      {"downloads":"nothing"},
      "not an object"]})");
  Paths out;
  collect_declared_library_paths(dir / "doc.json", out);
  EXPECT_EQ(out, (Paths{"a/b/1/b-1.jar", "l/n/2/n-2-natives-linux.jar", "l/n/2/n-2-natives-osx.jar",
                        "l/n/2/n-2-natives-windows.jar"}));

  // An object in place of the list, a wrong top level, a cut document and an empty file: each adds
  // nothing and raises no error.
  for (const char* unusable : {"{\"libraries\":{}}", "[1]", "{\"libraries\":[", ""}) {
    test::put_text(dir / "bad.json", unusable);
    Paths none;
    collect_declared_library_paths(dir / "bad.json", none);
    collect_declared_library_paths(dir / "missing.json", none);
    EXPECT_TRUE(none.empty()) << unusable;
  }
}

TEST(ForgeLibraries, ProcessorCoordinatesBecomeMavenPaths) {
  struct Case {
    const char* coordinate;
    // Empty when the coordinate has fewer than three parts before any '@'.
    std::optional<std::string> path;
  };
  // For "a.b:c:1.0:srg@zip" the '@' gives the extension zip, the group's dots become slashes, and
  // the file name is artifact, version and classifier: a/b/c/1.0/c-1.0-srg.zip. An empty
  // classifier leaves no dash, and a fifth part is dropped. In "a:b@c:d" the second colon belongs
  // to the extension, so only two parts remain.
  const std::vector<Case> cases = {
      {"a.b:c:1.0", "a/b/c/1.0/c-1.0.jar"},
      {"a.b:c:1.0:srg@zip", "a/b/c/1.0/c-1.0-srg.zip"},
      {"a.b:c:1.0:@txt", "a/b/c/1.0/c-1.0.txt"},
      {"a.b:c:1.0:x:y", "a/b/c/1.0/c-1.0-x.jar"},
      {"a:b", std::nullopt},
      {"a:b@c:d", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(processor_coordinate_path(c.coordinate), c.path) << c.coordinate;

  test::TempDir dir;
  test::put_text(dir / "profile.json", R"({"processors":[
      {"jar":"net.minecraftforge:installertools:1.3.0","classpath":["net.md-5:SpecialSource:1.11.0", 3, "x:y"]},
      {"classpath":"not a list"}, {"jar":7}, "skip"]})");
  Paths out;
  // Both the processor's own jar and its classpath count; the number 3 and the two-part "x:y" are
  // skipped.
  collect_processor_library_paths(dir / "profile.json", out);
  EXPECT_EQ(out, (Paths{"net/minecraftforge/installertools/1.3.0/installertools-1.3.0.jar",
                        "net/md-5/SpecialSource/1.11.0/SpecialSource-1.11.0.jar"}));
}

// No version document lies beside libraries here, so the result comes from the table alone, in the
// table's order.
TEST(ForgeLibraries, BootstrapModulePathTablePhase) {
  test::TempDir dir;
  const fs::path lib = dir / "libraries";
  test::put_jar(lib / "net/sf/jopt-simple/jopt-simple/5.0.4/jopt-simple-5.0.4.jar");
  test::put_jar(lib / "net/sf/jopt-simple/jopt-simple/6.0-alpha-3/jopt-simple-6.0-alpha-3.jar");
  test::put_jar(lib / "cpw/mods/securejarhandler/2.1.4/securejarhandler-2.1.4.jar");
  // Compared as text, "2.1.10" would sort before "2.1.4"; the numbers have to be compared part by
  // part.
  test::put_jar(lib / "cpw/mods/securejarhandler/2.1.10/securejarhandler-2.1.10.jar");  // 2.1.10 > 2.1.4
  test::put_jar(lib / "org/ow2/asm/asm/9.5/asm-9.5.jar");
  test::put_jar(lib / "org/ow2/asm/asm/9.7/asm-9.7-sources.jar");  // no exactly named jar: not a candidate
  // A higher version folder without asm-9.8.jar must not win over 9.5, which has its jar.
  test::put_jar(lib / "org/ow2/asm/asm/9.8/other.jar");
  test::put_jar(lib / "com/example/unlisted/1.0/unlisted-1.0.jar");

  EXPECT_EQ(build_bootstrap_module_path(lib),
            (std::vector<fs::path>{lib / "net/sf/jopt-simple/jopt-simple/6.0-alpha-3/jopt-simple-6.0-alpha-3.jar",
                                   lib / "cpw/mods/securejarhandler/2.1.10/securejarhandler-2.1.10.jar",
                                   lib / "org/ow2/asm/asm/9.5/asm-9.5.jar"}));

  // With 6.0 gone only 5.0.4 is left, and the entry is dropped rather than filled with it:
  // securejarhandler and asm remain.
  fs::remove_all(lib / "net/sf/jopt-simple/jopt-simple/6.0-alpha-3");
  auto only_old = build_bootstrap_module_path(lib);
  EXPECT_EQ(only_old.size(), 2u) << "jopt-simple 5.x is not taken by the table";
  EXPECT_TRUE(starts_with_six_dot("6.0"));
  // The dot is required and the match is at the start, so neither a bare "6" nor "16.0" passes.
  EXPECT_FALSE(starts_with_six_dot("6"));
  EXPECT_FALSE(starts_with_six_dot("16.0"));
}

// The document is looked up in the parent of the libraries folder, which is the pack folder here.
TEST(ForgeLibraries, BootstrapModulePathDocumentPhase) {
  test::TempDir dir;
  const fs::path pack = dir.path();
  const fs::path lib = pack / "libraries";
  test::put_jar(lib / "org/ow2/asm/asm/9.5/asm-9.5.jar");
  test::put_jar(lib / "net/sf/jopt-simple/jopt-simple/5.0.4/jopt-simple-5.0.4.jar");
  test::put_jar(lib / "com/example/extra/1.0/extra-1.0-natives.jar");
  test::put_jar(dir / "outside-1.0.jar");
  // An artifact that is an absolute path would name a jar outside libraries/.
  const std::string escaping = "g:" + (dir / "outside").generic_string() + ":1.0";
  // jopt-simple 5.0.4, which the table refuses, is accepted when the document names it. asm is
  // already listed and the second "extra" is a repeat, so both are left out, as are the names that
  // lead to no jar inside libraries.
  test::put_text(pack / "forge-version.json", R"({"libraries":[
      {"name":"net.sf.jopt-simple:jopt-simple:5.0.4"},
      {"name":"org.ow2.asm:asm:9.5"},
      {"name":"com.example:extra:1.0:natives"},
      {"name":"com.example:extra:1.0:natives"},
      {"name":"a.b:c:1.0:"},
      {"name":")" + escaping + R"("},
      {"name":"x:..:..:..", "downloads":{}},
      {"name":"short:name"}]})");
  test::put_text(pack / "neoforge-version.json", R"({"libraries":[{"name":"never:read:1"}]})");

  // The table's asm first, then the document's jars not yet listed, once each.
  EXPECT_EQ(build_bootstrap_module_path(lib),
            (std::vector<fs::path>{lib / "org/ow2/asm/asm/9.5/asm-9.5.jar",
                                   lib / "net/sf/jopt-simple/jopt-simple/5.0.4/jopt-simple-5.0.4.jar",
                                   lib / "com/example/extra/1.0/extra-1.0-natives.jar"}));

  // Without forge-version.json the NeoForge document is read, then version.json.
  fs::remove(pack / "forge-version.json");
  // The jar is created only now: a declared library has to exist on disk to be listed.
  test::put_jar(lib / "never/read/1/read-1.jar");
  EXPECT_EQ(build_bootstrap_module_path(lib).back(), lib / "never/read/1/read-1.jar");
  fs::remove(pack / "neoforge-version.json");
  test::put_text(pack / "version.json", R"({"libraries":[{"name":"net.sf.jopt-simple:jopt-simple:5.0.4"}]})");
  // The table's asm still comes first, so the document's jar is looked for at the back.
  EXPECT_EQ(build_bootstrap_module_path(lib).back(), lib / "net/sf/jopt-simple/jopt-simple/5.0.4/jopt-simple-5.0.4.jar");
}

TEST(ForgeLibraries, MergePathListAppendsOnlyNewKeys) {
  struct Case {
    std::string existing;
    std::vector<fs::path> paths;
    std::string expected;
  };
  // Entries are compared by normalized key but kept as first spelled. In the fourth case
  // "/l/a.jar" matches the existing "/l/A.jar", "/l/b.jar" is new, and "/L/B.jar" matches the one
  // just added. The existing text is never tidied: "a.jar:" gets another separator, giving
  // "a.jar::b.jar".
  const std::vector<Case> cases = {
      {"\\Libs\\A.jar", {"/libs/a.jar"}, "\\Libs\\A.jar"},
      {"", {"x", "y"}, "x:y"},
      {"a.jar:", {"b.jar"}, "a.jar::b.jar"},
      {"/l/A.jar", {"/l/a.jar", "/l/b.jar", "/L/B.jar"}, "/l/A.jar:/l/b.jar"},
      {"", {}, ""},
      {"keep::me", {}, "keep::me"},
  };
  // Written with ':', compared in this system's separator.
  const auto sep = [](std::string text) {
    std::replace(text.begin(), text.end(), ':', kClasspathSeparator[0]);
    return text;
  };
  for (const auto& c : cases) EXPECT_EQ(merge_path_list(sep(c.existing), c.paths), sep(c.expected)) << c.existing;
  // Backslashes become slashes and only ASCII letters are lowered, so "Ä" keeps its case.
  EXPECT_EQ(normalize_path_key("C:\\Libs\\Ä.JAR"), "c:/libs/Ä.jar");
}

}  // namespace
}  // namespace ozo
