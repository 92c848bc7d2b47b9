// Every test process runs with its home, XDG folders and data folder inside a
// fresh temporary folder, and without a session bus, so nothing can reach the
// real home or the real keyring. (Under Wine the known folders live in the
// run's own temporary prefix.)
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/thread.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  using ozo::test::set_env;
  using ozo::test::unset_env;
  std::setlocale(LC_ALL, "");
  static ozo::test::TempDir sandbox("ozo-test-home");
  const auto& root = sandbox.path();
  std::filesystem::create_directories(root / "home");
  set_env("HOME", (root / "home").string());
  set_env("XDG_DATA_HOME", (root / "xdg-data").string());
  set_env("XDG_CONFIG_HOME", (root / "xdg-config").string());
  set_env("XDG_RUNTIME_DIR", (root / "xdg-runtime").string());
  std::filesystem::create_directories(root / "xdg-runtime");
  set_env("OZO_GAME_DATA", (root / "game-data").string());
  unset_env("DBUS_SESSION_BUS_ADDRESS");
  unset_env("DISPLAY");
  unset_env("WAYLAND_DISPLAY");
  unset_env("OZO_INSTALL_ROOT");
  unset_env("OZO_BIN_DIR");
  ::testing::InitGoogleTest(&argc, argv);
  const int code = RUN_ALL_TESTS();
  // Workers the tests started are asked to end; the process then ends as
  // the launcher's does, without destroying the static objects under them.
  std::vector<std::string> left;
  if (!ozo::stop_workers(std::chrono::seconds(3), &left)) {
    std::fprintf(stderr, "test process: %zu workers still running at exit:", left.size());
    for (const auto& name : left) std::fprintf(stderr, " '%s'", name.c_str());
    std::fprintf(stderr, "\n");
  } else {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  ozo::end_process_now(code);
}
