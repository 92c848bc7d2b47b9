// The launch plans of the three loader families. Each builds the whole Java
// command line from the pack folder, the configuration and the manifest, and
// hands it to spawn_game_process. The *_command variants stop before the
// spawn (the agent is already installed) and give the command.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "launch/game_process.h"

namespace ozo {

// Every loader type other than forge, neoforge, fabric and quilt.
Result<GameCommand> vanilla_launch_command(const std::filesystem::path& pack_dir, const std::filesystem::path& game_dir,
                                           const std::filesystem::path& assets_dir, const LaunchContext& context);
Result<GameProcess> build_vanilla_launch(const std::filesystem::path& pack_dir, const std::filesystem::path& game_dir,
                                         const std::filesystem::path& assets_dir, const LaunchContext& context);

// `loader` "quilt" (exactly) reads quilt-version.json, anything else
// fabric-version.json.
Result<GameCommand> fabric_launch_command(const std::filesystem::path& pack_dir, const std::filesystem::path& game_dir,
                                          const std::filesystem::path& assets_dir, const LaunchContext& context,
                                          std::string_view loader);
Result<GameProcess> build_fabric_launch(const std::filesystem::path& pack_dir, const std::filesystem::path& game_dir,
                                        const std::filesystem::path& assets_dir, const LaunchContext& context,
                                        std::string_view loader);

// Forge and NeoForge: module path, "-DlegacyClassPath=", no "-cp". Fails
// with "no classpath jars found under {pack_dir}" before anything is written.
Result<GameCommand> forge_launch_command(const std::filesystem::path& pack_dir, const std::filesystem::path& game_dir,
                                         const std::filesystem::path& assets_dir, const LaunchContext& context);
Result<GameProcess> build_forge_launch(const std::filesystem::path& pack_dir, const std::filesystem::path& game_dir,
                                       const std::filesystem::path& assets_dir, const LaunchContext& context);

// The four loader placeholders replaced one after the other.
std::string substitute_loader_placeholders(std::string_view arg, std::string_view library_dir,
                                           std::string_view classpath_separator, std::string_view version_name,
                                           std::string_view classpath);

}  // namespace ozo
