// Moving the launcher's data folder through the real window: the folder
// dialog (a fake `zenity` first on the launcher's PATH answers it), the
// confirmation, the move with the restart button, and the launcher that the
// restart starts working from the new place with everything there.
#include <gtest/gtest.h>

#include <fstream>

#include "core/files.h"
#include "demo_platform.h"
#include "road.h"
#include "ui/kit/theme.h"

namespace ozo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using road::RailEntry;

// The confirmation dialog is centred over the page area (0, 36)–(1180, 700).
constexpr int kMoveButtonX = 692;
constexpr int kMoveButtonY = 443;

bool confirm_dialog_shown(const Screenshot& s) {
  return road::count_near(s, 610, 430, 640, 456, ui::ACCENT, 12) + road::count_near(s, 610, 430, 640, 456, ui::ACCENT_HOVER, 12) >= 600;
}

// The accent button of the storage card: the last card button above
// "Сохранить" ("Обзор…" before the move, "Перезапустить" after it).
std::optional<int> storage_button_row(const Screenshot& s) {
  const auto seen = road::read_settings(s);
  if (!seen.save) return std::nullopt;
  std::optional<int> row;
  for (const auto& b : seen.card_buttons)
    if (b.last < seen.save->first) row = b.middle();
  return row;
}

std::string environment_of(pid_t pid) {
  auto text = read_file("/proc/" + std::to_string(pid) + "/environ");
  return text ? *text : std::string();
}

TEST(StorageMoveProgram, PicksAFolderMovesTheDataAndRestartsFromIt) {
  OZO_REQUIRE_REAL_PROGRAM();
  // The dialog program records how it was asked and answers with the folder
  // "elsewhere" beside the test's folders.
  const std::string zenity =
      "#!/bin/sh\n"
      "root=\"$(cd \"$(dirname \"$0\")/..\" && pwd)\"\n"
      "printf '%s\\n' \"$@\" > \"$root/zenity-args\"\n"
      "mkdir -p \"$root/elsewhere\"\n"
      "printf '%s\\n' \"$root/elsewhere\"\n";
  auto run = road::start_signed_in({.name = "storage-move", .programs = {{"zenity", zenity}}});
  ASSERT_TRUE(run) << run.error().text();
  RealLauncher& l = **run;
  const fs::path old_data = l.data_dir();
  const fs::path new_root = l.root() / "elsewhere" / "OZO Launcher";
  ASSERT_TRUE(write_file_atomic(old_data / "marker.txt", "kept"));
  // Written by the storage worker just after the sign-in.
  ASSERT_TRUE(wait_until([&] { return fs::exists(old_data / "session.secret"); }, 10s));

  ASSERT_TRUE(road::open_rail_page(l, RailEntry::Settings, "real-storage-settings"));
  auto bottom = road::settings_to_bottom(l, "real-storage-bottom");
  ASSERT_TRUE(bottom) << bottom.error().text();
  const auto browse = storage_button_row(*bottom);
  ASSERT_TRUE(browse) << "no \"Обзор…\" on " << bottom->path;

  // "Обзор…" runs the dialog on a worker; its answer opens the confirmation.
  std::optional<Screenshot> dialog;
  for (int attempt = 0; attempt < 3 && !dialog; ++attempt) {
    ASSERT_TRUE(l.click(330, *browse));
    (void)l.move(1000, 690);
    if (auto shown = l.wait_screen("real-storage-confirm", confirm_dialog_shown, 15s)) dialog = *shown;
  }
  ASSERT_TRUE(dialog) << l.log();
  auto args = read_file(l.root() / "zenity-args");
  ASSERT_TRUE(args);
  EXPECT_NE(args->find("--directory"), std::string::npos) << *args;

  // "Перенести": the move runs; the dialog closes and the data arrives.
  bool moving = false;
  for (int attempt = 0; attempt < 3 && !moving; ++attempt) {
    ASSERT_TRUE(l.click(kMoveButtonX, kMoveButtonY));
    (void)l.move(1000, 690);
    moving = l.wait_screen("real-storage-moving", [](const Screenshot& s) { return !confirm_dialog_shown(s); }, 10s)
                 .has_value();
  }
  ASSERT_TRUE(moving) << l.log();
  ASSERT_TRUE(wait_until([&] { return fs::exists(new_root / "game_data" / "marker.txt"); }, 60s)) << l.log();
  EXPECT_FALSE(fs::exists(old_data / "marker.txt"));
  auto registry = read_file(l.root() / "home" / ".config" / "ozo-project" / "registry.json");
  ASSERT_TRUE(registry);
  EXPECT_NE(registry->find(new_root.string()), std::string::npos) << *registry;

  // "Перезапустить" (the card is shorter now: the page is scrolled down
  // again to find it): a new launcher starts from the new root and this one
  // ends; the new one finds the session that moved along and opens signed in.
  bool restarting = false;
  for (int attempt = 0; attempt < 3 && !restarting; ++attempt) {
    auto card = road::settings_to_bottom(l, "real-storage-restart-offered");
    ASSERT_TRUE(card) << card.error().text();
    const auto restart = storage_button_row(*card);
    ASSERT_TRUE(restart) << "no \"Перезапустить\" on " << card->path;
    ASSERT_TRUE(l.click(330, *restart));
    restarting = wait_until([&] { return !l.running(); }, 15s);
  }
  ASSERT_TRUE(restarting) << l.log();
  ASSERT_TRUE(l.follow_successor(road::kOpened)) << l.log();
  const std::string env = environment_of(l.pid());
  EXPECT_NE(env.find("OZO_GAME_DATA=" + (new_root / "game_data").string()), std::string::npos);
  ASSERT_TRUE(l.wait_window_size(1180, 700, road::kOpened));
  bool login_seen = false;
  auto home = l.wait_screen("real-storage-restarted", [&](const Screenshot& s) {
    login_seen = login_seen || road::login_card_shown(s);
    return road::rail_shows(s, RailEntry::Home);
  }, road::kOpened);
  ASSERT_TRUE(home) << home.error().text();
  EXPECT_FALSE(login_seen);
  EXPECT_EQ(read_file(new_root / "game_data" / "marker.txt").value_or(""), "kept");
  // The old data folder is gone: nothing is written there any more.
  EXPECT_TRUE(wait_until([&] { return !fs::exists(old_data); }, 20s));
  // The settings page of the new launcher works from the new root.
  ASSERT_TRUE(road::open_rail_page(l, RailEntry::Settings, "real-storage-settings-after"));
}

}  // namespace
}  // namespace ozo::test
