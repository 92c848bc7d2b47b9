/*
 * Checks which store texts yield an install location and where the store file lives. One test
 * writes a table of JSON texts over the same file, one after another, and reads each back through
 * read_install_location_from. The other goes through the environment: it points XDG_CONFIG_HOME
 * into a temporary folder and reads with the argument-free read_install_location.
 */
#include "platform/install_location.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using test::write_text;

// The value goes in unescaped, so it must hold no quotes, backslashes or control characters.
std::string store_with(const std::string& value) { return "{\"InstallLocation\": \"" + value + "\"}"; }

TEST(InstallLocation, ValueRules) {
  // One slash and 1022 letters make 1023 UTF-16 units but 1 + 2 * 1022 = 2045 bytes, so a limit
  // counted in bytes would wrongly refuse it.
  const std::string cyrillic_1023 = [] {
    std::string s = "/";
    for (int i = 0; i < 1022; ++i) s += "ж";  // two bytes, one UTF-16 unit
    return s;
  }();
  struct Case {
    const char* what;
    std::string file;
    std::optional<std::string> expected;
  };
  // The longest accepted value has 1023 UTF-16 units. The emoji counts as two: 1 + 1021 + 2 = 1024
  // is refused, 1 + 1020 + 2 = 1023 is accepted.
  const Case cases[] = {
      {"plain", store_with("/opt/ozo"), "/opt/ozo"},
      {"other keys skipped", R"({"Other": 1, "InstallLocation": "/opt/o z"})", "/opt/o z"},
      {"escapes decoded", R"({"InstallLocation": "/opt/\u041e\u0417\u041e"})", "/opt/ОЗО"},
      {"missing key", R"({"Other": "/opt"})", std::nullopt},
      {"empty", store_with(""), std::nullopt},
      {"number", R"({"InstallLocation": 5})", std::nullopt},
      {"null", R"({"InstallLocation": null})", std::nullopt},
      {"array", R"({"InstallLocation": ["/opt"]})", std::nullopt},
      {"not an object", R"(["/opt"])", std::nullopt},
      {"broken", R"({"InstallLocation": "/opt")", std::nullopt},
      {"empty file", "", std::nullopt},
      {"repeated key", R"({"InstallLocation": "/a", "InstallLocation": "/b"})", std::nullopt},
      {"embedded NUL", R"({"InstallLocation": "/opt\u0000/x"})", std::nullopt},
      {"1023 units", store_with("/" + std::string(1022, 'a')), "/" + std::string(1022, 'a')},
      {"1024 units", store_with("/" + std::string(1023, 'a')), std::nullopt},
      {"1023 units, 2045 bytes", store_with(cyrillic_1023), cyrillic_1023},
      {"pair pushes past 1023", store_with("/" + std::string(1021, 'a') + "😀"), std::nullopt},
      {"pair fits", store_with("/" + std::string(1020, 'a') + "😀"), "/" + std::string(1020, 'a') + "😀"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(dir / "registry.json", c.file);
    auto got = read_install_location_from(dir / "registry.json");
    if (c.expected) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->string(), *c.expected);
    } else {
      // The streamed part runs only when the check fails, which is when got holds a path.
      EXPECT_FALSE(got) << got->string();
    }
  }
  EXPECT_FALSE(read_install_location_from(dir / "missing.json"));
  EXPECT_FALSE(read_install_location_from(dir.path()));  // a folder, not a file
}

TEST(InstallLocation, StoreLivesUnderTheConfigHome) {
  test::TempDir dir;
  test::ScopedEnv config("XDG_CONFIG_HOME", (dir / "cfg").string());
  EXPECT_EQ(install_location_store_path(), dir / "cfg/ozo-project/registry.json");
  EXPECT_FALSE(read_install_location());
  write_text(dir / "cfg/ozo-project/registry.json", store_with("/srv/games/OZO Launcher"));
  EXPECT_EQ(read_install_location(), fs::path("/srv/games/OZO Launcher"));
}

}  // namespace
}  // namespace ozo
