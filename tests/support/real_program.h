// The real ozo-launcher binary under X against the development platform,
// driven with real input events (xdotool) and read back from what the X
// server shows and from the program's own standard error.
//
// Each test runs in a network namespace of its own (so the platform's fixed
// ports 8765/8766, which the launcher is built to call, never meet another
// test's), with a data, install, home and runtime folder of its own:
//
//   OZO_REQUIRE_REAL_PROGRAM();
//   auto run = RealLauncher::start({.name = "login"});
//   ASSERT_TRUE(run) << run.error().text();
//   RealLauncher& l = **run;
//   ASSERT_TRUE(l.wait_window_size(1180, 700, 60s));
//   l.click(590, 300); l.type("demo"); l.key("Return");
//   ASSERT_TRUE(l.wait_log("[auth]", 30s));
//   auto shot = l.screenshot("login-error");
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "ui/kit/colour.h"

namespace ozo::devplatform {
class DemoPlatform;
}

namespace ozo::test {

// Moves the calling thread (and every thread and process it starts later)
// into a new network namespace with its loopback interface up.
Result<void> enter_private_network();

// Skips the test when the real program cannot run here: no launcher binary
// built into the tests, no X display, no xdotool, or no private network.
#define OZO_REQUIRE_REAL_PROGRAM()                                                    \
  do {                                                                                \
    if (auto ready_ = ::ozo::test::real_program_ready(); !ready_)                     \
      GTEST_SKIP() << "the real program cannot run here: " << ready_.error().text(); \
  } while (0)
Result<void> real_program_ready();

// The Windows build of the launcher, run under Wine by RealLauncher when
// `RealLauncherOptions::windows` asks for it: OZO_WINDOWS_BUILD_DIR names
// the build folder of scripts/build-windows (ozo-launcher.exe, and the
// stand-in java.exe that the platform serves as the Windows runtime).
struct WindowsBuild {
  std::filesystem::path launcher;
  std::filesystem::path java;
  std::filesystem::path wine;        // Wine's program (OZO_WINE, else /usr/lib/wine/wine64)
  std::filesystem::path wineserver;  // beside it
};
Result<WindowsBuild> windows_build();

// Skips the test unless the real program can run here and the Windows build
// and Wine are there too.
#define OZO_REQUIRE_WINDOWS_PROGRAM()                                                          \
  do {                                                                                         \
    OZO_REQUIRE_REAL_PROGRAM();                                                                \
    if (auto build_ = ::ozo::test::windows_build(); !build_)                                   \
      GTEST_SKIP() << "the Windows program cannot run here: " << build_.error().text();        \
  } while (0)

// A Linux path as the Windows program under Wine names it (drive Z: is /).
std::string wine_path(const std::filesystem::path& path);

struct WindowRect {
  int x = 0, y = 0, width = 0, height = 0;  // root coordinates
};

struct RealLauncherOptions {
  std::string name;           // names the folder prefix and the saved screenshots
  bool start_platform = true; // the development platform on 127.0.0.1:8765/8766
  std::vector<std::string> env;  // extra "KEY=value" entries for the launcher
  // Runs once before the first start, with the launcher's data folder.
  std::function<void(const std::filesystem::path& data_dir)> before_start;
  // Programs (name, shell script) put into <root>/tools, which comes first
  // on the launcher's PATH: a fake `zenity` answers the folder dialog.
  std::vector<std::pair<std::string, std::string>> programs;
  // The Windows launcher under Wine (windows_build()), in a Wine prefix of
  // its own under the root folder, against a platform that also serves the
  // Windows runtime; instead of the Linux launcher.
  bool windows = false;
};

// How long an input waits for the launcher's window to be on screen: a
// loaded machine maps and raises windows late.
inline constexpr std::chrono::seconds kInputWindowWait{30};

// Set OZO_WALK=1 (scripts/demo --walk) to slow every input down so that a
// person can follow the road on a visible display.
bool walking();

class RealLauncher {
 public:
  // Enters the private network (once per process), starts the platform
  // in-process and the launcher as a child with its own folders.
  static Result<std::unique_ptr<RealLauncher>> start(RealLauncherOptions options);
  ~RealLauncher();  // stops the launcher (and its children), then the platform
  RealLauncher(const RealLauncher&) = delete;
  RealLauncher& operator=(const RealLauncher&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path data_dir() const { return dir_.path() / "data"; }
  std::filesystem::path wine_prefix() const { return dir_.path() / "wine"; }
  devplatform::DemoPlatform* platform() { return platform_.get(); }
  pid_t pid() const { return pid_; }
  bool running();  // the launcher has not ended
  // Once running() has seen it end by itself: its exit code, or 128 plus
  // the number of the signal that ended it.
  std::optional<int> exit_code() const { return exit_code_; }

  // The launcher's standard error so far.
  std::string log() const;
  // Waits until the launcher's standard error holds `needle` after byte
  // offset `from` (use log().size() before an action to wait for a new line).
  bool wait_log(std::string_view needle, std::chrono::milliseconds timeout, std::size_t from = 0) const;

  // The launcher's top-level window, when it is mapped.
  std::optional<WindowRect> window();
  // The window once it is mapped, waiting at most `timeout`.
  std::optional<WindowRect> wait_window(std::chrono::milliseconds timeout);
  bool wait_window_size(int width, int height, std::chrono::milliseconds timeout);

  // Input in window coordinates, sent through the X server.
  Result<void> move(int x, int y);
  Result<void> click(int x, int y);
  Result<void> type(std::string_view text);
  Result<void> key(std::string_view keys);  // xdotool key names: "Return", "ctrl+a", "Tab"
  // xdotool commands sent as one chain, no slower than they say: quick
  // input ("mousedown", "1", "mouseup", "1", "key", "--delay", "8", "d", …).
  Result<void> send_input(std::vector<std::string> xdotool_commands);
  // Mouse wheel notches at (x, y): positive scrolls the content down.
  Result<void> wheel(int x, int y, int notches);

  // The window as the X server shows it, saved as <screenshots>/<name>.png.
  Result<Screenshot> screenshot(const std::string& name);
  // What a failure needs to be understood: whether the launcher runs, its
  // window, a capture of the whole screen (saved as <name>-screen.png) and
  // the end of its standard error.
  std::string failure_report(const std::string& name);
  // Waits until `probe` accepts a fresh capture (kept as <name>.png).
  Result<Screenshot> wait_screen(const std::string& name, const std::function<bool(const Screenshot&)>& probe,
                                 std::chrono::milliseconds timeout);

  // Ends the launcher (SIGTERM, then SIGKILL after `grace`), keeping its
  // folders; `relaunch` starts it again on the same folders.
  void stop_launcher(std::chrono::milliseconds grace = std::chrono::seconds(5));
  Result<void> relaunch();

  // Another launcher on the same folders while this one runs; its exit code
  // (its output goes to launcher-second.log).
  Result<int> start_second(std::chrono::milliseconds timeout);
  // Under Wine, whose own "Wine System Tray" window holds the tray icons when
  // the X server has no tray host: clicks the launcher's icon there and an
  // entry of the menu it opens, the first ("Открыть") or the last ("Выход").
  enum class TrayEntry { First, Last };
  Result<void> click_wine_tray_menu(TrayEntry entry);
  // Unmaps the launcher's window as a window manager hiding it would.
  Result<void> hide_window();
  // After the launcher started its successor and ended (the restart after a
  // storage move): follows the new launcher process, found among this test
  // process's adopted orphans, so that waiting and stopping apply to it.
  Result<void> follow_successor(std::chrono::milliseconds timeout);

 private:
  explicit RealLauncher(RealLauncherOptions options);
  Result<void> spawn_launcher();
  Result<pid_t> spawn_with_log(const std::filesystem::path& log);
  Result<void> make_wine_prefix();
  Result<Screenshot> capture(const WindowRect& rect, const std::string& name);
  // Writes `shot` as screenshots/<name>.png and sets its path.
  Result<void> save(Screenshot& shot, const std::string& name);

  RealLauncherOptions options_;
  TempDir dir_;
  std::unique_ptr<devplatform::DemoPlatform> platform_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  int launches_ = 0;
  std::filesystem::path log_path_;
  std::optional<WindowsBuild> windows_;
};

// Waits for `condition`, checking every 50 ms.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace ozo::test
