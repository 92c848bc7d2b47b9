// Pieces shared by the three launch plans.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "launch/game_process.h"

namespace ozo::plan {

// The command with program, working folder, the memory limits, the agent
// argument and the player's own JVM arguments (unfiltered). Fails only with
// the agent's error.
Result<GameCommand> begin_command(const std::filesystem::path& game_dir, const LaunchContext& context);

// The asset index of version.json, else the manifest's game version.
std::string asset_index_name(const std::filesystem::path& pack_dir, const LaunchContext& context);

// The game arguments of version.json and then of `loader_doc`, substituted;
// the default arguments when both give none.
std::vector<std::string> loader_game_args(const std::filesystem::path& pack_dir,
                                          const std::filesystem::path& loader_doc,
                                          const std::filesystem::path& game_dir,
                                          const std::filesystem::path& assets_dir, const LaunchContext& context);

// Hands a finished command to the spawn.
Result<GameProcess> spawn(Result<GameCommand> command, const std::filesystem::path& game_dir);

}  // namespace ozo::plan
