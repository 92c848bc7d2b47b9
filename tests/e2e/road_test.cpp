// The road a player walks through the real launcher against the development
// platform, one test per stretch, each on fresh folders and signed in
// through the login card (the card itself and its errors are walked in
// sign_in_test.cpp). The stretches run in the order a player meets them;
// `scripts/demo --walk` runs them on a visible display.
//
// Play, the second project's shared downloads and the repair of a damaged
// file come between the project page and the settings; they are one walk
// in play_road_test.cpp, on the same helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "core/files.h"
#include "demo_platform.h"
#include "road.h"
#include "ui/kit/theme.h"

namespace ozo::test {
namespace {

using namespace std::chrono_literals;
using road::RailEntry;
using road::kGridTop;
using road::kDotBelowTop;
using road::kRowPitch;
using road::kGapX;
using road::online_dots;
using road::SettingsLook;
using road::settings_look;
using road::kBetaX;
using road::kBetaBelowMaxSlider;
using ui::Color32;

// The first gallery tile: its dark face while the picture loads, or the
// picture itself (a coloured gradient).
bool first_tile_shown(const Screenshot& s) {
  int face = 0, picture = 0, all = 0;
  for (int y = 495; y < 545; ++y)
    for (int x = 110; x < 390; ++x) {
      const Pixel p = s.at(x, y);
      ++all;
      if (near(p, ui::Color32::hex(0x141416), 5)) ++face;
      if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 30) ++picture;
    }
  return face * 10 > all * 6 || picture * 10 > all * 6;
}

std::string describe(const std::vector<road::Run>& runs) {
  std::string out;
  for (const auto& r : runs) out += std::to_string(r.first) + ".." + std::to_string(r.last) + " ";
  return out;
}

TEST(Road, HomeGridAndProjectPage) {
  OZO_REQUIRE_REAL_PROGRAM();
  auto run = road::start_signed_in({.name = "road-home"});
  ASSERT_TRUE(run) << run.error().text();
  RealLauncher& l = **run;
  auto* platform = l.platform();
  const std::size_t projects = platform->projects().size();
  ASSERT_EQ(projects, 6u);

  // The first row's pills turn green once the status servers answered.
  ASSERT_TRUE(l.move(kGapX, 400));
  auto top = l.wait_screen("real-road-home-top", road::first_row_online, 45s);
  ASSERT_TRUE(top) << top.error().text() << "\n" << l.log();

  // Every project's status server was asked by the launcher itself.
  EXPECT_TRUE(wait_until(
      [&] {
        for (std::size_t i = 0; i < projects; ++i)
          if (platform->status_pings(i) == 0) return false;
        return true;
      },
      30s));

  // At the bottom of the page the second and third rows are on screen,
  // each card with its green dot.
  ASSERT_TRUE(l.wheel(kGapX, 400, 25));
  auto bottom = l.wait_screen(
      "real-road-home-bottom",
      [](const Screenshot& s) {
        for (int column : {0, 1}) {
          const auto dots = online_dots(s, column);
          if (dots.size() < 2) return false;
          const auto& last = dots.back();
          const auto& before = dots[dots.size() - 2];
          if (std::abs(last.middle() - before.middle() - kRowPitch) > 3) return false;
          // The last row ends above the page's bottom margin.
          if (last.middle() < 480 || last.middle() > 600) return false;
        }
        return true;
      },
      30s);
  ASSERT_TRUE(bottom) << bottom.error().text() << "\n" << describe(online_dots(*top, 0));

  // Back to the top and into the first project.
  ASSERT_TRUE(l.wheel(kGapX, 400, -25));
  ASSERT_TRUE(l.wait_screen("real-road-home-again", [](const Screenshot& s) {
    return !online_dots(s, 0).empty() && std::abs(online_dots(s, 0).front().middle() - (kGridTop + kDotBelowTop)) <= 6;
  }, 20s));
  auto opened = road::open_project(l, 0, "real-road-project-opened");
  ASSERT_TRUE(opened) << opened.error().text();
  auto page = l.wait_screen(
      "real-road-project",
      [](const Screenshot& s) {
        // The server line's green dot, the first gallery tile, the pinned
        // news item and the first review's stars.
        return road::count_near(s, 92, 380, 106, 396, ui::ACCENT, 12) >= 20 && first_tile_shown(s) &&
               road::project_page_shown(s) &&
               road::count_near(s, 830, 470, 890, 492, ui::Color32::hex(0xD9B25A), 20) >= 10;
      },
      45s);
  ASSERT_TRUE(page) << page.error().text() << "\n" << l.log();
  for (const char* part : {"media", "reviews", "news"})
    EXPECT_GE(platform->request_count("GET", std::string("/api/launcher/instances/swamp-survival/") + part), 1u) << part;
}

TEST(Road, SettingsSurviveARestartWithTheSessionRestored) {
  OZO_REQUIRE_REAL_PROGRAM();
  auto run = road::start_signed_in({.name = "road-settings"});
  ASSERT_TRUE(run) << run.error().text();
  RealLauncher& l = **run;

  auto page = road::open_rail_page(l, RailEntry::Settings, "real-settings-page");
  ASSERT_TRUE(page) << page.error().text();
  auto before = settings_look(*page);
  ASSERT_TRUE(before) << "no memory sliders on " << page->path;
  EXPECT_FALSE(before->beta);
  const auto seen = road::read_settings(*page);
  const int min_row = seen.sliders[0].middle(), max_row = seen.sliders[1].middle();

  // Memory: both sliders further right; channel: beta. Each change is
  // checked on screen before the next, and the click sent again if a slow
  // frame missed it.
  auto change = [&](int x, int y, const std::function<bool(const SettingsLook&)>& done, const std::string& shot) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!l.click(x, y)) return false;
      (void)l.move(1000, 690);
      if (l.wait_screen(shot, [&](const Screenshot& s) {
            auto look = settings_look(s);
            return look && done(*look);
          }, road::kTaken))
        return true;
    }
    return false;
  };
  ASSERT_TRUE(change(420, min_row, [&](const SettingsLook& s) { return s.min_end > before->min_end + 40; },
                     "real-settings-min"));
  ASSERT_TRUE(change(560, max_row, [&](const SettingsLook& s) { return s.max_end > before->max_end + 40; },
                     "real-settings-max"));
  ASSERT_TRUE(change(kBetaX, max_row + kBetaBelowMaxSlider, [](const SettingsLook& s) { return s.beta; },
                     "real-settings-beta"));
  auto changed = l.screenshot("real-settings-changed");
  ASSERT_TRUE(changed);
  const auto look = settings_look(*changed);
  ASSERT_TRUE(look);

  // Nothing is written before "Сохранить".
  const auto unsaved = road::saved_settings(l.data_dir());
  EXPECT_TRUE(!unsaved || unsaved->channel == "stable") << "channel " << unsaved->channel;

  auto bottom = road::settings_to_bottom(l, "real-settings-bottom");
  ASSERT_TRUE(bottom) << bottom.error().text();
  const int save_row = road::read_settings(*bottom).save->middle();
  // "✓ Сохранено" beside the buttons (it fades within two seconds, so it is
  // watched for from the click on), then the file.
  auto confirmation = [&](const Screenshot& s) {
    int green = 0;
    for (int y = save_row - 8; y < save_row + 8; ++y)
      for (int x = road::kSettingsBackX + 74; x < road::kSettingsBackX + 180; ++x) {
        const Pixel p = s.at(x, y);
        if (p[1] > 70 && p[1] > p[0] + 25 && p[1] > p[2] + 40) ++green;
      }
    return green >= 10;
  };
  bool confirmed = false;
  for (int attempt = 0; attempt < 4 && !confirmed; ++attempt) {
    ASSERT_TRUE(l.click(300, save_row));
    confirmed = l.wait_screen("real-settings-saved", confirmation, 10s).has_value();
  }
  EXPECT_TRUE(confirmed);
  std::optional<road::SavedSettings> saved;
  wait_until([&] {
    saved = road::saved_settings(l.data_dir());
    return saved && saved->channel == "beta";
  }, road::kTaken);
  ASSERT_TRUE(saved) << l.log();
  EXPECT_EQ(saved->channel, "beta");
  EXPECT_GT(saved->min_ram_gb, 4);
  EXPECT_GT(saved->max_ram_gb, 8);
  EXPECT_GE(saved->max_ram_gb, saved->min_ram_gb);

  // A restart: the stored session brings the main window back without the
  // login card ever showing.
  ASSERT_TRUE(l.relaunch());
  ASSERT_TRUE(l.wait_window_size(1180, 700, road::kOpened));
  bool login_seen = false;
  auto home = l.wait_screen("real-settings-restarted", [&](const Screenshot& s) {
    login_seen = login_seen || road::login_card_shown(s);
    return road::rail_shows(s, RailEntry::Home);
  }, road::kOpened);
  ASSERT_TRUE(home) << home.error().text();
  EXPECT_FALSE(login_seen);

  // The settings page shows what was saved, and the file still holds it.
  auto again = road::open_rail_page(l, RailEntry::Settings, "real-settings-after-restart");
  ASSERT_TRUE(again) << again.error().text();
  const auto kept = settings_look(*again);
  ASSERT_TRUE(kept);
  EXPECT_NEAR(kept->min_end, look->min_end, 2);
  EXPECT_NEAR(kept->max_end, look->max_end, 2);
  EXPECT_TRUE(kept->beta);
  const auto file = road::saved_settings(l.data_dir());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->min_ram_gb, saved->min_ram_gb);
  EXPECT_EQ(file->max_ram_gb, saved->max_ram_gb);
  EXPECT_EQ(file->channel, "beta");

  // "Назад" with a session leads home.
  auto back_bottom = road::settings_to_bottom(l, "real-settings-bottom-again");
  ASSERT_TRUE(back_bottom) << back_bottom.error().text();
  const int back_row = road::read_settings(*back_bottom).save->middle();
  bool home_again = false;
  for (int attempt = 0; attempt < 2 && !home_again; ++attempt) {
    ASSERT_TRUE(l.click(road::kSettingsBackX, back_row));
    (void)l.move(1000, 690);
    home_again = l.wait_screen("real-settings-back-home",
                               [](const Screenshot& s) { return road::rail_shows(s, RailEntry::Home); }, road::kTaken)
                     .has_value();
  }
  EXPECT_TRUE(home_again);
}

TEST(Road, FriendsAndProfileThenSignOut) {
  OZO_REQUIRE_REAL_PROGRAM();
  auto run = road::start_signed_in({.name = "road-friends"});
  ASSERT_TRUE(run) << run.error().text();
  RealLauncher& l = **run;
  const auto token_file = l.data_dir() / "session.secret";
  // Written by the storage worker just after the sign-in.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(token_file); }, 10s));

  // The demo data: Kamysh's request with its "Принять", Лягушка playing
  // (green dot) and Kuvshinka offline (grey dot).
  auto friends = road::open_rail_page(l, RailEntry::Friends, "real-road-friends");
  ASSERT_TRUE(friends) << friends.error().text();
  // Under the header the status line keeps its 20 points, shown or not.
  auto shown = l.wait_screen("real-road-friends", [](const Screenshot& s) {
    return road::count_near(s, 650, 242, 730, 258, ui::ACCENT, 12) >= 200 &&
           road::count_near(s, 258, 346, 270, 358, ui::ACCENT, 20) >= 20 &&
           road::count_near(s, 258, 346 + 66, 270, 358 + 66, ui::ACCENT, 40) == 0;
  }, 30s);
  ASSERT_TRUE(shown) << shown.error().text();

  // The profile's overview: the account record arrived (the "Подтверждён"
  // badge of the demo player's e-mail).
  auto profile = road::open_rail_page(l, RailEntry::Profile, "real-road-profile");
  ASSERT_TRUE(profile) << profile.error().text();
  auto account = l.wait_screen("real-road-profile", [](const Screenshot& s) {
    int badge = 0;
    for (int y = 242; y < 261; ++y)
      for (int x = 442; x < 530; ++x) {
        const Pixel p = s.at(x, y);
        if (p[1] > 90 && p[1] > p[0] + 25 && p[1] > p[2] + 40) ++badge;
      }
    return badge >= 60;
  }, 30s);
  ASSERT_TRUE(account) << account.error().text();

  // Signing out: the platform ends the demo player's sessions (as signing
  // out elsewhere does); the next friend action is refused with 401 and the
  // launcher signs out for good: the login card, no stored token.
  ASSERT_TRUE(road::open_rail_page(l, RailEntry::Friends, "real-road-friends-again"));
  l.platform()->end_sessions("demo");
  bool login = false;
  for (int attempt = 0; attempt < 2 && !login; ++attempt) {
    ASSERT_TRUE(l.click(688, 250));  // "Принять"
    login = l.wait_screen("real-road-signed-out", road::login_card_shown, 30s).has_value();
  }
  ASSERT_TRUE(login);
  EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(token_file); }, road::kTaken));
  // Nor does a new start find a session: it opens on the login card.
  ASSERT_TRUE(l.relaunch());
  ASSERT_TRUE(l.wait_window_size(1180, 700, road::kOpened));
  auto fresh = l.wait_screen("real-road-signed-out-restart", road::login_card_shown, road::kOpened);
  EXPECT_TRUE(fresh) << fresh.error().text();
}

TEST(Road, ASecondStartRaisesTheFirstWindowAndEnds) {
  OZO_REQUIRE_REAL_PROGRAM();
  auto run = road::start_signed_in({.name = "road-second"});
  ASSERT_TRUE(run) << run.error().text();
  RealLauncher& l = **run;

  ASSERT_TRUE(l.hide_window());
  auto second = l.start_second(60s);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*second, 0);
  // The first launcher's window is back on screen, still on its page, and
  // that launcher still runs; the second one never opened a window.
  EXPECT_TRUE(l.wait_window(road::kOpened));
  auto back = l.wait_screen("real-road-raised", [](const Screenshot& s) { return road::rail_shows(s, RailEntry::Home); },
                            road::kOpened);
  EXPECT_TRUE(back) << back.error().text();
  EXPECT_TRUE(l.running());
  auto second_log = read_file(l.root() / "launcher-second.log");
  ASSERT_TRUE(second_log);
  EXPECT_EQ(second_log->find("[endpoint-race]"), std::string::npos) << *second_log;
}

}  // namespace
}  // namespace ozo::test
