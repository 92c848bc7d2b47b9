// Test packs for the launch plans: the Java fixtures compiled at build time,
// and pack folders built from the version documents under
// tests/fixtures/versions/<family>/ with a library tree holding a jar at
// every path the documents declare.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launch/game_process.h"

namespace ozo::test {

// <build>/fixtures/java/<name>, e.g. "client.jar".
std::filesystem::path java_fixture(std::string_view name);

// The JDK's java that the build found.
std::filesystem::path test_java();

// True when the embedded agent is our own recording agent (not a release jar).
bool agent_is_fixture();

// Copies the family's documents ("vanilla", "fabric", "quilt", "forge",
// "neoforge") into `pack_dir` and builds libraries/ from them: every declared
// library, processor and extra-libraries.txt path gets a jar (the loader and
// module stand-ins where their artifacts are named, an empty jar elsewhere),
// and client.jar is the client stand-in.
void build_pack_fixture(std::string_view family, const std::filesystem::path& pack_dir);

// Writes an empty jar (or the named fixture) at `path`, creating its folders.
void put_jar(const std::filesystem::path& path, std::string_view fixture = "filler.jar");

// Writes `text` to `path`, creating its folders.
void put_text(const std::filesystem::path& path, std::string_view text);

// A signed-in player for the plans.
Session fixture_session();

// A context for `loader_type` ("", "fabric", "quilt", "forge", "neoforge")
// whose Java is test_java(), with fixed memory settings (2G/3G), no player
// JVM arguments and auth_url "http://127.0.0.1:8765/yggdrasil".
LaunchContext fixture_context(std::string_view loader_type);

// Lines of the game's output file that start with `prefix`, prefix removed.
std::vector<std::string> output_lines(const std::filesystem::path& log, std::string_view prefix);

}  // namespace ozo::test
