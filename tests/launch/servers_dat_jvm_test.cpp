// The servers.dat the launcher writes, read back by the game's own reader on
// a real JVM.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "launch/game_dir.h"
#include "platform/captured_process.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

using test::TempDir;

TEST(ServersDat, TheGamesReaderReadsEveryName) {
  // The game reads the strings with Java's DataInputStream.readUTF.
  const std::string reader = std::string(OZO_TEST_FIXTURE_DIR) + "/nbtreader.jar";
  TempDir tmp;
  struct Case {
    std::string name, address;
  } cases[] = {
      {"Test", "mc.example.org:25565"},
      {"Сервер 🎮 мечты", "play.example.org"},
      {std::string("nul\0inside", 11), "a"},
      {"𝕏", "\xF0\x9F\x98\x80.example"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(write_servers_dat(tmp / "servers.dat", c.name, c.address).has_value());
    auto run = run_captured({OZO_TEST_JAVA, "-cp", reader, "ServersDatReader", (tmp / "servers.dat").string()},
                            std::chrono::seconds(60));
    ASSERT_TRUE(run.has_value()) << run.error().text();
    EXPECT_EQ(run->exit_code, 0) << run->out << run->err;
    EXPECT_EQ(run->out, "name=" + c.name + "\nip=" + c.address + "\n");
  }
}

}  // namespace
}  // namespace ozo
