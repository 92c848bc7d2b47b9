// Every test process runs with its home, XDG folders and data folder inside a
// fresh temporary folder, and without a session bus, so nothing can reach the
// real home or the real keyring.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/thread.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  static ozo::test::TempDir sandbox("ozo-test-home");
  const auto& root = sandbox.path();
  std::filesystem::create_directories(root / "home");
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "xdg-data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "xdg-config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "xdg-runtime").c_str(), 1);
  std::filesystem::create_directories(root / "xdg-runtime");
  ::setenv("OZO_GAME_DATA", (root / "game-data").c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("OZO_INSTALL_ROOT");
  ::unsetenv("OZO_BIN_DIR");
  ::testing::InitGoogleTest(&argc, argv);
  const int code = RUN_ALL_TESTS();
  // Workers the tests started end before the static objects go.
  std::vector<std::string> left;
  if (!ozo::stop_workers(std::chrono::seconds(3), &left)) {
    std::fprintf(stderr, "test process: %zu workers still running at exit:", left.size());
    for (const auto& name : left) std::fprintf(stderr, " '%s'", name.c_str());
    std::fprintf(stderr, "\n");
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}
