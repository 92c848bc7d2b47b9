#include "app/frame_update.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "launch/run_support.h"
#include "launch/stderr_capture.h"
#include "support/app_harness.h"
#include "core/files.h"
#include "platform/system_info.h"
#include "platform/words.h"
#include "support/scoped_env.h"
#include "support/system_traits.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
namespace vc = viewport_commands;
using namespace std::chrono_literals;
using test::AppHarness;
using test::ScopedEnv;

// Records which screens a frame drew.
class RecordingScreens final : public FrameScreens {
 public:
  void ensure_assets() override { calls.push_back("assets"); }
  void splash(const App&) override { calls.push_back("splash"); }
  void access_denied(std::string_view reason) override { calls.push_back("denied:" + std::string(reason)); }
  void main_window(App&) override { calls.push_back("main"); }
  // The clicks are handed out once and then reset, so a click set by a test reaches the next
  // banner drawn and no later one. It stays pending if a frame draws no banner.
  BannerClicks update_banner(std::string_view text) override {
    calls.push_back("banner:" + std::string(text));
    return std::exchange(next_clicks, {});
  }
  // Empties the record while returning it, so the next check starts from nothing.
  std::vector<std::string> take() { return std::exchange(calls, {}); }

  std::vector<std::string> calls;
  BannerClicks next_clicks;
};

// The two system lambdas read exe and exe_known when called, so a test may change either after the
// App exists. The members depend on declaration order: app, bin and exe are all built from h,
// which must therefore come first.
class FrameUpdate : public ::testing::Test {
 protected:
  AppHarness h;
  std::unique_ptr<App> app = h.app("http://127.0.0.1:9");
  RecordingScreens screens;
  // The install layout the running core sits in.
  fs::path bin = h.tmp / "bin";
  // The marker and restart tests look for their files in bin, two levels above this path, so the
  // depth of the layout matters as much as the names.
  fs::path exe = bin / "core-0.1.36" / ("launcher-core" + std::string(kExeSuffix));
  std::vector<fs::path> spawned;
  bool exe_known = true;
  FrameSystem system{
      .current_exe = [this]() -> Result<fs::path> {
        if (!exe_known) return fail("readlink /proc/self/exe: No such file or directory");
        return exe;
      },
      .spawn_and_exit = [this](const fs::path& p) { spawned.push_back(p); },
  };
  // The tests own the install folder; the override must not leak in.
  ScopedEnv no_bin_override{"OZO_BIN_DIR", std::nullopt};
  // Unset here so that the marker is named healthy-0.1.36.txt unless a test sets the variable
  // itself.
  ScopedEnv no_launch_version{"OZO_LAUNCH_VERSION", std::nullopt};

  void SetUp() override { fs::create_directories(exe.parent_path()); }

  // Gives the App a tray and returns the listener's end.
  Sender<TrayCommand> add_tray() {
    // The caller must hold on to the sender. Once it is destroyed the App's receiver is
    // disconnected, which is a case of its own below.
    auto [tx, rx] = channel<TrayCommand>();
    app->tray = Tray{nullptr, std::move(rx)};
    return tx;
  }

  // Drops the result of update_frame, which is true when the launcher should quit. Tests that care
  // about quitting call update_frame directly.
  void frame(bool close = false) { update_frame(*app, {.close_requested = close}, screens, system); }

  // The main window mode, past the splash.
  void checks_over() {
    // Both flags are set because a real splash would have left splash_sized true by the time the
    // checks end.
    app->checks_done = true;
    app->splash_sized = true;
  }
};

TEST_F(FrameUpdate, CloseWithATrayHidesTheWindowAndKeepsPollingJobsEvery600ms) {
  auto tray = add_tray();
  checks_over();
  // Marks the healthy marker as done, so this frame doesn't write one.
  app->healthy_written = true;
  frame(/*close=*/true);

  EXPECT_FALSE(app->window_visible);
  EXPECT_EQ(h.window->hide_count(), 1);
  EXPECT_EQ(h.window->taken_viewport(), std::vector<ViewportCommand>{vc::CancelClose{}});
  EXPECT_EQ(screens.take(), std::vector<std::string>{});  // nothing drawn once hidden

  // Hidden: the jobs still run (a staged update arrives), nothing is drawn,
  // and the next frame is asked for after 600 ms.
  auto [utx, urx] = channel<UpdateStatus>();
  app->bg_update_rx = std::move(urx);
  utx.send(UpdateStaged{"0.1.40"});
  // Earlier frames may have asked for repaints too. Clearing them means the 600 ms request can
  // only come from the hidden frame.
  h.repaint->clear();
  frame();
  EXPECT_TRUE(app->update_ready);
  EXPECT_TRUE(screens.take().empty());
  EXPECT_TRUE(h.repaint->asked_after(600ms));
  EXPECT_FALSE(app->window_visible);
}

TEST_F(FrameUpdate, CloseWithoutATrayQuitsAndStopsTheSync) {
  checks_over();
  app->healthy_written = true;
  // The test keeps its own reference to the flag, so it can still be read whatever the App does
  // with its copy.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  app->sync_cancel = cancel;
  // A constant of the platform decides which half runs: either closing minimises and the sync goes
  // on, or update_frame returns true and the sync is cancelled.
  if (kCloseWithoutTrayMinimises) {
    // The taskbar button brings it back: nothing quits or stops.
    EXPECT_FALSE(update_frame(*app, {.close_requested = true}, screens, system));
    EXPECT_EQ(h.window->taken_viewport(), (std::vector<ViewportCommand>{vc::CancelClose{}, vc::Minimise{}}));
    EXPECT_EQ(h.window->hide_count(), 0);
    EXPECT_FALSE(cancel->load());
    return;
  }
  EXPECT_TRUE(update_frame(*app, {.close_requested = true}, screens, system));

  // No CancelClose: the window's loop ends and the launcher with it.
  EXPECT_TRUE(h.window->taken_viewport().empty());
  EXPECT_EQ(h.window->hide_count(), 0);
  EXPECT_TRUE(cancel->load());
}

// A Hide followed by an Open must not hide at all, and two Opens must send Restore, Show and Raise
// once rather than twice. This shows that earlier commands are dropped, not carried out and then
// undone.
TEST_F(FrameUpdate, OnlyTheLastTrayCommandOfAFrameCounts) {
  struct Case {
    std::vector<TrayCommand> sent;
    bool visible_after;
    int hides;
    std::vector<WindowCommand> commands;
  } cases[] = {
      {{TrayCommand::Hide, TrayCommand::Open}, true, 0, {WindowCommand::Restore, WindowCommand::Show, WindowCommand::Raise}},
      {{TrayCommand::Open, TrayCommand::Hide}, false, 1, {}},
      {{TrayCommand::Open, TrayCommand::Open}, true, 0, {WindowCommand::Restore, WindowCommand::Show, WindowCommand::Raise}},
  };
  for (const auto& c : cases) {
    AppHarness hc;
    app = hc.app("http://127.0.0.1:9");
    auto tray = add_tray();
    // Each case starts in the opposite state to the one it expects, so a frame that ignored the
    // tray would fail. The window's own shown flag has to agree, because a shown window makes the
    // App count itself visible again.
    app->window_visible = !c.visible_after;
    hc.window->shown = !c.visible_after;
    for (TrayCommand t : c.sent) tray.send(t);
    frame();
    EXPECT_EQ(app->window_visible, c.visible_after);
    EXPECT_EQ(hc.window->hide_count(), c.hides);
    EXPECT_EQ(hc.window->taken_commands(), c.commands);
    // An opened window needs a frame at once instead of waiting for the slow hidden polling.
    if (c.visible_after) {
      EXPECT_GE(hc.repaint->now_requests, 1);
    }
  }
}

TEST_F(FrameUpdate, ADisconnectedTrayStillHidesOnClose) {
  { auto gone = add_tray(); }
  // The sender died with the block above, so the channel is closed but the tray is still set.
  // Having a tray, not a live channel, is what makes closing hide the window.
  frame(/*close=*/true);
  EXPECT_TRUE(app->tray.has_value());
  EXPECT_FALSE(app->window_visible);
  EXPECT_EQ(h.window->hide_count(), 1);
}

TEST_F(FrameUpdate, AWindowShownFromOutsideOrMissingCountsAsVisible) {
  auto tray = add_tray();
  app->window_visible = false;
  h.window->shown = false;
  frame();
  EXPECT_TRUE(screens.take().empty());
  EXPECT_FALSE(app->splash_shown) << "a splash nobody saw";

  // A second launch restored the window.
  h.window->shown = true;
  h.repaint->clear();
  // Moves the clock past the hidden frame, so a splash time wrongly taken from that frame would
  // differ from the one checked below.
  h.clock->advance(3s);
  frame();
  EXPECT_TRUE(app->window_visible);
  EXPECT_GE(h.repaint->now_requests, 1);
  EXPECT_EQ(screens.take(), (std::vector<std::string>{"splash"}));
  const MonoTime shown = h.clock->now();
  EXPECT_EQ(app->splash_shown, shown) << "the splash's time starts with its first frame";
  // A later frame at a different time must leave the recorded start alone.
  h.clock->advance(1s);
  frame();
  EXPECT_EQ(app->splash_shown, shown);
  screens.take();

  // No window to look at: drawing goes on.
  app->window_visible = false;
  h.window->present = false;
  frame();
  EXPECT_TRUE(app->window_visible);
  EXPECT_EQ(screens.take(), (std::vector<std::string>{"splash"}));
}

// The position is half the space left around a 420 by 64 window: (1280 - 420) / 2 = 430 and (720 -
// 64) / 2 = 328. With no monitor known, 750 and 508 are what a 1920 by 1080 screen would give. A
// 300 by 40 monitor would give -60 and -12, which are held at 0.
TEST_F(FrameUpdate, SplashGeometryIsSentOnceAndCentred) {
  struct Case {
    std::optional<WindowSize> monitor;
    vc::OuterPosition at;
  } cases[] = {
      {WindowSize{1280, 720}, {430, 328}},
      {std::nullopt, {750, 508}},
      {WindowSize{300, 40}, {0, 0}},
  };
  for (const auto& c : cases) {
    AppHarness hc;
    app = hc.app("http://127.0.0.1:9");
    hc.window->monitor = c.monitor;
    frame();
    // The second frame must add nothing to the three viewport commands of the first.
    frame();
    EXPECT_TRUE(app->splash_sized);
    EXPECT_EQ(hc.window->taken_viewport(),
              (std::vector<ViewportCommand>{vc::InnerSize{{420, 64}}, vc::MinInnerSize{{420, 64}}, c.at}));
  }
  // Three cases of two frames each, collected in the one shared recorder.
  EXPECT_EQ(screens.take(), (std::vector<std::string>{"splash", "splash", "splash", "splash", "splash", "splash"}));
}

TEST_F(FrameUpdate, ScreensFollowChecksBanAndBanner) {
  app->update_ready = true;
  app->staged_version = "0.1.40";
  frame();  // staged before the checks end: splash only
  EXPECT_EQ(screens.take(), (std::vector<std::string>{"splash"}));

  checks_over();
  frame();
  EXPECT_EQ(screens.take(), (std::vector<std::string>{"assets", "main", "banner:Обновление 0.1.40 готово — перезапустить"}));

  // The click comes back from the banner while it is being drawn, so that frame still shows it.
  // Only the following frame leaves it out, which is why the record is emptied in between.
  screens.next_clicks = {.dismiss = true};
  frame();
  EXPECT_TRUE(app->update_banner_dismissed);
  screens.take();
  frame();
  EXPECT_EQ(screens.take(), (std::vector<std::string>{"assets", "main"}));

  // Undoes the dismissal, so that only the ban can explain the absent banner.
  app->update_banner_dismissed = false;
  app->ban_reason = "читы";
  frame();  // never a banner over the ban screen
  EXPECT_EQ(screens.take(), (std::vector<std::string>{"assets", "denied:читы"}));
}

// The instance name must survive while the game is playing and be cleared by the first frame that
// finds the phase Ready. The clear colour is fully transparent until the checks are done, then
// opaque and nearly black.
TEST_F(FrameUpdate, ActivityIsForgottenWhileReadyAndClearColourFollowsTheChecks) {
  app->activity_instance = "alpha";
  app->play_phase = PlayPhase::Playing{42};
  frame();
  EXPECT_EQ(app->activity_instance, "alpha");
  app->play_phase = PlayPhase::Ready{};
  frame();
  EXPECT_FALSE(app->activity_instance);

  EXPECT_EQ(clear_color(*app), (std::array<float, 4>{0, 0, 0, 0}));
  app->checks_done = true;
  EXPECT_EQ(clear_color(*app), (std::array<float, 4>{2 / 255.0f, 3 / 255.0f, 3 / 255.0f, 1.0f}));
}

TEST(UpdateBannerText, NamesTheStagedVersionWhenThereIsOne) {
  EXPECT_EQ(update_banner_text("0.2.0"), "Обновление 0.2.0 готово — перезапустить");
  EXPECT_EQ(update_banner_text(std::string()), "Обновление готово — перезапустить");
  EXPECT_EQ(update_banner_text(std::nullopt), "Обновление готово — перезапустить");
}

// Spaces and tabs around the value are trimmed, and a blank or non-UTF-8 value falls back to
// 0.1.36. A value with path parts or an inner space is refused outright instead of falling back,
// so no marker appears. In both outcomes launching.txt is removed and the attempt counts as done.
TEST_F(FrameUpdate, HealthyMarkerIsNamedAfterTheLaunchVersion) {
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> file;  // none: refused
  } cases[] = {
      {std::nullopt, "healthy-0.1.36.txt"},
      {" 0.1.40\t", "healthy-0.1.40.txt"},
      {"   ", "healthy-0.1.36.txt"},
      {std::string("0.1.\xFF"), "healthy-0.1.36.txt"},  // not text at all
      {"../../escape", std::nullopt},
      {"0.1.40/../../x", std::nullopt},
      {"a b", std::nullopt},
  };
  for (const auto& c : cases) {
    // Windows keeps its environment as UTF-16 text: no value there is anything else.
    if (!test::kPathsAreBytes && c.env && !is_valid_utf8(*c.env)) continue;
    fs::remove_all(bin);
    fs::create_directories(exe.parent_path());
    test::write_text(bin / "launching.txt", "");
    ScopedEnv version("OZO_LAUNCH_VERSION", c.env);
    AppHarness hc;
    app = hc.app("http://127.0.0.1:9");
    checks_over();

    test::StderrCapture err;
    frame();
    const std::string printed = err.text();

    std::vector<std::string> names;
    // Lists the whole folder instead of testing one name, so a leftover launching.txt or a second
    // marker would show up. The core folder is not a regular file and is skipped.
    for (const auto& e : fs::directory_iterator(bin))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    if (c.file) {
      EXPECT_EQ(names, std::vector<std::string>{*c.file}) << c.env.value_or("(unset)");
      EXPECT_EQ(test::read_text(bin / *c.file), "1700000000");
      EXPECT_EQ(printed, "");
    } else {
      EXPECT_TRUE(names.empty()) << *c.env;  // no marker, and launching.txt is gone
      EXPECT_NE(printed.find("updater: write healthy marker failed: "), std::string::npos);
    }
    EXPECT_TRUE(app->healthy_written);
  }
}

TEST_F(FrameUpdate, HealthyMarkerIsWrittenOnceAndNeverInSplashMode) {
  frame();
  EXPECT_FALSE(fs::exists(bin / "healthy-0.1.36.txt"));
  EXPECT_FALSE(app->healthy_written);

  checks_over();
  frame();
  ASSERT_TRUE(fs::exists(bin / "healthy-0.1.36.txt"));
  // With the file removed, a second write would bring it back and be seen.
  fs::remove(bin / "healthy-0.1.36.txt");
  frame();
  EXPECT_FALSE(fs::exists(bin / "healthy-0.1.36.txt"));
}

TEST_F(FrameUpdate, HealthyMarkerFailuresAreNotRetried) {
  checks_over();
  // No bin folder above the executable: silently skipped.
  exe = "/launcher-core";
  test::StderrCapture quiet;
  frame();
  EXPECT_EQ(quiet.text(), "");
  EXPECT_TRUE(app->healthy_written);

  // The bin folder is missing: the write fails once, with one line.
  AppHarness hc;
  // The first App has already marked the marker as written, so the second half needs a new one.
  app = hc.app("http://127.0.0.1:9");
  checks_over();
  // The folder "gone" is never created, so the marker has nowhere to go.
  exe = h.tmp / "gone" / "core-0.1.36" / "launcher-core";
  test::StderrCapture err;
  frame();
  frame();
  const std::string printed = err.text();
  EXPECT_EQ(printed.find("updater: write healthy marker failed: "), 0u) << printed;
  // Searching from index 1 skips the message at the start, so any hit would be a second report
  // from the second frame.
  EXPECT_EQ(printed.find("updater:", 1), std::string::npos) << printed;
  EXPECT_TRUE(app->healthy_written);
}

// The host wins even when a staged core exists. A staged version whose core is not on disk leads
// to the launcher itself, and so does a core on disk when no staged version is recorded.
TEST_F(FrameUpdate, RestartPrefersTheHostThenTheStagedBuildThenItself) {
  struct Case {
    bool host;
    bool staged_core;
    std::optional<std::string> staged_version;
    fs::path expected;  // relative to bin, or "self"
    std::string line;
  } cases[] = {
      {true, true, "0.1.40", "OZOLauncher", "restart_for_update: relaunch via host "},
      {false, true, "0.1.40", "core-0.1.40/launcher-core", "restart_for_update: host not found, relaunch staged core "},
      {false, false, "0.1.40", "self", "restart_for_update: no host/staged exe found, relaunching self"},
      {false, true, std::nullopt, "self", "restart_for_update: no host/staged exe found, relaunching self"},
  };
  for (const auto& c : cases) {
    fs::remove_all(bin);
    fs::create_directories(exe.parent_path());
    if (c.host) test::write_program(bin / "OZOLauncher", {});
    if (c.staged_core) test::write_program(bin / "core-0.1.40" / "launcher-core", {});
    // The list belongs to the fixture, so the previous case's restart has to be cleared.
    spawned.clear();
    AppHarness hc;
    app = hc.app("http://127.0.0.1:9");
    checks_over();
    app->healthy_written = true;
    app->update_ready = true;
    app->staged_version = c.staged_version;
    screens.next_clicks = {.restart = true};

    test::StderrCapture err;
    frame();
    const std::string printed = err.text();
    const fs::path want = c.expected == "self" ? exe : bin / (c.expected.string() + std::string(kExeSuffix));
    EXPECT_EQ(spawned, std::vector<fs::path>{want});
    // Only the start is compared, since the first two messages go on with a path.
    EXPECT_EQ(printed.find(c.line), 0u) << printed;
  }
}

TEST_F(FrameUpdate, RestartWithoutAnExecutablePathKeepsTheBanner) {
  checks_over();
  app->healthy_written = true;
  app->update_ready = true;
  exe_known = false;
  screens.next_clicks = {.restart = true};
  test::StderrCapture err;
  frame();
  EXPECT_EQ(err.text(), "restart_for_update: current_exe failed: readlink /proc/self/exe: No such file or directory\n");
  EXPECT_TRUE(spawned.empty());
  // Discards the frame that took the click. The next one must offer the banner again, here without
  // a version because none is staged.
  screens.take();
  frame();
  EXPECT_EQ(screens.take(), (std::vector<std::string>{"assets", "main", "banner:Обновление готово — перезапустить"}));
}

TEST_F(FrameUpdate, RestartEndsTheRunningGameFirst) {
  const fs::path game_dir = h.tmp / "game";
  fs::create_directories(game_dir);
  // The program sleeps for 30 seconds but the waits below last at most 5, so it cannot pass by
  // ending on its own.
  const fs::path java = test::write_program(h.tmp / "java", {test::step::sleep(30s)});
  auto game = spawn_game_process(GameCommand(java, game_dir), java, game_dir, nullptr);
  ASSERT_TRUE(game) << game.error().text();
  // Read now because the handle is moved into the App, which drops it on restart.
  const auto pid = game->pid();
  app->game_process.emplace(std::move(*game));

  checks_over();
  app->healthy_written = true;
  app->update_ready = true;
  screens.next_clicks = {.restart = true};
  frame();

  EXPECT_FALSE(app->game_process);
  EXPECT_EQ(spawned.size(), 1u);
#ifdef _WIN32
  auto sys = current_system_info();
  EXPECT_TRUE(test::wait_for([&] {
    auto p = sys->process(pid);
    return !p || !p->running();
  }, 5s));
#else
  int status = 0;
  pid_t got = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs, so polling stops on the first
  // other result. An error gives -1, which the next check turns into a failure. The SIGKILL status
  // then shows that the game was killed and did not exit by itself.
  ASSERT_TRUE(test::wait_for([&] { return (got = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG)) != 0; }, 5s));
  ASSERT_EQ(got, static_cast<pid_t>(pid));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
#endif
}

}  // namespace
}  // namespace ozo
