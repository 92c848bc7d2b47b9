#include <gtest/gtest.h>

#include <string>

#include "launch/game_process.h"

namespace ozo {
namespace {

std::string game_dir_line(const std::string& text) {
  const auto at = text.find("# game dir: ");
  if (at == std::string::npos) return {};
  return text.substr(at, text.find('\n', at) - at);
}

// A data folder written with "/" (an environment override, say) joined with
// the system's own separator still reads as one path with one separator.
TEST(JvmArgsText, GameDirectoryHasOneSeparator) {
#ifdef _WIN32
  const std::string dir = "C:/Games/OZO\\instances\\a\\profile";
  const std::string want = "# game dir: C:\\Games\\OZO\\instances\\a\\profile";
#else
  const std::string dir = "/games/ozo/instances/a/profile";
  const std::string want = "# game dir: /games/ozo/instances/a/profile";
#endif
  GameCommand c("java", dir);
  c.arg("-Xmx4G");
  EXPECT_EQ(game_dir_line(jvm_args_text(c, "java", dir)), want);
}

}  // namespace
}  // namespace ozo
