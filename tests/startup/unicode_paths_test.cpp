// The data folder, its configuration and the pool's hard links under folder
// names outside ASCII (Cyrillic, an emoji): paths are UTF-8 text in files and
// settings and wide on Windows calls, and must survive the round trip.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/files.h"
#include "platform/file.h"
#include "startup/config.h"
#include "startup/data_dir.h"
#include "support/temp_dir.h"
#include "sync/pool.h"
#include "core/sha256.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;

fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string utf8_text(const fs::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

TEST(UnicodePaths, DataFolderConfigAndPoolUnderACyrillicFolder) {
  test::TempDir tmp;
  const fs::path install = tmp.path() / utf8_path("Игры ОЗО 🎮");

  // The install location gives the data folder; the same text from the
  // environment (UTF-8) names the same folder.
  const fs::path data = resolve_data_root({.install_location = install});
  EXPECT_EQ(data, install / "game_data");
  EXPECT_EQ(resolve_data_root({.game_data_env = utf8_text(data)}), data);

  // The configuration file in that folder is written and read back.
  Config config = default_config();
  config.remember_username = "Игрок";
  auto saved = save_config_at(data / "config.json", config);
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
  const Config loaded = load_config_at(data / "config.json", [](const std::string&) {});
  EXPECT_EQ(loaded.remember_username, config.remember_username);

  // A pool entry and its hard link in a pack folder with a Cyrillic name.
  const std::string bytes = "мод";
  const std::string sha = sha256_hex(bytes);
  const fs::path dest = data / utf8_path("instances/сервер/pack/mods/мод.jar");
  auto put = pool_insert_bytes(data, sha, bytes, dest, "mods/мод.jar");
  ASSERT_TRUE(put.has_value()) << put.error().text();
  EXPECT_EQ(read_file(dest).value_or(""), bytes);
  auto entry = file_status(pool_entry_path(data, sha));
  auto linked = file_status(dest);
  ASSERT_TRUE(entry.has_value() && linked.has_value());
  EXPECT_EQ(entry->id, linked->id) << "a hard link, not a copy";
  EXPECT_EQ(linked->links, 2u);
  EXPECT_FALSE(linked->owner_writable());
}

}  // namespace
}  // namespace ozo
