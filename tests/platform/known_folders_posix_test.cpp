/*
 * Checks how the local and roaming data folders are chosen from XDG_DATA_HOME, XDG_CONFIG_HOME and
 * HOME. Each table row puts its three values in place, asks for both folders and compares the
 * answers; a row that expects nothing wants an error with a fixed phrase instead.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace ozo {
namespace {

using test::ScopedEnv;
using Opt = std::optional<std::string>;

TEST(KnownFolders, XdgVariablesWithHomeFallback) {
  struct Case {
    const char* what;
    // An empty string here is a variable set to nothing, which is a different case from
    // std::nullopt.
    Opt xdg_data, xdg_config, home;
    Opt local, roaming;  // nothing: "cannot be resolved"
  };
  const Case cases[] = {
      {"both set", "/x/data", "/x/config", "/h", "/x/data", "/x/config"},
      {"unset", std::nullopt, std::nullopt, "/h", "/h/.local/share", "/h/.config"},
      {"empty counts as unset", "", "", "/h", "/h/.local/share", "/h/.config"},
      {"relative is ignored", "rel/data", "rel/config", "/h", "/h/.local/share", "/h/.config"},
      {"no home", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"relative home", "", "", "home", std::nullopt, std::nullopt},
      {"variables without home", "/x/data", "/x/config", std::nullopt, "/x/data", "/x/config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The guards last for one pass of the loop, so both lookups below must run before the pass
    // ends.
    ScopedEnv d("XDG_DATA_HOME", c.xdg_data), f("XDG_CONFIG_HOME", c.xdg_config), h("HOME", c.home);
    auto local = local_app_data_dir();
    auto roaming = roaming_app_data_dir();
    if (c.local) {
      ASSERT_TRUE(local) << local.error().text();
      EXPECT_EQ(*local, *c.local);
    } else {
      ASSERT_FALSE(local);
      EXPECT_NE(local.error().text().find("cannot be resolved"), std::string::npos);
    }
    if (c.roaming) {
      ASSERT_TRUE(roaming) << roaming.error().text();
      EXPECT_EQ(*roaming, *c.roaming);
    } else {
      ASSERT_FALSE(roaming);
      EXPECT_NE(roaming.error().text().find("cannot be resolved"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace ozo
