// The frame loop on a fake clock: when it wakes, how many passes it runs and
// which of them draw, with the real App (and, for a click, its real screens
// drawn headless) behind the passes.
#include "ui/shell/frame_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/app_harness.h"
#include "app/frame_update.h"
#include "support/imgui_headless.h"
#include "ui/kit/context.h"
#include "ui/shell/frame.h"
#include "ui/kit/fonts.h"
#include "ui/kit/gl_window.h"

namespace ozo::ui {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// The window side on a fake clock. Timed events (input, the keep-alive
// thread's requests) fire while the loop waits; a wait with nothing ahead
// of it would sleep for ever and ends the run as stalled.
class FakeHost final : public FrameLoopHost {
 public:
  explicit FakeHost(std::shared_ptr<FakeClock> clock) : clock_(std::move(clock)), start_(clock_->now()) {}

  // `action` runs at `at` (from the start); true when it is a real event.
  void at(Ms at, std::function<bool()> action) { timeline_.emplace(start_ + at, std::move(action)); }
  // A request at once every `period`, as the keep-alive thread makes.
  void keepalive(FrameSchedule& schedule, Ms period, Ms until) {
    for (Ms t = period; t <= until; t += period) at(t, [&schedule] { schedule.request(); return false; });
  }
  void wake() { woken_ = true; }

  bool wait_events(std::optional<MonoTime> until) override {
    if (std::exchange(woken_, false)) return false;
    for (;;) {
      const auto next = timeline_.empty() ? std::nullopt : std::optional(timeline_.begin()->first);
      if (until && (!next || *until <= *next)) {
        if (*until > clock_->now()) clock_->advance(*until - clock_->now());
        return false;
      }
      if (!next) {
        stalled = true;
        return false;
      }
      if (*next > clock_->now()) clock_->advance(*next - clock_->now());
      auto action = std::move(timeline_.begin()->second);
      timeline_.erase(timeline_.begin());
      const bool event = action();
      if (event) return true;
      if (std::exchange(woken_, false)) return false;
    }
  }
  bool shown() override { return shown_; }
  PassOutcome pass(bool shown) override {
    pass_times.push_back(elapsed());
    const PassOutcome out = body ? body(shown) : PassOutcome{};
    clock_->advance(shown ? 40ms : 1ms);  // a software GL frame, or a poll
    return out;
  }
  Ms elapsed() const { return std::chrono::duration_cast<Ms>(clock_->now() - start_); }

  std::function<PassOutcome(bool shown)> body;
  bool shown_ = true;
  bool stalled = false;
  std::vector<Ms> pass_times;

 private:
  std::shared_ptr<FakeClock> clock_;
  MonoTime start_;
  std::multimap<MonoTime, std::function<bool()>> timeline_;
  bool woken_ = false;
};

struct LoopRig {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  FakeHost host{clock};
  FrameSchedule schedule{clock, [this] { host.wake(); }};

  FrameLoopCounts run_for(Ms limit) {
    return run_frame_loop(host, schedule, *clock, [&] { return host.stalled || host.elapsed() >= limit; });
  }
};

TEST(FrameSchedule, OnlyARequestBeforeTheLoopsDeadlineWakesIt) {
  auto clock = std::make_shared<FakeClock>();
  int wakes = 0;
  FrameSchedule s(clock, [&] { ++wakes; });
  s.request_after(500ms);
  ASSERT_EQ(s.waiting(), clock->now() + 500ms);
  s.request_after(700ms);  // later than the deadline: no wake
  s.request_after(500ms);
  EXPECT_EQ(wakes, 0);
  s.request_after(100ms);  // earlier: wakes once
  s.request();
  EXPECT_EQ(wakes, 1);
  s.woke();
  EXPECT_EQ(s.due(), clock->now());

  // Settled requests go; a later one stays.
  s.settle(clock->now());
  EXPECT_FALSE(s.due());
  s.request_after(300ms);
  s.settle(clock->now());
  EXPECT_EQ(s.due(), clock->now() + 300ms);

  // Held until a time, a request at once neither comes sooner nor wakes.
  s.hold_until(clock->now() + 600ms);
  EXPECT_EQ(s.due(), clock->now() + 600ms);
  (void)s.waiting();
  s.request();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(s.due(), clock->now() + 600ms);
  s.woke();

  // A hidden pass asks for the next one a moment after the hold: the
  // keep-alive's request, held to the hold, is no reason to wake either.
  s.settle(clock->now() + 600ms);
  clock->advance(1ms);
  s.request_after(600ms);
  (void)s.waiting();
  s.request();
  EXPECT_EQ(wakes, 1);
}

TEST(FrameLoop, ADelayedRequestDrawsNoFrameBeforeItIsDue) {
  struct Case {
    Ms delay;
  } cases[] = {{120ms}, {500ms}, {700ms}};
  for (const auto& c : cases) {
    LoopRig rig;
    int n = 0;
    rig.host.body = [&](bool) {
      if (n++ == 0) rig.schedule.request_after(c.delay);
      return PassOutcome{};
    };
    // A worker asks for a later frame while the loop sleeps: no wake.
    rig.host.at(c.delay / 2, [&] { rig.schedule.request_after(c.delay * 2); return false; });
    const FrameLoopCounts counts = rig.run_for(c.delay * 3);
    ASSERT_GE(rig.host.pass_times.size(), 2u) << c.delay.count();
    // The first pass at 0 asked at 0; it took 40 ms to draw.
    EXPECT_EQ(rig.host.pass_times[1], c.delay) << c.delay.count();
    EXPECT_EQ(rig.schedule.wakes(), 0) << "the later request woke the loop, delay " << c.delay.count();
    (void)counts;
  }
}

TEST(FrameLoop, TheKeepAliveDrawsOneFrameAndInputTwo) {
  LoopRig rig;
  rig.host.keepalive(rig.schedule, 700ms, 2800ms);
  // Input comes as a real event; the frame after it takes the release.
  rig.host.at(1000ms, [] { return true; });
  rig.host.at(3000ms, [] { return true; });
  const FrameLoopCounts counts = rig.run_for(3500ms);
  EXPECT_FALSE(rig.host.stalled && counts.passes < 8);
  // The first frame, one per keep-alive (4), two per input (2 x 2).
  EXPECT_EQ(counts.passes, 1 + 4 + 4);
  EXPECT_EQ(counts.drawn, counts.passes);
}

// The App hidden in the tray while its game runs and talks: the log lines
// and the exit poll ask for frames all the time, the keep-alive too.
TEST(FrameLoop, HiddenForThreeSecondsTheLoopOnlyPollsTheJobsAFewTimes) {
  struct Case {
    const char* name;
    bool tray;  // hidden to the tray, else minimised
  } cases[] = {{"hidden", true}, {"minimised", false}};
  for (const auto& c : cases) {
    LoopRig rig;
    test::AppHarness h;
    h.clock = rig.clock;
    auto app = h.app("http://127.0.0.1:9");
    app->gui_context = std::shared_ptr<Repaint>(&rig.schedule, [](Repaint*) {});
    app->checks_done = true;
    app->splash_sized = true;
    app->healthy_written = true;
    app->page = Page::Home;
    app->play_phase = PlayPhase::Playing{4242};
    auto [log_tx, log_rx] = channel<std::string>();
    app->game_log_rx = std::move(log_rx);
    app->game_ready_seen = true;
    if (c.tray) {
      auto [tray_tx, tray_rx] = channel<TrayCommand>();
      app->tray = Tray{nullptr, std::move(tray_rx)};
      app->window_visible = false;
      h.window->shown = false;
    }
    rig.host.shown_ = false;

    struct NoScreens final : FrameScreens {
      int drawn = 0;
      void ensure_assets() override {}
      void splash(const App&) override { ++drawn; }
      void access_denied(std::string_view) override { ++drawn; }
      void main_window(App&) override { ++drawn; }
      BannerClicks update_banner(std::string_view) override { return {}; }
    } screens;
    double time = 0.0;
    rig.host.body = [&](bool shown) {
      // The game writes a line before every pass.
      log_tx.send("[Render thread/INFO]: tick");
      time += 0.001;
      (void)update_frame(*app, ToolkitFrame{.input = {.time = time, .dt = 0.016f}, .shown = shown}, screens,
                         FrameSystem{});
      return PassOutcome{};
    };
    rig.host.keepalive(rig.schedule, 700ms, 3000ms);
    const FrameLoopCounts counts = rig.run_for(3000ms);
    EXPECT_EQ(screens.drawn, 0) << c.name;
    EXPECT_EQ(counts.drawn, 0) << c.name;
    // One poll per 600 ms: six in three seconds.
    EXPECT_LE(counts.passes, 6) << c.name;
    EXPECT_GE(counts.passes, 4) << c.name;
    EXPECT_LE(counts.wakes, counts.passes + 1) << c.name;
    EXPECT_GT(app->game_log.size(), 3u) << c.name << ": the jobs still ran";
  }
}

// A click on a home card, the real screens drawn headless: the page's
// transition runs in the frames right after the click, with no keep-alive
// or other timer to carry it.
TEST(FrameLoop, AClickOnACardDrawsTheTransitionWithoutAKeepAlive) {
  LoopRig rig;
  test::AppHarness h;
  h.clock = rig.clock;
  auto owned = h.app("http://127.0.0.1:9");
  App& app = *owned;
  app.gui_context = std::shared_ptr<Repaint>(&rig.schedule, [](Repaint*) {});
  app.checks_done = true;
  app.splash_sized = true;
  app.healthy_written = true;
  app.page = Page::Home;
  app.session = Session{.token = "t", .uuid = "u", .minecraft_username = "demo", .display_username = "Demo"};
  for (const char* id : {"swamp", "classic", "forge"}) {
    InstanceInfo i;
    i.id = id;
    i.name = id;
    app.instances.push_back(i);
  }
  AppFrame frame(std::move(owned), nullptr, LauncherScreens(nullptr, nullptr), FrameSystem{});
  test::HeadlessUi ui;

  // The pointer moves over the first card of the grid ("classic" by name),
  // the button goes down and 80 ms later up, as xdotool sends them.
  const ImVec2 card(300, 420);
  rig.host.at(500ms, [&] { ui.move_mouse(card); return true; });
  rig.host.at(1000ms, [&] { ui.press(); return true; });
  rig.host.at(1080ms, [&] { ui.release(); return true; });

  MonoTime last = rig.clock->now();
  std::vector<float> anim;  // the transition after each pass
  std::optional<std::size_t> opened_at;
  rig.host.body = [&](bool) {
    const float dt = std::max(1e-3f, std::chrono::duration<float>(rig.clock->now() - last).count());
    last = rig.clock->now();
    // The window's own frame, without the harness's root window over it.
    ImGui::SetCurrentContext(ui.context());
    refresh_fonts();
    ImGui::GetIO().DeltaTime = dt;
    ImGui::NewFrame();
    const bool took = frame_took_input(ImGui::GetIO());
    (void)frame.run(false, true);
    ImGui::Render();
    if (auto in = take_repaint_request()) rig.schedule.request_after(Ms(static_cast<long>(*in * 1000.0)));
    anim.push_back(frame.app().project_view_anim);
    if (!opened_at && frame.app().open_project) opened_at = anim.size() - 1;
    return PassOutcome{.took_input = took};
  };
  (void)rig.run_for(4000ms);

  ASSERT_TRUE(opened_at) << "the click was not taken";
  EXPECT_EQ(frame.app().open_project, "classic");
  // The pass after the click's already moves the transition, and it runs
  // to its end in frames of their own: nothing waits for a timer.
  ASSERT_GT(anim.size(), *opened_at + 1);
  EXPECT_GT(anim[*opened_at + 1], 0.0f);
  EXPECT_GT(anim.back(), 0.99f);
  // Then the loop came to rest: nothing asked for more frames.
  EXPECT_TRUE(rig.host.stalled);
}

}  // namespace
}  // namespace ozo::ui
