/*
 * Runs the real `windows-deps-pins` script against a fake `apt-cache`, so the versions Debian
 * seems to serve are chosen by each test and no network or apt lists are needed. A test writes the
 * fake into a temporary `bin`, runs the script with that directory first in PATH, then checks the
 * exit code and the exact warnings. The fake must be written before the run, and writing it again
 * replaces the earlier answers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/captured_process.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;

void put_pins_file(const fs::path& p, const std::string& text, bool program = false) {
  fs::create_directories(p.parent_path());
  // The unnamed stream closes at the end of this statement, so the text is fully written before
  // the file is made executable and run.
  std::ofstream(p, std::ios::binary) << text;
  if (program) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

// apt-cache as apt's lists would answer `showsrc`, from the shell's case table.
void put_apt_cache(const fs::path& bin, const std::string& cases) {
  // Any subcommand but `showsrc` fails. A package with no case prints nothing and exits 0, which
  // is how an unlisted package looks to the script.
  put_pins_file(bin / "apt-cache", "#!/bin/sh\n[ \"$1\" = showsrc ] || exit 1\ncase \"$2\" in\n" + cases + "esac\n",
                true);
}

CapturedRun run_pins(const test::TempDir& tmp, const std::string& recipe) {
  // The fake's directory comes first so that it hides a real `apt-cache`; the system directories
  // stay for the shell and its tools.
  const std::string path = "PATH=" + (tmp / "bin").string() + ":/usr/bin:/bin";
  std::vector<std::string> argv{OZO_TEST_SCRIPTS_DIR "/windows-deps-pins"};
  // With no argument the script reads its own default recipe.
  if (!recipe.empty()) argv.push_back(recipe);
  auto run = run_captured(argv, std::chrono::seconds(60), 1 << 20, {path});
  EXPECT_TRUE(run.has_value()) << run.error().text();
  return run.value_or(CapturedRun{});
}

TEST(WindowsDepsPins, WarnsOnlyOfAPinBehindDebiansNewestVersion) {
  test::TempDir tmp("ozo-pins");
  put_apt_cache(tmp / "bin",
                "openssl) printf 'Package: openssl\\nVersion: 3.0.20-1~deb12u2\\n\\nPackage: openssl\\n"
                "Version: 3.0.22-1~deb12u2\\n\\nPackage: openssl-extra\\nVersion: 9.9-1\\n' ;;\n"
                "curl) printf 'Package: curl\\nVersion: 7.88.1-10+deb12u15\\n' ;;\n"
                "libjpeg-turbo) printf 'Package: libjpeg-turbo\\nVersion: 2.1.5-3\\n' ;;\n");
  // The epoch decides libjpeg-turbo: 1:2.1.5-2 is newer than 2.1.5-3, which counts as epoch 0, so
  // there is no warning although -2 is below -3.
  put_pins_file(tmp / "windows-deps",
                "key=1\nsources=(\n  openssl=3.0.20-1~deb12u2\n  curl=7.88.1-10+deb12u15\n"
                "  libjpeg-turbo=1:2.1.5-2\n  unlisted=1.0-1\n)\nother=(\n  zlib=0.1\n)\n");
  const CapturedRun run = run_pins(tmp, (tmp / "windows-deps").string());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err,
            "windows-deps-pins: warning: openssl is pinned to 3.0.20-1~deb12u2; Debian serves 3.0.22-1~deb12u2 "
            "(scripts/windows-deps, sources=)\n")
      << "the same version, an epoch above Debian's, an unlisted package and a line outside the pins say nothing";
}

// The real recipe's pins are all read: every one trails a Debian that serves
// epoch 99 of everything. No apt lists at all: silence, and still success.
TEST(WindowsDepsPins, ReadsEveryPinOfTheRealRecipeAndNeverFails) {
  test::TempDir tmp("ozo-pins");
  put_apt_cache(tmp / "bin", "*) printf 'Package: %s\\nVersion: 99:0-1\\n' \"$2\" ;;\n");
  const CapturedRun all = run_pins(tmp, "");
  EXPECT_EQ(all.exit_code, 0);
  for (const char* name : {"openssl is pinned", "curl is pinned", "imgui is pinned", "cpp-httplib is pinned"})
    EXPECT_NE(all.err.find(name), std::string::npos) << name << "\n" << all.err;

  put_apt_cache(tmp / "bin", "*) exit 100 ;;\n");
  const CapturedRun none = run_pins(tmp, "");
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.err, "");
}

}  // namespace
}  // namespace ozo
