/*
 * Builds the parts of a launch command that do not depend on the loader: the opening JVM options,
 * the game arguments and the hand-over to the spawn. A plan starts with begin_command, adds its
 * own JVM options and main class, and puts the game arguments last. Errors travel inside Result,
 * so spawn can take a plan's outcome directly.
 */
#include "launch/plan_common.h"

#include "launch/auth_agent.h"
#include "launch/plan_blocks.h"
#include "sync/runtime.h"

namespace ozo::plan {

namespace fs = std::filesystem;

Result<GameCommand> begin_command(const fs::path& game_dir, const LaunchContext& context) {
  auto [min_gb, max_gb] = instance_ram(context.config, context.instance_id);
  fs::path java = runtime_for_mc(context.config, context.manifest.mc_version, context.manifest.loader.java_major);
  GameCommand command(java, game_dir);
  command.arg("-Xms" + std::to_string(min_gb) + "G");
  command.arg("-Xmx" + std::to_string(max_gb) + "G");
  if (auto agent = install_authlib_injector(command, context); !agent) return std::unexpected(std::move(agent.error()));
  // The player's arguments come after the memory limits because the usual JVM lets the last of
  // repeated options win, so an own -Xmx overrides the configured one.
  for (auto& a : split_user_jvm_args(context.config.jvm_args)) command.arg(std::move(a));
  return command;
}

std::string asset_index_name(const fs::path& pack_dir, const LaunchContext& context) {
  return read_asset_index(pack_dir / "version.json").value_or(context.manifest.mc_version);
}

std::vector<std::string> loader_game_args(const fs::path& pack_dir, const fs::path& loader_doc,
                                          const fs::path& game_dir, const fs::path& assets_dir,
                                          const LaunchContext& context) {
  const std::string index = asset_index_name(pack_dir, context);
  const std::string& version = context.manifest.mc_version;
  std::vector<std::string> out;
  // An unusable document counts as an empty list, so one good document is enough to keep the
  // defaults out.
  for (const fs::path& doc : {pack_dir / "version.json", loader_doc}) {
    for (const auto& a : read_version_game_args(doc).value_or(std::vector<std::string>{}))
      out.push_back(substitute_game_placeholders(a, context.session, version, game_dir, assets_dir, index));
  }
  if (out.empty()) out = default_game_args(context.session, version, game_dir, assets_dir, index);
  return out;
}

Result<GameProcess> spawn(Result<GameCommand> command, const fs::path& game_dir) {
  if (!command) return std::unexpected(std::move(command.error()));
  // The program is copied before the command is moved away; reading it inside the call could find
  // it already moved from.
  fs::path java = command->program;
  return spawn_game_process(std::move(*command), java, game_dir);
}

}  // namespace ozo::plan
