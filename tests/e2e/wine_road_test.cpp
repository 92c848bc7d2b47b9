// The player's road through the Windows launcher (ozo-launcher.exe) under
// Wine, driven like the Linux walks: real input events under Xvfb, the
// development platform in-process, a network of its own. The platform serves
// the Windows runtime with a stand-in java.exe (tests/fixtures/java_exe) that
// checks the launch command and plays the game's start-up lines.
//
// Runs when OZO_WINDOWS_BUILD_DIR names the Windows build (scripts/test sets
// it after scripts/build-windows); skipped otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "core/files.h"
#include "demo_platform.h"
#include "road.h"
#include "support/play_walk.h"
#include "support/real_program.h"
#include "support/sync_fixtures.h"
#include "ui/kit/theme.h"

namespace ozo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using road::RailEntry;


// The lines of a file, or none while it cannot be read.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// The game's processes: Wine names them by their Windows command line, in
// which the runtime's java.exe under `data` comes first.
std::vector<pid_t> games_running(const fs::path& data) {
  const std::string runtime = wine_path(data / "runtime");
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto raw = read_file(entry.path() / "cmdline");
    if (!raw) continue;
    std::string text = *raw;
    std::replace(text.begin(), text.end(), '\0', ' ');
    // Wine may name the drive in lower case.
    std::string lower = text, want = runtime;
    for (auto* s : {&lower, &want}) std::transform(s->begin(), s->end(), s->begin(), ::tolower);
    if (lower.find(want) != std::string::npos && lower.find("java.exe") != std::string::npos)
      out.push_back(std::stoi(name));
  }
  return out;
}

TEST(WineRoad, ThePlayersRoadThroughTheWindowsLauncher) {
  OZO_REQUIRE_WINDOWS_PROGRAM();
  auto run = RealLauncher::start({.name = "wine", .windows = true});
  ASSERT_TRUE(run) << run.error().text();
  RealLauncher& l = **run;
  devplatform::DemoPlatform& platform = *l.platform();

  // ---- First start: the splash strip drawn (not merely mapped), then the
  // main window with the login card.
  std::optional<Screenshot> splash;
  // The pill drawn: its step text and the accent progress line.
  auto drawn = [](const Screenshot& s) {
    int bright = 0, accent = 0;
    for (int y = 0; y < s.image.height; ++y)
      for (int x = 60; x < s.image.width; ++x) {
        bright += brightest(s.at(x, y)) > 150;
        accent += near(s.at(x, y), ui::ACCENT, 24);
      }
    return bright >= 30 && accent >= 20;
  };
  wait_until(
      [&] {
        const auto w = l.window();
        if (w && w->width == 420 && w->height == 64) {
          if (auto shot = l.screenshot("wine-splash"); shot && drawn(*shot)) splash = *shot;
        }
        return splash.has_value() || (w && w->width == 1180);
      },
      120s);
  EXPECT_TRUE(splash) << "no splash strip drawn before the main window\n" << l.log();
  auto signed_in = road::sign_in(l, "wine");
  ASSERT_TRUE(signed_in) << signed_in.error().text();

  // ---- Home: live "ОНЛАЙН" counts from the platform's status servers.
  ASSERT_TRUE(l.move(road::kGapX, 400));
  auto online = l.wait_screen("wine-home-online", road::first_row_online, 60s);
  ASSERT_TRUE(online) << online.error().text() << "\n" << l.log();
  EXPECT_GT(platform.status_pings(0), 0u);
  EXPECT_GT(platform.status_pings(1), 0u);

  // ---- A project, Play: the pack synced from the pool, the game started.
  auto page = road::open_project(l, 0, "wine-project");
  ASSERT_TRUE(page) << page.error().text();
  ASSERT_TRUE(l.wait_screen("wine-ready", settled_ready(kSwampAccent), 60s)) << l.log();
  const fs::path game_log = l.data_dir() / "instances" / kSwamp / "profile" / "minecraft.log";
  // Once the game's log shows it is up, the launcher goes to the tray: its
  // window leaves the screen. The press is sent again only while the button
  // still shows ready (a second press on a running flow would cancel it).
  bool hidden = false;
  for (int press = 0; press < 4 && !hidden; ++press) {
    ASSERT_TRUE(l.click(kPlayX, kButtonY));
    pointer_away(l);
    bool taken = false;
    wait_until([&] {
      if (!l.window()) return hidden = true;
      auto now = l.screenshot("wine-pressed");
      return taken = now && !settled_ready(kSwampAccent)(*now);
    }, 10s);
    if (taken) hidden = wait_until([&] { return !l.window(); }, 300s);
  }
  ASSERT_TRUE(hidden) << "the window did not go to the tray when the game was up\nlauncher running: " << l.running()
                      << "\n" << l.log() << "\ngame log:\n" << read_file(game_log).value_or("none");

  const fs::path pack = l.data_dir() / "instances" / kSwamp / "pack";
  const std::vector<PackServer*> served = platform.packs(kSwamp);
  ASSERT_FALSE(served.empty());
  for (const auto& f : served[0]->files()) {
    EXPECT_EQ(read_file(pack / f.path).value_or("<missing>"), f.data) << f.path;
    // The pack's copy is a link of the pool's entry, not a second copy.
    std::error_code ec;
    EXPECT_GE(fs::hard_link_count(pack / f.path, ec), 2u) << f.path;
  }

  // The stand-in java.exe of the Windows runtime took the command (it ends
  // at once with its reason when it does not) and wrote the start-up lines.
  ASSERT_TRUE(wait_until([&] { return log_holds(game_log, "Setting user: demo"); }, 60s))
      << read_file(game_log).value_or("no game log") << "\n" << l.log();
  const auto args = lines_of(game_log);
  const std::string kArg = "java stand-in arg=";
  auto arg_after = [&](std::string_view key) -> std::string {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == kArg + std::string(key)) return args[i + 1].substr(kArg.size());
    return {};
  };
  const std::string class_path = arg_after("-cp");
  EXPECT_NE(class_path.find(';'), std::string::npos) << class_path;
  EXPECT_EQ(arg_after("--username"), "demo");
  EXPECT_TRUE(std::any_of(args.begin(), args.end(), [&](const std::string& a) {
    return a.starts_with(kArg + "-javaagent:") && a.find("authlib-injector.jar=http") != std::string::npos;
  }));
  EXPECT_FALSE(games_running(l.data_dir()).empty()) << "no java.exe under the data folder's runtime";

  // The tray menu's "Открыть" brings the window back, with "ОСТАНОВИТЬ".
  auto opened = l.click_wine_tray_menu(RealLauncher::TrayEntry::First);
  ASSERT_TRUE(opened) << opened.error().text();
  auto playing = l.wait_screen("wine-playing", shows_playing, 30s);
  ASSERT_TRUE(playing) << playing.error().text() << "\n" << l.log();

  // "ОСТАНОВИТЬ" ends the game; the button is ready again.
  auto stopped = press_until(l, kPlayX, kButtonY, "wine-stopped", shows_playing, settled_ready(kSwampAccent), 60s);
  ASSERT_TRUE(stopped) << stopped.error().text() << "\n" << l.log();
  EXPECT_TRUE(wait_until([&] { return games_running(l.data_dir()).empty(); }, 30s)) << "the game still runs";

  // ---- Close hides the window to the tray; the launcher keeps running.
  ASSERT_TRUE(l.click(1180 - 22, 16));
  EXPECT_TRUE(wait_until([&] { return !l.window(); }, 20s)) << "the window stayed on screen\n" << l.log();
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(l.running()) << "closing ended the launcher\n" << l.log();

  // ---- A second start raises the first window and ends.
  auto second = l.start_second(120s);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*second, 0) << read_file(l.root() / "launcher-second.log").value_or("");
  EXPECT_TRUE(wait_until([&] { return l.window().has_value(); }, 20s)) << "the first window did not come back";
  auto raised = l.wait_screen("wine-raised", road::project_page_shown, 20s);
  EXPECT_TRUE(raised) << raised.error().text();
  EXPECT_TRUE(l.running());

  // ---- Settings: the beta channel saved, kept across a restart that
  // restores the session from Credential Manager.
  auto home_again = click_until(l, kBackX, kBackY, "wine-home-again",
                                [](const Screenshot& s) { return road::rail_shows(s, RailEntry::Home); }, 10s);
  ASSERT_TRUE(home_again) << home_again.error().text();
  auto settings = road::open_rail_page(l, RailEntry::Settings, "wine-settings");
  ASSERT_TRUE(settings) << settings.error().text();
  const auto seen = road::read_settings(*settings);
  ASSERT_EQ(seen.sliders.size(), 2u) << settings->path;
  const int beta_y = seen.sliders[1].middle() + road::kBetaBelowMaxSlider;
  auto beta = click_until(l, road::kBetaX, beta_y, "wine-settings-beta", [](const Screenshot& s) {
    auto look = road::settings_look(s);
    return look && look->beta;
  }, 5s);
  ASSERT_TRUE(beta) << beta.error().text();
  auto bottom = road::settings_to_bottom(l, "wine-settings-bottom");
  ASSERT_TRUE(bottom) << bottom.error().text();
  const int save_row = road::read_settings(*bottom).save->middle();
  std::optional<road::SavedSettings> saved;
  for (int attempt = 0; attempt < 4; ++attempt) {
    ASSERT_TRUE(l.click(300, save_row));
    if (wait_until([&] { return (saved = road::saved_settings(l.data_dir())) && saved->channel == "beta"; }, 5s)) break;
  }
  ASSERT_TRUE(saved && saved->channel == "beta") << l.log();

  // The tray menu's "Выход" ends the launcher; then it is started again.
  auto quit = l.click_wine_tray_menu(RealLauncher::TrayEntry::Last);
  ASSERT_TRUE(quit) << quit.error().text();
  ASSERT_TRUE(wait_until([&] { return !l.running(); }, 30s)) << "\"Выход\" did not end the launcher\n" << l.log();
  EXPECT_EQ(l.exit_code(), std::optional<int>(0)) << l.log();
  const std::size_t validations = platform.request_count("POST", "/api/auth/validate");
  // Whether the restarted launcher asked the platform about its session: a
  // login card after a restart is either a token not found or an answer lost.
  auto restore_asked = [&] {
    return "session checks the platform took after the restart: " +
           std::to_string(static_cast<long long>(platform.request_count("POST", "/api/auth/validate")) -
                          static_cast<long long>(validations));
  };
  ASSERT_TRUE(l.relaunch());
  ASSERT_TRUE(l.wait_window_size(1180, 700, 120s)) << l.log();
  bool login_seen = false;
  auto home = l.wait_screen("wine-restarted", [&](const Screenshot& s) {
    login_seen = login_seen || road::login_card_shown(s);
    return road::rail_shows(s, RailEntry::Home);
  }, 60s);
  ASSERT_TRUE(home) << home.error().text() << "\n" << restore_asked() << (login_seen ? "; the login card showed" : "")
                    << "\n" << l.log();
  EXPECT_FALSE(login_seen) << "the session was not restored; " << restore_asked();
  // From Credential Manager: the data folder's fallback file was never needed.
  EXPECT_FALSE(fs::exists(l.data_dir() / "session.secret"));
  auto again = road::open_rail_page(l, RailEntry::Settings, "wine-settings-after-restart");
  ASSERT_TRUE(again) << again.error().text();
  const auto kept = road::settings_look(*again);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->beta);
}

}  // namespace
}  // namespace ozo::test
