/*
 * Builds the command that starts the unmodified game, and spawns it. The class path comes from the
 * pack's libraries and the main class is fixed; game arguments come from version.json or, when it
 * offers none, from built-in defaults. A failed build is handed on to plan::spawn as it is.
 */
#include "launch/launch_plans.h"
#include "launch/plan_blocks.h"
#include "launch/plan_common.h"

namespace ozo {

namespace fs = std::filesystem;

Result<GameCommand> vanilla_launch_command(const fs::path& pack_dir, const fs::path& game_dir,
                                           const fs::path& assets_dir, const LaunchContext& context) {
  const std::string classpath = join_path_texts(collect_library_classpath(pack_dir));
  auto command = plan::begin_command(game_dir, context);
  if (!command) return command;
  // Java reads -cp only before the main class; whatever is added later goes to the game.
  command->arg("-cp").arg(classpath).arg("net.minecraft.client.main.Main");

  const fs::path version_doc = pack_dir / "version.json";
  const std::string index = plan::asset_index_name(pack_dir, context);
  const std::string& version = context.manifest.mc_version;
  // A version document that has `arguments` decides the game arguments,
  // even when its list is empty.
  if (auto args = read_version_game_args(version_doc)) {
    for (const auto& a : *args)
      command->arg(substitute_game_placeholders(a, context.session, version, game_dir, assets_dir, index));
  } else {
    for (auto& a : default_game_args(context.session, version, game_dir, assets_dir, index)) command->arg(std::move(a));
  }
  return command;
}

Result<GameProcess> build_vanilla_launch(const fs::path& pack_dir, const fs::path& game_dir,
                                         const fs::path& assets_dir, const LaunchContext& context) {
  return plan::spawn(vanilla_launch_command(pack_dir, game_dir, assets_dir, context), game_dir);
}

}  // namespace ozo
