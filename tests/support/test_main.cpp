// Every test process runs with its home, XDG folders and data folder inside a
// fresh temporary folder, and without a session bus, so nothing can reach the
// real home or the real keyring.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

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
  return RUN_ALL_TESTS();
}
