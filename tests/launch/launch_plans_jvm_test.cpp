// Each loader family's plan started for real: the plan's command goes through
// spawn_game_process into a JVM running the fixture jars, which print what
// they received into minecraft.log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "launch/launch_fixtures.h"
#include "launch/launch_plans.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// One row of the test below: family picks the fixture pack to build, and loader_type picks the
// plan in command_for and launch_for, where the empty string falls through to vanilla. For Fabric
// and Quilt main_class is still Minecraft's own class, since Knot reports itself through the
// loader= line in must_contain.
struct FamilyCase {
  const char* family;
  const char* loader_type;
  std::string main_class;       // the class that reports first
  Args must_contain;            // further output lines
  bool module_path_from_bootstrap = false;
};

// Builds the argument list without starting a process. It has to choose the plan by the same rules
// as launch_for, because the test compares this list with what the launched JVM printed.
Result<GameCommand> command_for(const FamilyCase& c, const fs::path& pack, const fs::path& game,
                                const LaunchContext& ctx) {
  std::string_view type = c.loader_type;
  if (type == "forge" || type == "neoforge") return forge_launch_command(pack, game, pack / "assets", ctx);
  if (type == "fabric" || type == "quilt") return fabric_launch_command(pack, game, pack / "assets", ctx, type);
  return vanilla_launch_command(pack, game, pack / "assets", ctx);
}

Result<GameProcess> launch_for(const FamilyCase& c, const fs::path& pack, const fs::path& game,
                               const LaunchContext& ctx) {
  std::string_view type = c.loader_type;
  if (type == "forge" || type == "neoforge") return build_forge_launch(pack, game, pack / "assets", ctx);
  if (type == "fabric" || type == "quilt") return build_fabric_launch(pack, game, pack / "assets", ctx, type);
  return build_vanilla_launch(pack, game, pack / "assets", ctx);
}

// Polls instead of blocking, so a hung JVM costs 60 seconds and not the whole run. An error from
// try_wait and a timeout both add a test failure, and the caller still gets a GameExit to compare.
GameExit wait_game_exit(GameProcess& process) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = process.try_wait();
    if (!r) ADD_FAILURE() << r.error().text();
    // An error returns a default GameExit and a finished process returns its own; an empty
    // optional means the game is still running, so the loop goes on.
    if (!r || *r) return r && *r ? **r : GameExit{};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The kill has to come before wait(), which would otherwise block on a game that is still
  // running.
  process.kill();
  ADD_FAILURE() << "the game did not end";
  return process.wait().value_or(GameExit{});
}

void drop_module_path_in(const fs::path& doc_path) {
  std::ifstream in(doc_path);
  auto doc = nlohmann::json::parse(in);
  in.close();
  auto& jvm = doc["arguments"]["jvm"];
  // The bound i + 1 < size() keeps the entry behind "-p" in range, so flag and value can be erased
  // as a pair. Written as size() - 1 it would wrap around on an empty list.
  for (std::size_t i = 0; i + 1 < jvm.size(); ++i) {
    if (jvm[i] == "-p") {
      jvm.erase(jvm.begin() + static_cast<long>(i), jvm.begin() + static_cast<long>(i) + 2);
      break;
    }
  }
  test::put_text(doc_path, doc.dump(2));
}

TEST(LaunchPlanJvm, EveryFamilyStartsAndReceivesItsArguments) {
  if (!test::agent_is_fixture()) GTEST_SKIP() << "a release agent needs its authentication server";
  const Args forge_lines = {"ozo-fixture module=cpw.mods.bootstraplauncher", "ozo-fixture securejarhandler=present",
                            "ozo-fixture export sun.security.util=true"};
  const std::vector<FamilyCase> cases = {
      {"vanilla", "", "net.minecraft.client.main.Main", {"ozo-fixture module=unnamed"}},
      {"fabric", "fabric", "net.minecraft.client.main.Main",
       {"ozo-fixture loader=net.fabricmc.loader.impl.launch.knot.KnotClient",
        "ozo-fixture property FabricMcEmu= net.minecraft.client.main.Main "}},
      {"quilt", "quilt", "net.minecraft.client.main.Main",
       {"ozo-fixture loader=org.quiltmc.loader.impl.launch.knot.KnotClient"}},
      {"forge", "forge", "cpw.mods.bootstraplauncher.BootstrapLauncher", forge_lines},
      {"neoforge", "neoforge", "cpw.mods.bootstraplauncher.BootstrapLauncher", forge_lines},
      {"neoforge", "neoforge", "cpw.mods.bootstraplauncher.BootstrapLauncher", forge_lines, true},
  };
  // Raised before each use, so the six cases ask for exit codes 4 to 9. A distinct non-zero code
  // per case cannot be mistaken for a normal exit or for the previous case's result.
  int exit_code = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.family) + (c.module_path_from_bootstrap ? " (bootstrap module path)" : ""));
    test::TempDir dir;
    const fs::path pack = dir / "pack";
    const fs::path game = dir / "profile";
    test::build_pack_fixture(c.family, pack);
    if (c.module_path_from_bootstrap) drop_module_path_in(pack / "neoforge-version.json");
    fs::create_directories(game);
    LaunchContext ctx = test::fixture_context(c.loader_type);
    // The code travels as a player JVM argument, so the exit code check below also shows that
    // jvm_args reached the JVM.
    ctx.config.jvm_args = "-Dozo.fixture.exit=" + std::to_string(++exit_code);

    auto expected = command_for(c, pack, game, ctx);
    ASSERT_TRUE(expected) << expected.error().text();
    const Args& args = expected->args;
    auto main_at = std::find(args.begin(), args.end(), ctx.manifest.main_class);
    // Knot starts in place of the manifest's main class, so the search goes by the ending that the
    // Fabric and Quilt class names share.
    if (std::string_view(c.loader_type) == "fabric" || std::string_view(c.loader_type) == "quilt")
      main_at = std::find_if(args.begin(), args.end(), [](const std::string& a) { return a.ends_with("KnotClient"); });
    // main_at + 1 starts a range below, so the class must have been found. A failed ASSERT leaves
    // the whole test, later cases included.
    ASSERT_NE(main_at, args.end());

    auto process = launch_for(c, pack, game, ctx);
    ASSERT_TRUE(process) << process.error().text();
    GameExit exit = wait_game_exit(*process);
    EXPECT_EQ(exit.code, exit_code);

    const fs::path log = game / "minecraft.log";
    auto recorded = read_file(game / "jvm_args.txt");
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->find(ctx.session.token), std::string::npos) << "the token never reaches jvm_args.txt";
    // Comparing whole lists also catches a line printed twice, not just a missing one.
    EXPECT_EQ(test::output_lines(log, "ozo-fixture main="), Args{c.main_class});
    Args received = test::output_lines(log, "ozo-fixture arg=");
    EXPECT_EQ(received, Args(main_at + 1, args.end())) << "the game arguments after the main class";
    EXPECT_EQ(test::output_lines(log, "[main/INFO]: Setting user: "), Args{"Steve"});
    for (const auto& line : c.must_contain) EXPECT_EQ(test::output_lines(log, line).size(), 1u) << line;
    EXPECT_EQ(test::output_lines(log, "ozo-test-agent: "), Args{ctx.config.auth_url});

    auto classpath = test::output_lines(log, "ozo-fixture property java.class.path=");
    ASSERT_EQ(classpath.size(), 1u);
    // The ending matches both "forge" and "neoforge".
    if (std::string_view(c.loader_type).ends_with("forge")) {
      // No -cp: the class path reaches the game only as the legacy property.
      EXPECT_EQ(classpath[0].find("libraries"), std::string::npos) << classpath[0];
      auto legacy = std::find_if(args.begin(), args.end(),
                                 [](const std::string& a) { return a.starts_with("-DlegacyClassPath="); });
      ASSERT_NE(legacy, args.end());
      EXPECT_EQ(test::output_lines(log, "ozo-fixture property legacyClassPath="),
                Args{legacy->substr(std::string_view("-DlegacyClassPath=").size())});
    } else {
      auto cp = std::find(args.begin(), args.end(), "-cp");
      ASSERT_NE(cp, args.end());
      EXPECT_EQ(classpath[0], *(cp + 1));
    }
  }
}

}  // namespace
}  // namespace ozo
