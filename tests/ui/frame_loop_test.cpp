// The frame loop on a fake clock: when it wakes, how many passes it runs and
// which of them draw, with the real App (and, for a click, its real screens
// drawn headless) behind the passes.
#include "ui/shell/frame_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/frame_update.h"
#include "launch/run_support.h"
#include "support/app_harness.h"
#include "support/fake_backend.h"
#include "support/imgui_headless.h"
#include "ui/kit/context.h"
#include "ui/kit/fonts.h"
#include "ui/kit/gl_window.h"
#include "ui/shell/frame.h"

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
  PassOutcome pass(bool shown, bool poll_only) override {
    pass_times.push_back(elapsed());
    PassOutcome out;
    if (poll_only && poll)
      out = poll();
    else if (!poll_only && body)
      out = body(shown);
    clock_->advance(shown && !poll_only ? 40ms : 1ms);  // a software GL frame, or a poll
    return out;
  }
  Ms elapsed() const { return std::chrono::duration_cast<Ms>(clock_->now() - start_); }

  std::function<PassOutcome(bool shown)> body;
  std::function<PassOutcome()> poll;  // a pass that only polls the jobs
  bool shown_ = true;
  bool stalled = false;
  std::vector<Ms> pass_times;

 private:
  std::shared_ptr<FakeClock> clock_;
  MonoTime start_;
  std::multimap<MonoTime, std::function<bool()>> timeline_;
  bool woken_ = false;
};

// The rig's schedule as an App's repaint handle. Workers the App started may
// ask for frames after the rig is gone; they are not heard then.
class ForwardedRepaint final : public Repaint {
 public:
  explicit ForwardedRepaint(Repaint* to) : to_(to) {}
  void request() override {
    std::lock_guard lock(mu_);
    if (to_) to_->request();
  }
  void request_after(Ms delay) override {
    std::lock_guard lock(mu_);
    if (to_) to_->request_after(delay);
  }
  void poll_after(Ms delay) override {
    std::lock_guard lock(mu_);
    if (to_) to_->poll_after(delay);
  }
  void detach() {
    std::lock_guard lock(mu_);
    to_ = nullptr;
  }

 private:
  std::mutex mu_;
  Repaint* to_;
};

struct LoopRig {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  FakeHost host{clock};
  FrameSchedule schedule{clock, [this] { host.wake(); }};
  std::shared_ptr<ForwardedRepaint> repaint = std::make_shared<ForwardedRepaint>(&schedule);
  ~LoopRig() { repaint->detach(); }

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
    app->gui_context = rig.repaint;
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

// The real App and its real screens drawn headless behind the loop's passes,
// signed in with three projects on the home grid. Each pass records what it
// drew.
struct ScreensRig : LoopRig {
  struct Pass {
    bool drawn = false;
    std::string text;  // the glyphs drawn, without blanks
    float busy = 0.0f;  // the Play button's busy look
  };

  test::AppHarness h;
  test::HeadlessUi ui;
  std::unique_ptr<AppFrame> frame;
  std::vector<Pass> passes;
  std::function<void(App&)> after_pass;
  MonoTime last;

  ScreensRig() {
    h.clock = clock;
    auto owned = h.app("http://127.0.0.1:9");
    App& app = *owned;
    app.gui_context = repaint;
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
    frame = std::make_unique<AppFrame>(std::move(owned), nullptr, LauncherScreens(nullptr, nullptr), FrameSystem{});
    last = clock->now();
    host.body = [this](bool shown) { return this->pass(shown); };
    host.poll = [this] {
      const bool changed = frame->poll();
      passes.push_back({});
      if (after_pass) after_pass(this->app());
      return PassOutcome{.changed = changed};
    };
  }
  // A Play the rig's clicks start keeps its heartbeat posting on the rig's
  // fake clock, into the tests that follow: it ends with its test.
  ~ScreensRig() {
    if (frame && app().play_session_stop) app().play_session_stop->store(true);
  }
  App& app() { return frame->app(); }

  PassOutcome pass(bool shown) {
    const float dt = std::max(1e-3f, std::chrono::duration<float>(clock->now() - last).count());
    last = clock->now();
    // The window's own frame, without the harness's root window over it.
    ImGui::SetCurrentContext(ui.context());
    refresh_fonts();
    ImGui::GetIO().DeltaTime = dt;
    ImGui::NewFrame();
    const bool took = frame_took_input(ImGui::GetIO());
    (void)frame->run(false, shown);
    Pass p;
    p.busy = app().play_busy_anim;
    if (shown) {
      ImGui::Render();
      p.drawn = true;
      p.text = test::drawn_text(ImGui::GetDrawData());
    } else {
      ImGui::EndFrame();
    }
    if (auto in = take_repaint_request()) schedule.request_after(Ms(static_cast<long>(*in * 1000.0)));
    passes.push_back(std::move(p));
    if (after_pass) after_pass(app());
    return PassOutcome{.took_input = took};
  }

  // The pointer moves to `at` at `t`, the button goes down at `t` + 500 ms
  // and 80 ms later up, as xdotool sends them.
  // Returns the index the first pass after the release will have.
  std::shared_ptr<std::size_t> click(ImVec2 at, Ms t) {
    auto released = std::make_shared<std::size_t>(0);
    host.at(t, [this, at] { ui.move_mouse(at); return true; });
    host.at(t + 500ms, [this] { ui.press(); return true; });
    host.at(t + 580ms, [this, released] {
      ui.release();
      *released = passes.size();
      return true;
    });
    return released;
  }
};

// Play on a project page: the phase it starts, and the busy look of the
// button, show in the frame right after the one that took the click (the
// click's request is not left behind the frame's transitions, with nothing
// asking for the frame that would show them).
TEST(FrameLoop, PlayShowsItsFirstStepInTheFrameAfterTheClick) {
  // The sync that Play starts waits in its manifest request until the end:
  // its later steps (a failure included) never race the frames looked at.
  test::FakeBackend be;
  test::Gate manifest;
  be.route("GET", "/api/launcher/instances/classic/manifest", manifest.hold(test::Answer::status_only(503)));
  be.route("POST", "/api/launcher/play-session", test::Answer::status_only(204));
  ScreensRig rig;
  rig.app().config.backend_url = be.base_url();
  rig.app().open_project = "classic";
  rig.app().selected_instance = "classic";
  rig.app().project_view_anim = 1.0f;
  rig.app().project_detail_anim = 1.0f;
  const auto released_at = rig.click(ImVec2(646, 318), 1000ms);
  (void)rig.run_for(3000ms);
  ASSERT_GT(*released_at, 0u);
  ASSERT_GT(rig.passes.size(), *released_at + 1);
  const auto shows = [&](std::size_t i) { return rig.passes[i].text.find("ПОДГОТОВКА") != std::string::npos; };
  // The pass after the release takes the click; the next one draws.
  EXPECT_TRUE(rig.passes[*released_at].drawn);
  EXPECT_FALSE(shows(*released_at));
  EXPECT_TRUE(rig.passes[*released_at + 1].drawn);
  EXPECT_TRUE(shows(*released_at + 1)) << rig.passes[*released_at + 1].text;
  // The button's fill leaves its idle look at 0.05.
  EXPECT_GE(rig.passes[*released_at + 1].busy, 0.05f);

  // The sync ends before its backend and folders go.
  App& app = rig.app();
  ASSERT_TRUE(app.sync_cancel);
  app.sync_cancel->store(true);
  if (app.play_session_stop) app.play_session_stop->store(true);
  manifest.open();
  EXPECT_TRUE(test::wait_for([&] { return app.sync_rx.try_recv().disconnected(); }, 60s));
}

// A pack sync runs and says nothing while the status pill's spinner turns on
// the home grid: the job is looked at every 80 ms, but frames come only at
// the spinner's own 120 ms step, and a message from the job is drawn at once.
TEST(FrameLoop, ASilentJobDrawsNoFramesTheSpinnerDoesNotAskFor) {
  ScreensRig rig;
  App& app = rig.app();
  auto [sync_tx, sync_rx] = channel<SyncEvent>();
  app.sync_rx = std::move(sync_rx);
  app.play_phase = PlayPhase::Connecting{"Подключение к серверу…"};
  app.activity_instance = "swamp";
  // The pill has slid in by then.
  std::vector<std::pair<Ms, bool>> log;  // (time, drawn) of every pass
  rig.after_pass = [&](App&) { log.emplace_back(rig.host.elapsed(), rig.passes.back().drawn); };
  std::optional<Ms> told;
  rig.host.at(2500ms, [&, tx = sync_tx] {
    tx.send(SyncEvent::status("Проверяем файлы…"));
    told = rig.host.elapsed();
    return false;
  });
  (void)rig.run_for(3000ms);
  ASSERT_TRUE(told);

  int drawn = 0, polls = 0;
  for (const auto& [t, d] : log)
    if (t >= 1000ms && t < 2000ms) ++(d ? drawn : polls);
  EXPECT_GE(polls, 8) << "the job is still looked at";
  EXPECT_GE(drawn, 7);
  EXPECT_LE(drawn, 9) << "1000 / 120 frames in a second, not one per job poll";
  // The message is drawn by the first pass after the poll that took it.
  std::optional<Ms> first_after;
  for (const auto& [t, d] : log)
    if (t > *told && d) {
      first_after = t;
      break;
    }
  ASSERT_TRUE(first_after);
  EXPECT_LE(*first_after - *told, 82ms);
  EXPECT_EQ(std::get<PlayPhase::Connecting>(app.play_phase).text, "Проверяем файлы…");
}

// A click on a home card, the real screens drawn headless: the page's
// transition runs in the frames right after the click, with no keep-alive
// or other timer to carry it.
TEST(FrameLoop, AClickOnACardDrawsTheTransitionWithoutAKeepAlive) {
  ScreensRig rig;
  // The first card of the grid ("classic" by name).
  (void)rig.click(ImVec2(300, 420), 500ms);
  std::vector<float> anim;  // the transition after each pass
  std::optional<std::size_t> opened_at;
  rig.after_pass = [&](App& app) {
    anim.push_back(app.project_view_anim);
    if (!opened_at && app.open_project) opened_at = anim.size() - 1;
  };
  (void)rig.run_for(4000ms);

  ASSERT_TRUE(opened_at) << "the click was not taken";
  EXPECT_EQ(rig.app().open_project, "classic");
  // The pass after the click's already moves the transition, and it runs
  // to its end in frames of their own: nothing waits for a timer.
  ASSERT_GT(anim.size(), *opened_at + 1);
  EXPECT_TRUE(rig.passes[*opened_at + 1].drawn);
  EXPECT_GT(anim[*opened_at + 1], 0.0f);
  EXPECT_GT(anim.back(), 0.99f);
  // Then the loop came to rest: nothing asked for more frames.
  EXPECT_TRUE(rig.host.stalled);
}

}  // namespace
}  // namespace ozo::ui
