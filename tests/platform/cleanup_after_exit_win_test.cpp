// The storage move's clean-up script on Windows, run for real by cmd.exe: a
// helper copy of this program plays the launcher that leaves an old root
// behind, in a folder whose name cmd would read as commands if it met it
// unquoted or as script text.
#include "platform/cleanup_after_exit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "core/files.h"
#include "platform/win_child.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Spaces, Cyrillic letters, and the characters cmd treats specially: "&"
// separates commands, "%" expands variables, "^" escapes.
fs::path parent_folder(const fs::path& base) { return base / fs::path(std::u8string(u8"Старые игры & 100% ^ok")); }
fs::path old_root(const fs::path& base) { return parent_folder(base) / "OZO Launcher"; }

// arg: the test's base folder. The launcher hands over what it could not
// remove, then lives on for a while: nothing may go before it has ended.
const test::ChildRole kCleanupAfterExit("cleanup-after-exit", [](const std::string& arg) {
  const fs::path root = old_root(fs::path(arg));
  remove_after_exit({root / "game_data", root / "bin"}, root);
  std::this_thread::sleep_for(3s);
  return fs::exists(root / "game_data" / "sub" / "b.txt") && fs::exists(root / "bin") ? 0 : 31;
});

void write_marker(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

TEST(CleanupAfterExitWin, RemovesExactlyTheOldRootOnceTheLauncherHasEnded) {
  test::TempDir dir("ozo-cleanup");
  const fs::path base = dir.path();
  const fs::path root = old_root(base);
  write_marker(root / "game_data" / "a.txt");
  write_marker(root / "game_data" / "sub" / "b.txt");
  write_marker(root / "bin" / "core-0.1.36" / "launcher-core.exe");
  // Neighbours whose names begin like the old root's, and a folder of the
  // same name elsewhere.
  const std::vector<fs::path> keep = {parent_folder(base) / "OZO Launcher (2)" / "c.txt",
                                      parent_folder(base) / "OZO Launcher.txt", parent_folder(base) / "keep.txt",
                                      base / "OZO Launcher" / "game_data" / "d.txt"};
  for (const fs::path& f : keep) write_marker(f);

  auto child = test::start_child(base, "cleanup-after-exit", path_utf8(base));
  ASSERT_TRUE(child.has_value()) << child.error().text();
  ASSERT_TRUE(child->wait_ended(60s));
  auto exit = child->wait();
  ASSERT_TRUE(exit.has_value());
  ASSERT_EQ(exit->code, std::optional<int>(0)) << "the old root was touched while the launcher still ran";

  test::wait_for([&] { return !fs::exists(root); }, 60s, 50ms);
  EXPECT_FALSE(fs::exists(root)) << "the script did not remove the old root";
  for (const fs::path& f : keep) EXPECT_TRUE(fs::exists(f)) << path_utf8(f);
  // The script removes itself last.
  const fs::path script = fs::temp_directory_path() / "ozo-storage-move-cleanup.bat";
  test::wait_for([&] { return !fs::exists(script); }, 10s, 50ms);
  EXPECT_FALSE(fs::exists(script));
}

}  // namespace
}  // namespace ozo
