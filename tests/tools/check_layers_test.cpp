/*
 * Runs the check-layers script on small temporary source trees and checks its verdict. Each case
 * plants a single include in a single file, beside a core header that breaks no rule. The script
 * must exit with 1 and name the file when the include is forbidden there, and with 0 when it is
 * allowed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/captured_process.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

// Creates the parent folders first, since a new tree is empty and ofstream makes no folders. Text
// already in the file is replaced.
void put_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The include check on a small source tree with one planted include.
TEST(CheckLayers, CatchesIncludesThatPointTheWrongWay) {
  // Many rules appear with both outcomes: GLFW is refused in core/json.h and accepted in
  // ui/kit/gl_window.cpp. The rows also vary the spelling, with quotes, angle brackets, relative
  // paths and blanks around the hash sign, and one include inside a comment has to be ignored. A
  // new rule needs a refused row and an accepted one, or a script that refuses too much would
  // pass.
  const struct {
    // Path below the tree's root. It decides which rules apply, and the script's error output must
    // contain it when the case is caught.
    const char* file;
    const char* include;
    bool caught;
  } cases[] = {
      {"launch/launch_game.h", "#include \"app/app.h\"", true},
      {"startup/data_dir.h", "#include <ui/shell/pages.h>", true},
      {"sync/engine.cpp", "#include \"../app/app.h\"", true},
      {"core/json.h", "  #  include <GLFW/glfw3.h>", true},
      {"app/app.h", "#include <imgui.h>", true},
      {"app/app.cpp", "#include <imgui/imgui_internal.h>", true},
      {"telemetry/t.cpp", "#include <backends/imgui_impl_glfw.h>", true},
      {"launch/plan.h", "#include \"sync/manifest.h\"", false},
      {"app/app.cpp", "#include \"launch/launch_game.h\"", false},
      {"ui/shell/pages.h", "#include \"app/app.h\"", false},
      {"ui/kit/gl_window.cpp", "#include <GLFW/glfw3.h>", false},
      {"launcher_gui.cpp", "#include <imgui.h>", false},
      {"ui/kit/widgets.h", "#include \"ui/pages/home.h\"", true},
      {"ui/kit/theme.cpp", "#include \"../shell/frame.h\"", true},
      {"ui/kit/widgets.cpp", "#include \"ui/kit/theme.h\"", false},
      {"ui/shell/frame.cpp", "#include \"ui/pages/home.h\"", false},
      {"ui/pages/home.h", "#include \"ui/shell/pages.h\"", true},
      {"ui/pages/home.cpp", "#include \"ui/kit/theme.h\"", false},
      {"startup/config.cpp", "#include \"update/install_dir.h\"", true},
      {"startup/data_dir.cpp", "#include \"../sync/pool.h\"", true},
      {"startup/config.cpp", "#include \"platform/known_folders.h\"", false},
      {"core/notes.h", "// #include \"app/app.h\" would point up", false},
      {"sync/pool.cpp", "#include <unistd.h>", true},
      {"core/files.h", "#include <sys/types.h>", true},
      {"launch/game_process.cpp", "# include <Windows.h>", true},
      {"app/open_url.cpp", "#include <spawn.h>", true},
      {"telemetry/sampler.cpp", "#include <X11/Xlib.h>", true},
      {"platform/file_posix.cpp", "#include <fcntl.h>", false},
      {"platform/file_win.cpp", "#include <windows.h>", false},
      {"main.cpp", "#include <X11/Xlib.h>", false},
      {"ui/kit/window_shape_x11.cpp", "#include <X11/Xlib.h>", true},
      {"ui/kit/window_shape_win.cpp", "#include <windows.h>", true},
      {"platform/window_region_posix.cpp", "#include <X11/extensions/shape.h>", false},
      {"ui/kit/theme.cpp", "#include <X11/Xlib.h>", true},
      {"launch/game_process.cpp", "#include \"platform/process.h\"", false},
      {"core/thread.cpp", "#include <csignal>", false},
      {"core/clock.h", "#include \"sync/pool.h\"", true},
      {"platform/words.h", "#include \"update/version.h\"", true},
      {"startup/config.h", "#include \"../telemetry/records.h\"", true},
      {"backend/auth.cpp", "#include \"catalog/mc_status.h\"", true},
      {"ui/kit/backdrop.h", "#include \"app/app_records.h\"", true},
      {"ui/kit/remote_texture.h", "#include \"catalog/remote_image.h\"", true},
      {"ui/kit/texture.h", "#include \"core/image.h\"", false},
      {"social/friend_actions.cpp", "#include \"account/account_records.h\"", false},
      {"launch/auth_agent.cpp", "#include \"core/sha256.h\"", false},
      {"storage/storage_move.h", "#include \"startup/storage_journal.h\"", false},
      {"storage/storage_move.cpp", "#include \"update/install_dir.h\"", true},
      {"startup/data_dir.cpp", "#include \"storage/storage_move.h\"", true},
  };
  for (const auto& c : cases) {
    // A new tree for each case, so no earlier include can influence the verdict.
    test::TempDir src("ozo-layers");
    put_file(src / "core/error.h", "#pragma once\n#include <string>\n");
    // The file that the include names is not created, so the script has to judge by the text of
    // the include alone.
    put_file(src / c.file, std::string("#pragma once\n") + c.include + "\n");
    // The macro is a string literal that joins with the script's name at compile time. The tree's
    // path is the script's only argument, and the run is limited to 30 seconds.
    auto run = run_captured({OZO_TEST_SCRIPTS_DIR "/check-layers", src.path().string()}, std::chrono::seconds(30));
    // This fails only if the script could not be run to its end. A refusal by the script is an
    // ordinary result with its own exit code.
    ASSERT_TRUE(run.has_value()) << run.error().text();
    // Exactly 1 is expected for a caught include, so a script that breaks off with another code
    // fails these rows too.
    EXPECT_EQ(run->exit_code, c.caught ? 1 : 0) << c.file << ": " << c.include << "\n" << run->err;
    if (c.caught) {
      // The exit code alone could come from some other complaint. The file's name in the output
      // ties the refusal to the planted include.
      EXPECT_NE(run->err.find(c.file), std::string::npos) << run->err;
    }
  }
}

}  // namespace
}  // namespace ozo
