/*
 * Puts a shell script in the place of zenity and runs the dialog code under several locale
 * settings. The script answers only when its own charmap is UTF-8, so each case passes only if the
 * child was given a UTF-8 locale that is installed.
 */
#include "platform/file_dialog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;

// Like zenity, the stand-in refuses to run when its title cannot be shown in
// the locale's charset, and otherwise prints the chosen file.
TEST(FileDialog, TheDialogGetsAUtf8LocaleThatExists) {
  test::TempDir tmp("ozo-dialog");
  const fs::path program = tmp / "zenity";
  {
    // The block closes the stream, so the script is complete on disk and no longer open for
    // writing when it is run.
    std::ofstream out(program);
    out << "#!/bin/sh\n[ \"$(locale charmap 2>/dev/null)\" = UTF-8 ] || exit 255\necho /chosen/skin.png\n";
  }
  ::chmod(program.c_str(), 0755);

  struct Case {
    const char* name;
    std::optional<std::string> lc_all, lang;
  };
  const Case cases[] = {
      {"no locale at all", std::nullopt, std::nullopt},
      {"a locale that is not installed", std::nullopt, "xx_XX.UTF-8"},
      {"LC_ALL names a missing locale", "zz_ZZ.UTF-8", "C.UTF-8"},
      {"a locale that is not UTF-8", std::nullopt, "C"},
      {"the player's UTF-8 locale", std::nullopt, "C.UTF-8"},
  };
  for (const Case& c : cases) {
    // LC_ALL outranks LC_CTYPE, which outranks LANG. Clearing LC_CTYPE leaves the outcome to the
    // two values of the case; with LC_ALL set to zz_ZZ.UTF-8, the good LANG alone does not help.
    test::ScopedEnv lc_all("LC_ALL", c.lc_all), lc_ctype("LC_CTYPE", std::nullopt), lang("LANG", c.lang);
    ZenityDialogs dialogs(program.string());
    auto got = dialogs.pick({.title = "Выберите скин"});
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, std::optional<fs::path>("/chosen/skin.png")) << c.name;
  }
}

}  // namespace
}  // namespace ozo
