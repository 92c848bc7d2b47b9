// Golden argument lists of the three launch plans over the fixture packs of
// tests/fixtures/versions, and the plans' edge cases.
#include "launch/launch_plans.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "launch/launch_fixtures.h"
#include "launch/stderr_capture.h"
#include "platform/words.h"
#include "startup/data_dir.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The export as one argument, the form the plans add themselves. The Forge documents carry the
// same export as two arguments, "--add-exports" and its value, and then this one is not expected
// as well.
const std::string kExport = "--add-exports=java.base/sun.security.util=cpw.mods.securejarhandler";
// The natives a plan picks: this system's.
const std::string kLwjglNatives = "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-" + std::string(kNativesPlatform) + ".jar";
// Used with kLwjglNatives in the vanilla, Fabric and Quilt lists, where one system's natives are
// expected. The Forge and NeoForge lists spell out the natives of three systems instead.
const std::string kPlatformNatives =
    "org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-" + std::string(kNativesPlatform) + ".jar";

// Joins the parts in the order given, so an expected command line can be written section by
// section. An empty part adds nothing, while an empty string inside a part stays an argument of
// its own.
Args cat(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Java's form is -javaagent:<jar>=<options>, with the authentication URL as the option text. The
// URL has to equal the one in the fixture context, because the golden lists compare the whole
// string.
std::string agent_arg() {
  return "-javaagent:" + (data_dir() / "authlib-injector.jar").string() + "=http://127.0.0.1:8765/yggdrasil";
}

// One instance on disk plus the context to launch it. The order of the fields matters: pack and
// game are initialised from dir, and assets and lib from pack, so moving one above its source
// would read a path that is not constructed yet.
struct Pack {
  test::TempDir dir;
  fs::path pack = dir / "instances/test-instance/pack";
  fs::path game = dir / "instances/test-instance/profile";
  fs::path assets = pack / "assets";
  fs::path lib = pack / "libraries";
  LaunchContext ctx;

  // An empty family leaves the pack folder without documents or jars, and the test then puts in
  // just what it needs. Creating the folders afterwards does no harm if the fixture already made
  // them, as create_directories accepts existing ones.
  Pack(std::string_view family, std::string_view loader_type) : ctx(test::fixture_context(loader_type)) {
    if (!family.empty()) test::build_pack_fixture(family, pack);
    fs::create_directories(pack);
    fs::create_directories(game);
  }

  // A jar below libraries/ as the plan names it: in this system's separators.
  std::string l(std::string_view rel) const { return (lib / fs::path(rel).make_preferred()).string(); }

  // Builds a class path from paths below libraries/, in the order given, with no separator in
  // front of the first. With client set, client.jar goes last: on a system that separates with
  // ":", two jars a and b give lib/a:lib/b:pack/client.jar.
  std::string cp(std::initializer_list<std::string_view> rels, bool client = false) const {
    std::string out;
    const std::string sep(kClasspathSeparator);
    for (auto rel : rels) out += (out.empty() ? "" : sep) + l(rel);
    if (client) out += sep + (pack / "client.jar").string();
    return out;
  }

  // A path list a loader's document spells itself ("${library_directory}/a/b.jar").
  std::string doc_cp(std::initializer_list<std::string_view> rels) const {
    std::string out;
    // The "/" is literal here, unlike in l(): the document's text keeps its own slashes and only
    // ${library_directory} is replaced by a native path. Using l() would give a different string
    // on a system with another separator.
    for (auto rel : rels) out += (out.empty() ? "" : std::string(kClasspathSeparator)) + lib.string() + "/" + std::string(rel);
    return out;
  }

  // The game arguments of the fixture version.json.
  Args version_game_args(std::string_view mc, std::string_view index) const {
    // The values come from the same session the plan receives, so a changed fixture user needs no
    // edit here. The empty values after --clientId and --xuid are real arguments; dropping them
    // would make the next flag look like the value.
    const Session& s = ctx.session;
    return {"--username", s.minecraft_username, "--version", std::string(mc), "--gameDir", game.string(),
            "--assetsDir", assets.string(), "--assetIndex", std::string(index), "--uuid", s.uuid,
            "--accessToken", s.token, "--clientId", "", "--xuid", "", "--userType", "msa", "--versionType", "release"};
  }

  // Reads a pack document, lets the callback alter it in place and writes it back. The method can
  // be const because it changes the file on disk and none of the fields. The document must exist
  // and be valid JSON, since parse throws otherwise.
  void edit_json(std::string_view name, const std::function<void(nlohmann::json&)>& change) const {
    std::ifstream in(pack / name);
    auto doc = nlohmann::json::parse(in);
    change(doc);
    test::put_text(pack / name, doc.dump(2));
  }
};

// The heap arguments that the unchanged fixture context leads to. They open every golden list,
// ahead of the agent and the player's own arguments.
const Args kPrefix = {"-Xms2G", "-Xmx3G"};

// The JVM arguments of the Forge and NeoForge loader documents after substitution; the two differ
// in the ignore list and the module path. Positions matter: "-p" is at index 3 and its value at
// index 4, and NeoForgeWithTheBootstrapModulePath erases exactly those two.
Args forge_module_path_args(const Pack& p, const std::string& ignore_list, const std::string& module_path) {
  return {"-Djava.net.preferIPv6Addresses=system",
          "-DignoreList=" + ignore_list,
          "-DlibraryDirectory=" + p.lib.string(),
          "-p",
          module_path,
          "--add-modules",
          "ALL-MODULE-PATH",
          "--add-opens",
          "java.base/java.util.jar=cpw.mods.securejarhandler",
          "--add-opens",
          "java.base/java.lang.invoke=cpw.mods.securejarhandler",
          "--add-exports",
          "java.base/sun.security.util=cpw.mods.securejarhandler",
          "--add-exports",
          "jdk.naming.dns/com.sun.jndi.dns=java.naming"};
}

// ---------------------------------------------------------------------------
// Golden lists

TEST(LaunchPlanGolden, Vanilla) {
  Pack p("vanilla", "");
  // Blanks at both ends and a tab in the middle: the plan must split this into two arguments, with
  // no empty ones from the outer blanks.
  p.ctx.config.jvm_args = " -XX:+UseG1GC\t-Dozo.fixture.exit=0 ";
  auto cmd = vanilla_launch_command(p.pack, p.game, p.assets, p.ctx);
  ASSERT_TRUE(cmd) << cmd.error().text();
  EXPECT_EQ(cmd->program, test::test_java());
  EXPECT_EQ(cmd->working_dir, p.game);
  // Jars stand in path order, with client.jar behind them. The natives jar precedes the plain
  // lwjgl jar because "-" sorts before "." where lwjgl-3.3.1-natives and lwjgl-3.3.1.jar first
  // differ.
  const std::string cp = p.cp({"com/google/code/gson/gson/2.10/gson-2.10.jar",
                               "com/mojang/logging/1.1.1/logging-1.1.1.jar",
                               "org/apache/logging/log4j/log4j-api/2.19.0/log4j-api-2.19.0.jar",
                               kLwjglNatives,
                               "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
                               kPlatformNatives},
                              true);
  // Fixes the order of the sections: heap, agent, player arguments, class path, main class, game
  // arguments. Java treats what follows the main class as program arguments, so a JVM option
  // placed later would reach the game instead.
  EXPECT_EQ(cmd->args, cat({kPrefix,
                            {agent_arg(), "-XX:+UseG1GC", "-Dozo.fixture.exit=0", "-cp", cp,
                             "net.minecraft.client.main.Main"},
                            p.version_game_args("1.20.1", "5")}));
}

TEST(LaunchPlanGolden, Fabric) {
  Pack p("fabric", "fabric");
  // Captures stderr around the plan, so the check below can demand that a well-formed pack
  // produces no messages.
  test::StderrCapture err;
  auto cmd = fabric_launch_command(p.pack, p.game, p.assets, p.ctx, "fabric");
  EXPECT_EQ(err.text(), "");
  ASSERT_TRUE(cmd) << cmd.error().text();
  const std::string cp = p.cp({"com/google/code/gson/gson/2.10/gson-2.10.jar",
                               "com/mojang/logging/1.1.1/logging-1.1.1.jar",
                               "net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar",
                               "net/fabricmc/intermediary/1.20.1/intermediary-1.20.1.jar",
                               "net/fabricmc/sponge-mixin/0.15.4+mixin.0.8.7/sponge-mixin-0.15.4+mixin.0.8.7.jar",
                               "org/apache/logging/log4j/log4j-api/2.19.0/log4j-api-2.19.0.jar",
                               kLwjglNatives,
                               "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
                               kPlatformNatives,
                               "org/ow2/asm/asm/9.7.1/asm-9.7.1.jar"},
                              true);
  // The FabricMcEmu value has a blank at each end and must stay one argument; the splitting
  // applied to the player's jvm_args would break it. The export follows the loader document's own
  // JVM arguments, and the main class is Knot, not Minecraft's.
  EXPECT_EQ(cmd->args, cat({kPrefix,
                            {agent_arg(), "-DFabricMcEmu= net.minecraft.client.main.Main ", kExport, "-cp", cp,
                             "net.fabricmc.loader.impl.launch.knot.KnotClient"},
                            p.version_game_args("1.20.1", "5")}));
}

TEST(LaunchPlanGolden, Quilt) {
  Pack p("quilt", "quilt");
  // A marker that no fixture document contains. The first command must ignore it in favour of the
  // loader document's main class, and the second must show it, which tells the two sources apart.
  p.ctx.manifest.main_class = "manifest.Main";
  auto cmd = fabric_launch_command(p.pack, p.game, p.assets, p.ctx, "quilt");
  ASSERT_TRUE(cmd) << cmd.error().text();
  const std::string cp = p.cp({"com/google/code/gson/gson/2.10/gson-2.10.jar",
                               "com/mojang/logging/1.1.1/logging-1.1.1.jar",
                               "net/fabricmc/intermediary/1.20.1/intermediary-1.20.1.jar",
                               "org/apache/logging/log4j/log4j-api/2.19.0/log4j-api-2.19.0.jar",
                               kLwjglNatives,
                               "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
                               kPlatformNatives,
                               "org/ow2/asm/asm/9.6/asm-9.6.jar",
                               "org/quiltmc/quilt-json5/1.0.4+final/quilt-json5-1.0.4+final.jar",
                               "org/quiltmc/quilt-loader/0.26.4/quilt-loader-0.26.4.jar"},
                              true);
  // The loader document has no jvm list: only the export; its game
  // arguments follow those of version.json.
  EXPECT_EQ(cmd->args, cat({kPrefix,
                            {agent_arg(), kExport, "-cp", cp, "org.quiltmc.loader.impl.launch.knot.KnotClient"},
                            p.version_game_args("1.20.1", "5"),
                            {"--quilt.profile", "1.20.1"}}));

  // "Quilt" is not "quilt": the Fabric document is read, which this pack
  // lacks, so the manifest's main class starts.
  auto other = fabric_launch_command(p.pack, p.game, p.assets, p.ctx, "Quilt");
  ASSERT_TRUE(other);
  // The same class path is expected as for "quilt", so the loader type changes which document is
  // read but not which jars are found. With no loader document the --quilt.profile arguments are
  // gone, while the export stays.
  EXPECT_EQ(other->args, cat({kPrefix, {agent_arg(), kExport, "-cp", cp, "manifest.Main"},
                              p.version_game_args("1.20.1", "5")}));
}

TEST(LaunchPlanGolden, Forge) {
  Pack p("forge", "forge");
  p.ctx.config.jvm_args = "-javaagent:/user/own.jar";  // the player's own: kept, unfiltered, first
  test::StderrCapture err;
  // Has to run after jvm_args is set and while stderr is captured: the player's -javaagent must
  // get through without a message.
  auto cmd = forge_launch_command(p.pack, p.game, p.assets, p.ctx);
  EXPECT_EQ(err.text(), "");
  ASSERT_TRUE(cmd) << cmd.error().text();

  // Left off: the module-path artifacts, installer-only jars (installertools,
  // SpecialSource, jopt-simple, jarsplitter, binarypatcher, commons-io) and
  // net/minecraft/. No natives test here. The loose jar comes last.
  const std::string cp = p.cp({"com/google/code/gson/gson/2.10/gson-2.10.jar",
                               "com/mojang/logging/1.1.1/logging-1.1.1.jar",
                               "cpw/mods/modlauncher/10.0.9/modlauncher-10.0.9.jar",
                               "net/minecraftforge/accesstransformers/8.0.4/accesstransformers-8.0.4.jar",
                               "net/minecraftforge/eventbus/6.0.5/eventbus-6.0.5.jar",
                               "net/minecraftforge/fmlearlydisplay/1.20.1-47.3.0/fmlearlydisplay-1.20.1-47.3.0.jar",
                               "net/minecraftforge/fmlloader/1.20.1-47.3.0/fmlloader-1.20.1-47.3.0.jar",
                               "net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-client.jar",
                               "net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-universal.jar",
                               "net/minecraftforge/forgespi/7.0.1/forgespi-7.0.1.jar",
                               "net/minecraftforge/mergetool/1.1.5/mergetool-1.1.5-api.jar",
                               "org/antlr/antlr4-runtime/4.9.1/antlr4-runtime-4.9.1.jar",
                               "org/apache/logging/log4j/log4j-api/2.19.0/log4j-api-2.19.0.jar",
                               "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar",
                               "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-macos.jar",
                               "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar",
                               "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
                               "org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-linux.jar",
                               "org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-osx.jar",
                               "org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-windows.jar",
                               "org/spongepowered/mixin/0.8.5/mixin-0.8.5.jar",
                               "loose-extra.jar"});
  // The order is the loader document's own, not path order: asm-commons comes before asm, and the
  // net/minecraftforge jar after the org ones. doc_cp is used because the plan only fills in the
  // placeholder and leaves the rest of the text alone.
  const std::string module_path = p.doc_cp({"cpw/mods/bootstraplauncher/1.1.2/bootstraplauncher-1.1.2.jar",
                                        "cpw/mods/securejarhandler/2.1.10/securejarhandler-2.1.10.jar",
                                        "org/ow2/asm/asm-commons/9.5/asm-commons-9.5.jar",
                                        "org/ow2/asm/asm-util/9.5/asm-util-9.5.jar",
                                        "org/ow2/asm/asm-analysis/9.5/asm-analysis-9.5.jar",
                                        "org/ow2/asm/asm-tree/9.5/asm-tree-9.5.jar",
                                        "org/ow2/asm/asm/9.5/asm-9.5.jar",
                                        "net/minecraftforge/JarJarFileSystems/0.3.19/JarJarFileSystems-0.3.19.jar"});
  // Expected as a single argument, commas included. These are name fragments handed to the loader,
  // so entries such as "forge-" are text and need not match a jar in the pack.
  const std::string ignore =
      "bootstraplauncher,securejarhandler,asm-commons,asm-util,asm-analysis,asm-tree,asm,JarJarFileSystems,"
      "client-extra,fmlcore,javafmllanguage,lowcodelanguage,mclanguage,forge-,1.20.1-forge-47.3.0.jar";
  // The class path follows the loader's JVM arguments as a system property, directly before the
  // main class. The loader's game arguments come after those of version.json, so --launchTarget
  // stands behind --versionType.
  EXPECT_EQ(cmd->args,
            cat({kPrefix,
                 {agent_arg(), "-javaagent:/user/own.jar"},
                 forge_module_path_args(p, ignore, module_path),
                 {"-DlegacyClassPath=" + cp, "cpw.mods.bootstraplauncher.BootstrapLauncher"},
                 p.version_game_args("1.20.1", "5"),
                 {"--launchTarget", "forgeclient", "--fml.forgeVersion", "47.3.0", "--fml.mcVersion", "1.20.1",
                  "--fml.forgeGroup", "net.minecraftforge", "--fml.mcpVersion", "20230612.114412"}}));
  // Guards the whole list, game arguments included: for Forge the libraries travel in
  // legacyClassPath, and a -cp would hand them to Java a second time.
  for (const auto& a : cmd->args) EXPECT_NE(a, "-cp");
}

// The game arguments of the NeoForge loader document. Both NeoForge tests expect them unchanged at
// the very end, whether or not the document brings its own module path.
const Args kNeoForgeGame = {"--fml.neoForgeVersion", "21.1.77", "--fml.fmlVersion", "4.0.31", "--fml.mcVersion",
                            "1.21.1", "--fml.neoFormVersion", "20240808.144430", "--launchTarget", "forgeclient"};

TEST(LaunchPlanGolden, NeoForge) {
  Pack p("neoforge", "neoforge");
  auto cmd = forge_launch_command(p.pack, p.game, p.assets, p.ctx);
  ASSERT_TRUE(cmd) << cmd.error().text();
  // bus 8.0.2 is named by the loader document, so the later unnamed 8.0.3
  // does not replace it; jopt-simple is declared by both sides and stays; the
  // NeoForge client and universal jars never go on the classpath.
  const std::string cp = p.cp({"com/google/code/gson/gson/2.10/gson-2.10.jar",
                               "com/mojang/logging/1.1.1/logging-1.1.1.jar",
                               "cpw/mods/modlauncher/11.0.4/modlauncher-11.0.4.jar",
                               "net/neoforged/accesstransformers/10.0.1/accesstransformers-10.0.1.jar",
                               "net/neoforged/bus/8.0.2/bus-8.0.2.jar",
                               "net/neoforged/coremods/7.0.3/coremods-7.0.3.jar",
                               "net/neoforged/fancymodloader/earlydisplay/4.0.31/earlydisplay-4.0.31.jar",
                               "net/neoforged/fancymodloader/loader/4.0.31/loader-4.0.31.jar",
                               "net/sf/jopt-simple/jopt-simple/5.0.4/jopt-simple-5.0.4.jar",
                               "org/apache/logging/log4j/log4j-api/2.19.0/log4j-api-2.19.0.jar",
                               "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar",
                               "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-macos.jar",
                               "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar",
                               "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
                               "org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-linux.jar",
                               "org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-osx.jar",
                               "org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-windows.jar",
                               "org/spongepowered/mixin/0.15.2+mixin.0.8.7/mixin-0.15.2+mixin.0.8.7.jar"});
  // These eight jars are named by the document's own "-p", so they are missing from the class path
  // above. A jar on both paths could be loaded once as a module and once from the class path.
  const std::string module_path = p.doc_cp({"cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar",
                                        "cpw/mods/securejarhandler/3.0.8/securejarhandler-3.0.8.jar",
                                        "org/ow2/asm/asm-commons/9.7/asm-commons-9.7.jar",
                                        "org/ow2/asm/asm-util/9.7/asm-util-9.7.jar",
                                        "org/ow2/asm/asm-analysis/9.7/asm-analysis-9.7.jar",
                                        "org/ow2/asm/asm-tree/9.7/asm-tree-9.7.jar",
                                        "org/ow2/asm/asm/9.7/asm-9.7.jar",
                                        "net/neoforged/JarJarFileSystems/0.4.1/JarJarFileSystems-0.4.1.jar"});
  // The document already has "-p" and the export, so neither a bootstrap module path nor kExport
  // is expected. Version 1.21.1 and asset index 17 come with this pack, unlike the 1.20.1 and 5 of
  // the others.
  EXPECT_EQ(cmd->args, cat({kPrefix,
                            {agent_arg()},
                            forge_module_path_args(p, "client-extra,neoforge-21.1.77.jar", module_path),
                            {"-DlegacyClassPath=" + cp, "cpw.mods.bootstraplauncher.BootstrapLauncher"},
                            p.version_game_args("1.21.1", "17"),
                            kNeoForgeGame}));
}

// Removes "-p" and its value from the NeoForge loader document.
void drop_module_path(const Pack& p) {
  p.edit_json("neoforge-version.json", [](nlohmann::json& doc) {
    auto& jvm = doc["arguments"]["jvm"];
    for (std::size_t i = 0; i < jvm.size(); ++i) {
      if (jvm[i] == "-p") {
        // Flag and value go together; a path left without its "-p" would be read by Java as the
        // main class. This needs an entry behind "-p" in the list. The break follows because erase
        // has moved the later entries down.
        jvm.erase(jvm.begin() + static_cast<long>(i), jvm.begin() + static_cast<long>(i) + 2);
        break;
      }
    }
  });
}

TEST(LaunchPlanGolden, NeoForgeWithTheBootstrapModulePath) {
  Pack p("neoforge", "neoforge");
  // Must run before the plan is built, as the plan reads the document from disk. Without "-p" the
  // plan has to put together a module path from the jars it finds.
  drop_module_path(p);
  auto cmd = forge_launch_command(p.pack, p.game, p.assets, p.ctx);
  ASSERT_TRUE(cmd) << cmd.error().text();
  // The table's artifacts in table order, then the loader document's other
  // existing libraries (bus, jopt-simple). All of them leave the classpath.
  const std::string module_path =
      p.cp({"cpw/mods/securejarhandler/3.0.8/securejarhandler-3.0.8.jar",
            "cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar",
            "cpw/mods/modlauncher/11.0.4/modlauncher-11.0.4.jar",
            "org/ow2/asm/asm/9.7/asm-9.7.jar",
            "org/ow2/asm/asm-commons/9.7/asm-commons-9.7.jar",
            "org/ow2/asm/asm-tree/9.7/asm-tree-9.7.jar",
            "org/ow2/asm/asm-util/9.7/asm-util-9.7.jar",
            "org/ow2/asm/asm-analysis/9.7/asm-analysis-9.7.jar",
            "net/neoforged/JarJarFileSystems/0.4.1/JarJarFileSystems-0.4.1.jar",
            "net/neoforged/accesstransformers/10.0.1/accesstransformers-10.0.1.jar",
            "net/neoforged/coremods/7.0.3/coremods-7.0.3.jar",
            "net/neoforged/fancymodloader/loader/4.0.31/loader-4.0.31.jar",
            "net/neoforged/fancymodloader/earlydisplay/4.0.31/earlydisplay-4.0.31.jar",
            "com/mojang/logging/1.1.1/logging-1.1.1.jar",
            "org/spongepowered/mixin/0.15.2+mixin.0.8.7/mixin-0.15.2+mixin.0.8.7.jar",
            "org/apache/logging/log4j/log4j-api/2.19.0/log4j-api-2.19.0.jar",
            "net/neoforged/bus/8.0.2/bus-8.0.2.jar",
            "net/sf/jopt-simple/jopt-simple/5.0.4/jopt-simple-5.0.4.jar"});
  // What remains is gson and the LWJGL jars. The NeoForge test above has 18 jars here and 8 on the
  // module path; now 10 of the 18 have moved, which leaves 8 here and makes 18 on the module path.
  const std::string cp = p.cp({"com/google/code/gson/gson/2.10/gson-2.10.jar",
                               "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar",
                               "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-macos.jar",
                               "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar",
                               "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
                               "org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-linux.jar",
                               "org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-osx.jar",
                               "org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-windows.jar"});
  // Starts from the document's usual arguments and cuts out index 3 and 4, the "-p" and its empty
  // value. The pair is then added at the end, because a module path made by the plan follows the
  // document's own arguments.
  Args loader_jvm = forge_module_path_args(p, "client-extra,neoforge-21.1.77.jar", "");
  loader_jvm.erase(loader_jvm.begin() + 3, loader_jvm.begin() + 5);
  loader_jvm.push_back("-p");
  loader_jvm.push_back(module_path);
  EXPECT_EQ(cmd->args, cat({kPrefix,
                            {agent_arg()},
                            loader_jvm,
                            {"-DlegacyClassPath=" + cp, "cpw.mods.bootstraplauncher.BootstrapLauncher"},
                            p.version_game_args("1.21.1", "17"),
                            kNeoForgeGame}));
}

// ---------------------------------------------------------------------------
// Edge cases

TEST(VanillaPlan, EmptyPackGivesAnEmptyClasspathAndTheDefaultGameArguments) {
  Pack p("", "");
  // The player repeats -Xmx2G and brings an agent. Both must survive behind the launcher's own
  // heap and agent arguments, with no merging of duplicates.
  p.ctx.config.jvm_args = "-javaagent:/mine.jar -Xmx2G";
  // Awkward heap settings: 0 and an unset value for the instance, and a configured minimum of 4
  // above a maximum of 2. The expected result is -Xms1G and -Xmx2G, so neither a zero heap nor a
  // minimum above the maximum reaches Java.
  p.ctx.config.instances["test-instance"] = InstanceSettings{0, std::nullopt};
  p.ctx.config.min_ram_gb = 4;
  p.ctx.config.max_ram_gb = 2;
  auto cmd = vanilla_launch_command(p.pack, p.game, p.assets, p.ctx);
  ASSERT_TRUE(cmd);
  const Session& s = p.ctx.session;
  // The empty class path is still passed as a value, since "-cp" would otherwise swallow the main
  // class. With no version.json a shorter default list applies, without --clientId, --xuid or
  // --versionType, and the asset index is simply the game version.
  EXPECT_EQ(cmd->args,
            (Args{"-Xms1G", "-Xmx2G", agent_arg(), "-javaagent:/mine.jar", "-Xmx2G", "-cp", "",
                  "net.minecraft.client.main.Main", "--username", s.minecraft_username, "--uuid", s.uuid,
                  "--accessToken", s.token, "--version", "1.20.1", "--gameDir", p.game.string(), "--assetsDir",
                  p.assets.string(), "--assetIndex", "1.20.1", "--userType", "msa"}));
}

TEST(VanillaPlan, VersionDocumentDecidesTheGameArguments) {
  Pack p("", "");
  // doc is the complete text of version.json, and game is what must follow the main class.
  struct Case {
    const char* doc;
    Args game;
  };
  // In order: a document with arguments but no game list gives no game arguments, not the default
  // ones; the asset index comes from "assets"; and ${version_name} is the context's version
  // 1.20.1, not the document's id.
  const std::vector<Case> cases = {
      {R"({"arguments":{"jvm":["-Xss1M"]}})", {}},
      {R"({"assets":"17","arguments":{"game":["--assetIndex","${assets_index_name}"]}})", {"--assetIndex", "17"}},
      {R"({"id":"other","arguments":{"game":["${version_name}"]}})", {"1.20.1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    test::put_text(p.pack / "version.json", c.doc);
    auto cmd = vanilla_launch_command(p.pack, p.game, p.assets, p.ctx);
    ASSERT_TRUE(cmd);
    // Six arguments come first: two for the heap, the agent, "-cp", the empty class path and the
    // main class. The first case depends on this count: if its -Xss1M were passed on, the main
    // class would slip into the tail and the comparison would fail.
    Args tail(cmd->args.begin() + 6, cmd->args.end());
    EXPECT_EQ(tail, c.game);
  }
}

TEST(VanillaPlan, AgentFailureStartsNothing) {
  Pack p("vanilla", "");
  // Extraction writes to this temporary name first, so a folder there makes it fail. The entry "x"
  // keeps the folder from being empty, as a plain remove would clear an empty one.
  const fs::path blocker = data_dir() / "authlib-injector.jar.tmp";
  // The finished jar must go as well, so that the launch cannot get by with a copy left by an
  // earlier test.
  fs::remove(data_dir() / "authlib-injector.jar");
  fs::create_directories(blocker / "x");
  auto r = build_vanilla_launch(p.pack, p.game, p.assets, p.ctx);
  // Cleared before the first ASSERT, which would leave the test on failure and keep the blocker in
  // the data folder that other tests use too.
  fs::remove_all(blocker);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().front(), "extract authlib-injector.jar");
  // Neither the argument record nor the log may exist, which shows that the launch stopped before
  // it wrote to the profile.
  EXPECT_FALSE(fs::exists(p.game / "jvm_args.txt"));
  EXPECT_FALSE(fs::exists(p.game / "minecraft.log"));
}

TEST(FabricPlan, LoaderDocumentFallbacks) {
  Pack p("fabric", "fabric");
  // A marker for the fallback: where it appears as main class, the loader document did not supply
  // a usable one.
  p.ctx.manifest.main_class = "manifest.Main";
  struct Case {
    const char* name;
    std::optional<std::string> doc;  // none: the file is removed
    Args loader_jvm;
    std::string main_class;
  };
  // Main class and JVM list are judged separately. An object as mainClass loses the class but
  // keeps -Da=1, while a numeric id loses the JVM list but keeps doc.Main. In the last row the
  // ruled entry is accepted and the document's -javaagent is dropped, although a player's own
  // would be kept.
  const std::vector<Case> cases = {
      {"no loader document", std::nullopt, {kExport}, "manifest.Main"},
      {"mainClass is an object", R"({"mainClass":{"client":"x"},"arguments":{"jvm":["-Da=1"]}})", {"-Da=1", kExport},
       "manifest.Main"},
      {"not a version document but a main class", R"({"id":3,"mainClass":"doc.Main","arguments":{"jvm":["-Da=1"]}})",
       {kExport}, "doc.Main"},
      {"ruled jvm entries count, rejected ones drop",
       R"({"arguments":{"jvm":[{"rules":[{"action":"allow"}],"value":"-Druled=1"},"-javaagent:x.jar"]}})",
       {"-Druled=1", kExport}, "manifest.Main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.doc)
      test::put_text(p.pack / "fabric-version.json", *c.doc);
    else
      fs::remove(p.pack / "fabric-version.json");
    test::StderrCapture err;
    auto cmd = fabric_launch_command(p.pack, p.game, p.assets, p.ctx, "fabric");
    // Read without a check: what the plan prints about these documents is not part of this test.
    err.text();
    ASSERT_TRUE(cmd);
    // Built up to and including "-cp", so its length gives the later positions. With no loader
    // document it has five entries, which puts the class path at index 5, the main class at 6 and
    // the game arguments from 7 on.
    Args expected = cat({kPrefix, {agent_arg()}, c.loader_jvm});
    expected.push_back("-cp");
    Args head(cmd->args.begin(), cmd->args.begin() + static_cast<long>(expected.size()));
    EXPECT_EQ(head, expected);
    EXPECT_EQ(cmd->args[expected.size() + 1], c.main_class);
    Args game(cmd->args.begin() + static_cast<long>(expected.size()) + 2, cmd->args.end());
    // The game arguments come from version.json, so a damaged or absent loader document must leave
    // them as they were.
    EXPECT_EQ(game, p.version_game_args("1.20.1", "5"));
  }
}

TEST(ForgePlan, NoLibrariesFailsBeforeTheAgent) {
  Pack p("", "forge");
  // client.jar alone does not count as a class path jar for Forge, so the plan must still fail.
  test::put_jar(p.pack / "client.jar");
  // Removed beforehand so that its absence at the end proves something: the plan failed before the
  // agent was extracted. A jar left by an earlier test would hide the order.
  fs::remove(data_dir() / "authlib-injector.jar");
  auto r = build_forge_launch(p.pack, p.game, p.assets, p.ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no classpath jars found under " + p.pack.string());
  EXPECT_FALSE(fs::exists(p.game / "jvm_args.txt"));
  EXPECT_FALSE(fs::exists(data_dir() / "authlib-injector.jar"));
}

TEST(ForgePlan, UnusableNeoForgeDocumentIsNotReplacedByTheForgeDocument) {
  Pack p("neoforge", "neoforge");
  test::put_text(p.pack / "neoforge-version.json", "{ not json");
  // A valid Forge document lies next to the broken NeoForge one. If the plan fell back to it, its
  // JVM and game arguments would show up in the checks below.
  fs::copy_file(fs::path(OZO_TEST_VERSIONS_DIR) / "forge/forge-version.json", p.pack / "forge-version.json");
  test::StderrCapture err;
  auto cmd = forge_launch_command(p.pack, p.game, p.assets, p.ctx);
  EXPECT_EQ(err.text(), "");
  ASSERT_TRUE(cmd);
  // No loader JVM arguments, not even the export, and no loader game
  // arguments; the bootstrap artifacts still leave the classpath.
  ASSERT_GE(cmd->args.size(), 5u);
  // Heap and agent fill the first three places, and the class path property must follow at once. A
  // loader JVM argument or the export would push it from index 3.
  EXPECT_EQ(Args(cmd->args.begin(), cmd->args.begin() + 3), (Args{"-Xms2G", "-Xmx3G", agent_arg()}));
  EXPECT_TRUE(cmd->args[3].starts_with("-DlegacyClassPath="));
  EXPECT_EQ(cmd->args[4], "cpw.mods.bootstraplauncher.BootstrapLauncher");
  EXPECT_EQ(Args(cmd->args.begin() + 5, cmd->args.end()), p.version_game_args("1.21.1", "17"));
  // With no document to name them, the bootstrap jars are still recognised and taken off, while an
  // ordinary library such as gson stays.
  EXPECT_EQ(cmd->args[3].find("securejarhandler"), std::string::npos);
  EXPECT_EQ(cmd->args[3].find("/org/ow2/asm/"), std::string::npos);
  EXPECT_NE(cmd->args[3].find("gson-2.10.jar"), std::string::npos);
}

TEST(ForgePlan, LoaderArgumentsAreSubstitutedAndGetTheBootstrapPath) {
  Pack p("", "forge");
  // Two bootstrap artifacts and one ordinary library. The plan has to sort them apart by itself,
  // since the document written below has no "-p".
  test::put_jar(p.lib / "cpw/mods/bootstraplauncher/1.0/bootstraplauncher-1.0.jar");
  test::put_jar(p.lib / "org/ow2/asm/asm/9.5/asm-9.5.jar");
  test::put_jar(p.lib / "com/example/a/1.0/a-1.0.jar");
  test::put_text(p.pack / "forge-version.json", R"({"id":"","arguments":{"jvm":[
      "-Dv=${version_name}", "-Dname=${auth_player_name}", "-DlibraryDirectory=${library_directory}",
      "-Dcp=${classpath}${classpath_separator}x"]}})");
  auto cmd = forge_launch_command(p.pack, p.game, p.assets, p.ctx);
  ASSERT_TRUE(cmd);
  const std::string cp = p.l("com/example/a/1.0/a-1.0.jar");
  const std::string boot = p.cp({"cpw/mods/bootstraplauncher/1.0/bootstraplauncher-1.0.jar",
                                 "org/ow2/asm/asm/9.5/asm-9.5.jar"});
  // Skips heap and agent and compares the next nine arguments. An unknown placeholder such as
  // ${auth_player_name} stays as written, and an empty id still yields a version. ${classpath}
  // holds the list after the bootstrap jars have left it, so it equals legacyClassPath.
  EXPECT_EQ(Args(cmd->args.begin() + 3, cmd->args.begin() + 12),
            (Args{"-Dv=1.21.1", "-Dname=${auth_player_name}", "-DlibraryDirectory=" + p.lib.string(),
                  "-Dcp=" + cp + std::string(kClasspathSeparator) + "x", "-p", boot, kExport, "-DlegacyClassPath=" + cp,
                  "cpw.mods.bootstraplauncher.BootstrapLauncher"}));

  // An empty jvm list still gets the bootstrap path and the export.
  test::put_text(p.pack / "forge-version.json", R"({"arguments":{"jvm":[]}})");
  cmd = forge_launch_command(p.pack, p.game, p.assets, p.ctx);
  ASSERT_TRUE(cmd);
  // An empty list differs from an unusable document, which in the test above gets neither of these
  // arguments.
  EXPECT_EQ(Args(cmd->args.begin() + 3, cmd->args.begin() + 6), (Args{"-p", boot, kExport}));

  // A module path of absolute entries names no artifact: those jars stay on
  // the classpath, and no bootstrap path is added.
  test::put_text(p.pack / "forge-version.json",
                 R"({"arguments":{"jvm":["-p","/abs/bootstraplauncher-1.0.jar","--add-exports",
                     "java.base/sun.security.util=cpw.mods.securejarhandler"]}})");
  cmd = forge_launch_command(p.pack, p.game, p.assets, p.ctx);
  ASSERT_TRUE(cmd);
  // The class path property directly follows the document's four arguments, so its two-part export
  // was recognised and kExport was not added again. The bootstrap jars are back on the class path,
  // in path order.
  EXPECT_EQ(Args(cmd->args.begin() + 3, cmd->args.begin() + 8),
            (Args{"-p", "/abs/bootstraplauncher-1.0.jar", "--add-exports",
                  "java.base/sun.security.util=cpw.mods.securejarhandler",
                  "-DlegacyClassPath=" + p.cp({"com/example/a/1.0/a-1.0.jar",
                                               "cpw/mods/bootstraplauncher/1.0/bootstraplauncher-1.0.jar",
                                               "org/ow2/asm/asm/9.5/asm-9.5.jar"})}));
}

TEST(ForgePlan, AJarNamedByAVersionDocumentBeatsALaterUnnamedOne) {
  Pack p("", "forge");
  // Versions 2.0 and 2.1 of the same library compete for one place on the class path. The tool jar
  // is a different library and shows when installer jars are left off.
  test::put_jar(p.lib / "x/lib/2.0/lib-2.0.jar");
  test::put_jar(p.lib / "x/lib/2.1/lib-2.1.jar");
  test::put_jar(p.lib / "x/tool/1.0/tool-1.0.jar");
  test::put_text(p.pack / "version.json",
                 R"({"libraries":[{"downloads":{"artifact":{"path":"x/lib/2.0/lib-2.0.jar"}}}]})");
  // The processor's coordinates x:tool:1.0 stand for x/tool/1.0/tool-1.0.jar. The profile also
  // lists lib 2.0, which makes that jar installer-only unless version.json names it too.
  test::put_text(p.pack / "forge-install_profile.json",
                 R"({"processors":[{"jar":"x:tool:1.0"}],"libraries":[{"downloads":{"artifact":{"path":"x/lib/2.0/lib-2.0.jar"}}}]})");
  // Builds the plan anew on each call, so it sees the files removed or added in between. It
  // returns the property's value without its name: "-DlegacyClassPath=" has 18 characters. The
  // text "(none)" makes a missing property visible in the failure message.
  auto legacy = [&] {
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
    // string.
    auto cmd = forge_launch_command(p.pack, p.game, p.assets, p.ctx);
    EXPECT_TRUE(cmd);
    for (const auto& a : cmd->args)
      if (a.starts_with("-DlegacyClassPath=")) return a.substr(18);
    return std::string("(none)");
  };
  // The processor's own jar is installer-only; 2.0 is declared by both sides.
  EXPECT_EQ(legacy(), p.l("x/lib/2.0/lib-2.0.jar"));
  fs::remove(p.pack / "version.json");  // now 2.0 is installer-only too
  // With 2.0 left off as an installer jar, the unnamed 2.1 is the only version left. The tool is
  // still absent, as the profile still names it.
  EXPECT_EQ(legacy(), p.l("x/lib/2.1/lib-2.1.jar"));
  fs::remove(p.pack / "forge-install_profile.json");  // nothing named: the later folder wins
  // Without the profile the tool counts as an ordinary library and returns to the class path. Of
  // the two lib versions only the later one is kept.
  EXPECT_EQ(legacy(), p.cp({"x/lib/2.1/lib-2.1.jar", "x/tool/1.0/tool-1.0.jar"}));
  // Later by number, not by byte: 2.10 after 2.9 after 2.1.
  test::put_jar(p.lib / "x/lib/2.9/lib-2.9.jar");
  // Compared as text, 2.10 would come before 2.9 and 2.9 would win; compared by number, 10 is
  // greater than 9.
  test::put_jar(p.lib / "x/lib/2.10/lib-2.10.jar");
  EXPECT_EQ(legacy(), p.cp({"x/lib/2.10/lib-2.10.jar", "x/tool/1.0/tool-1.0.jar"}));
}

TEST(ForgePlan, LoaderPlaceholdersApplyInOrder) {
  // The directory goes in first, so the ${version_name} inside its value is replaced later and
  // gives /lib/v1. The class path goes in last and its value is not scanned again, so the text
  // ${classpath} survives. The player name is no loader placeholder and stays as it is.
  EXPECT_EQ(substitute_loader_placeholders("${library_directory}/a${classpath_separator}${version_name}|${classpath}|"
                                           "${auth_player_name}",
                                           "/lib/${version_name}", ":", "v1", "${classpath}"),
            "/lib/v1/a:v1|${classpath}|${auth_player_name}");
}

}  // namespace
}  // namespace ozo
