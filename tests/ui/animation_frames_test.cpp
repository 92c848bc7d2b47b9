// Whatever fades or moves asks for its frames until it ends, and the window
// rests after. Each element runs as the frame loop runs it: the next frame
// comes when the earliest frame asked for is due, whether the widgets asked
// (request_repaint) or the App did (its repaint handle). When no one asks,
// the window rests; a frame drawn long after must then look the same, or
// something moved while no frame was drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "support/account_routes.h"
#include "support/app_harness.h"
#include "support/fake_backend.h"
#include "support/imgui_headless.h"
#include "ui/kit/context.h"
#include "ui/kit/fonts.h"
#include "ui/kit/painters.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/shell/main_window.h"
#include "ui/pages/mini_status_pill.h"
#include "ui/pages/play_button.h"
#include "ui/pages/profile_page.h"
#include "ui/pages/settings.h"

namespace ozo::ui {
namespace {

using namespace std::chrono_literals;

// What the frame shows, as one number.
std::uint64_t frame_picture(const ImDrawData* data) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawVert& v : list->VtxBuffer) {
      mix(&v.pos, sizeof v.pos);
      mix(&v.col, sizeof v.col);
    }
  }
  return h;
}

// The App's frame requests; a job poll asked for draws no frame.
class AppFrameRequests final : public Repaint {
 public:
  void request() override { request_after(0ms); }
  void request_after(std::chrono::milliseconds delay) override {
    std::lock_guard lock(mu_);
    const double s = std::chrono::duration<double>(delay).count();
    next_ = next_ ? std::min(*next_, s) : s;
  }
  void poll_after(std::chrono::milliseconds) override {}
  std::optional<double> take() {
    std::lock_guard lock(mu_);
    return std::exchange(next_, std::nullopt);
  }

 private:
  std::mutex mu_;
  std::optional<double> next_;
};

struct WatchedFrames {
  int frames = 0;
  int changes = 0;                 // frames that looked unlike the one before
  std::optional<double> rested;    // when no frame was asked for any more
  double longest_step = 0.0;       // between frames while it moved
  std::string fault;
};

// Frames of `draw` from now for at most `limit` seconds. `app_frame` runs
// before each frame with its time step (the App's side of the frame).
WatchedFrames watch_frames(test::HeadlessUi& ui, AppFrameRequests* repaint, const std::function<void()>& draw,
              double limit, const std::function<void(float)>& app_frame = {}) {
  WatchedFrames w;
  double t = 0.0;
  float dt = 1.0f / 60.0f;
  std::optional<std::uint64_t> last;
  for (;;) {
    if (repaint) (void)repaint->take();
    (void)take_repaint_request();
    if (app_frame) app_frame(dt);
    ui.frame(draw, dt);
    ++w.frames;
    const std::uint64_t now = frame_picture(ui.draw_data());
    if (last && *last != now) {
      ++w.changes;
      w.longest_step = std::max(w.longest_step, static_cast<double>(dt));
    }
    last = now;
    std::optional<double> next = take_repaint_request();
    if (repaint)
      if (const auto asked = repaint->take()) next = next ? std::min(*next, *asked) : *asked;
    // The window draws again once the faces a frame wished for are baked.
    if (!next && font_bake_pending()) next = 1.0 / 60.0;
    if (!next) {
      // At rest: three seconds later nothing may look different.
      if (app_frame) app_frame(3.0f);
      ui.frame(draw, 3.0f);
      if (frame_picture(ui.draw_data()) != now) w.fault = "it moved while no frame was asked for, at " + std::to_string(t) + " s";
      w.rested = t;
      return w;
    }
    dt = std::max(static_cast<float>(*next), 1.0f / 60.0f);
    t += dt;
    if (t > limit) return w;
  }
}

TEST(AnimationFrames, AHoverFadeDrawsItsFramesAndThenRests) {
  test::HeadlessUi ui;
  auto draw = [] {
    ImGui::SetCursorScreenPos(ImVec2(100, 100));
    (void)settings_primary_button("Сохранить", 140, 40);
  };
  ui.frame(draw);
  ui.move_mouse(ImVec2(150, 120));
  const WatchedFrames in = watch_frames(ui, nullptr, draw, 5.0);
  EXPECT_EQ(in.fault, "");
  EXPECT_GE(in.changes, 3) << "the fade is drawn in steps";
  EXPECT_LE(in.longest_step, 0.05);
  ASSERT_TRUE(in.rested);
  EXPECT_LT(*in.rested, 0.5);
  ui.move_mouse(ImVec2(600, 600));
  const WatchedFrames out = watch_frames(ui, nullptr, draw, 5.0);
  EXPECT_EQ(out.fault, "");
  EXPECT_GE(out.changes, 3);
  EXPECT_TRUE(out.rested);
}

TEST(AnimationFrames, ASpinnerTurnsAtItsOwnStepForAsLongAsItShows) {
  test::HeadlessUi ui;
  auto draw = [] { paint_spinner_dots(ImGui::GetWindowDrawList(), ImVec2(200, 200), ACCENT, ImGui::GetTime(), {}); };
  const WatchedFrames w = watch_frames(ui, nullptr, draw, 3.0);
  EXPECT_FALSE(w.rested) << "a spinner never rests while it shows";
  EXPECT_GE(w.changes, 20);
  EXPECT_LE(w.longest_step, kSpinnerFrameSeconds + 1e-6);
}

// "✓ Сохранено" after a save: the App counts its time down and asks for the
// frames; the label fades out with it, and then the window rests.
TEST(AnimationFrames, TheSavedConfirmationFadesOutAndThenRests) {
  test::AppHarness h;
  auto app = h.app("http://127.0.0.1:1");
  auto requests = std::make_shared<AppFrameRequests>();
  app->gui_context = requests;
  app->save_settings();
  ASSERT_TRUE(app->settings.saved_timer);
  test::HeadlessUi ui;
  auto draw = [&] {
    bool save = false, back = false;
    ImGui::SetCursorScreenPos(ImVec2(20, 20));
    settings_actions(save, back, app->settings.saved_timer, app->settings.save_error);
  };
  double time = 0.0;
  const WatchedFrames w = watch_frames(ui, requests.get(), draw, 10.0, [&](float dt) {
    time += dt;
    app->poll_jobs({.time = time, .dt = dt});
  });
  EXPECT_EQ(w.fault, "");
  ASSERT_TRUE(w.rested);
  EXPECT_FALSE(app->settings.saved_timer);
  EXPECT_GE(w.changes, 10) << "the fade is drawn in steps";
  EXPECT_LE(w.longest_step, 0.05);
}

// The profile's toast slides in, stays and fades out; a switched tab's body
// fades in. Both ask for their frames and end at rest.
class ProfileAnimations : public ::testing::Test {
 protected:
  test::AppHarness h;
  test::FakeBackend be;
  std::shared_ptr<test::AccountProfiles> profiles = std::make_shared<test::AccountProfiles>();
  std::unique_ptr<App> app = h.app(be.base_url());
  test::HeadlessUi ui{ImVec2(1180, 900)};
  ImRect region{0, 0, 1180, 900};

  void SetUp() override {
    test::add_account_profile_routes(be, profiles,
                                     {.user_of = [](const test::RecordedRequest&) -> std::optional<std::string> {
                                        return "Steve";
                                      },
                                      .base_url = [this] { return be.base_url(); }});
    app->session = test::test_session();
    // The Stats tab fetches on its first showing: its data is in before the
    // test switches to it, so the switch shows the fade alone, not a spinner
    // waiting on a loaded machine.
    settle(ProfileTab::Stats);
    settle(ProfileTab::Overview);
  }
  // Until the tab's fetches have landed and their spinners stopped.
  void settle(ProfileTab tab) {
    app->profile.tab = tab;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      (void)take_repaint_request();
      ui.frame(draw());
      if (!take_repaint_request()) return;
      std::this_thread::sleep_for(5ms);
    }
    FAIL() << "the profile's fetches did not land";
  }
  std::function<void()> draw() {
    return [this] { profile_screen(*app, {}, region); };
  }
};

TEST_F(ProfileAnimations, TheToastAndATabSwitchDrawTheirFramesAndThenRest) {
  const WatchedFrames before = watch_frames(ui, nullptr, draw(), 1.0);
  ASSERT_TRUE(before.rested) << "the page settles first";

  app->show_toast("Email обновлён", false, ImGui::GetTime());
  const WatchedFrames toast = watch_frames(ui, nullptr, draw(), 10.0);
  EXPECT_EQ(toast.fault, "");
  ASSERT_TRUE(toast.rested);
  EXPECT_FALSE(app->profile.toast) << "it ended";
  EXPECT_GE(toast.changes, 6) << "in and out in steps";
  EXPECT_LE(toast.longest_step, 0.1);

  app->profile.tab = ProfileTab::Stats;
  app->profile.tab_switched_at = ImGui::GetTime();
  const WatchedFrames tab = watch_frames(ui, nullptr, draw(), 10.0);
  EXPECT_EQ(tab.fault, "");
  EXPECT_TRUE(tab.rested);
  EXPECT_GE(tab.changes, 3);
  EXPECT_LE(tab.longest_step, 0.05);
}

// The App's job poll as the frame loop runs it, on the frame's own clock.
struct PolledApp {
  test::AppHarness h;
  std::unique_ptr<App> app = h.app("http://127.0.0.1:1");
  std::shared_ptr<AppFrameRequests> requests = std::make_shared<AppFrameRequests>();
  double time = 0.0;

  PolledApp() { app->gui_context = requests; }
  std::function<void(float)> poll() {
    return [this](float dt) {
      time += dt;
      app->poll_jobs({.time = time, .dt = dt});
    };
  }
};

InstanceInfo listed_project(std::string id) {
  InstanceInfo i;
  i.id = std::move(id);
  i.name = "Болото";
  i.mc_version = "1.20.1";
  return i;
}

PlayPhase downloading(std::uint64_t done, std::uint64_t total) {
  SyncProgress p;
  p.bytes_done = done;
  p.bytes_total = total;
  p.files_total = 10;
  return PlayPhase::Downloading{p};
}

// Opening a project page glides the columns aside and reveals the page; the
// App eases both values and asks for the frames, both ways, then rests.
TEST(AnimationFrames, ThePageTransitionDrawsItsFramesBothWaysAndThenRests) {
  PolledApp p;
  App& app = *p.app;
  test::HeadlessUi ui{ImVec2(1180, 700)};
  auto fill = [](ImU32 colour) {
    return [colour](const ImRect& r) { ImGui::GetForegroundDrawList()->AddRectFilled(r.Min, r.Max, colour); };
  };
  MainWindowPieces pieces{.pages = {{Page::Home, PageArea::Scrolled, fill(IM_COL32(60, 60, 60, 255))}},
                          .rail = fill(IM_COL32(40, 40, 40, 255)),
                          .side_panel = fill(IM_COL32(80, 80, 80, 255))};
  pieces.project_page = [&app](const ImRect& r) {
    const auto a = static_cast<int>(255 * std::clamp(app.project_detail_anim, 0.0f, 1.0f));
    ImGui::GetForegroundDrawList()->AddRectFilled(r.Min, r.Max, IM_COL32(100, 140, 60, a));
  };
  auto draw = [&] {
    render_main_window({.page = app.page, .open_project = app.open_project, .detail_anim = app.project_view_anim},
                       pieces, test::kWindow);
  };
  const WatchedFrames before = watch_frames(ui, p.requests.get(), draw, 1.0, p.poll());
  ASSERT_TRUE(before.rested) << "the home page settles first";

  struct Way {
    std::optional<std::string> open;
    float end;
  };
  for (const Way& way : {Way{"swamp", 1.0f}, Way{std::nullopt, 0.0f}}) {
    app.open_project = way.open;
    const WatchedFrames w = watch_frames(ui, p.requests.get(), draw, 5.0, p.poll());
    const std::string to = way.open ? "opening" : "closing";
    EXPECT_EQ(w.fault, "") << to;
    ASSERT_TRUE(w.rested) << to;
    EXPECT_EQ(app.project_view_anim, way.end) << to;
    EXPECT_EQ(app.project_detail_anim, way.end) << to;
    EXPECT_GE(w.changes, 10) << to << ": the glide is drawn in steps";
    EXPECT_LE(w.longest_step, 0.05) << to;
  }
}

// The Play button's fill moves to each new amount in steps and rests once it
// shows it; so does the status pill, which also slides in and out with the
// phase. (While a phase is busy the App itself asks for frames; these are the
// widgets' own.)
TEST(AnimationFrames, TheProgressFillAndTheStatusPillMoveToEachNewStateAndThenRest) {
  test::AppHarness h;
  auto app = h.app("http://127.0.0.1:1");
  const InstanceInfo project = listed_project("swamp");
  app->instances = {project, listed_project("other")};
  app->selected_instance = "swamp";
  app->activity_instance = "swamp";
  test::HeadlessUi ui{ImVec2(1180, 700)};
  const ImRect content(0, 36, 1180, 700);
  MiniPillLayout pill;
  auto banner = [&] { play_banner(*app, {}, ImRect(24, 48, 756, 328), project, 1.0f); };
  auto status_pill = [&] { draw_mini_status_pill(*app, content, &pill); };

  struct Step {
    const char* what;
    std::function<void()> draw;
    PlayPhase phase;
    int changes;  // at least
    bool pill_drawn;
  } steps[] = {
      {"the banner settles", banner, PlayPhase::Ready{}, 0, false},
      {"the download starts", banner, downloading(0, 100), 1, false},
      {"the fill grows", banner, downloading(40, 100), 3, false},
      {"the fill jumps ahead", banner, downloading(95, 100), 3, false},
      {"no pill while nothing runs", status_pill, PlayPhase::Ready{}, 0, false},
      {"the pill slides in", status_pill, downloading(40, 100), 3, true},
      {"the pill's fill grows", status_pill, downloading(80, 100), 3, true},
      {"the pill slides out", status_pill, PlayPhase::Ready{}, 3, false},
  };
  for (const Step& step : steps) {
    app->play_phase = step.phase;
    const WatchedFrames w = watch_frames(ui, nullptr, step.draw, 10.0);
    EXPECT_EQ(w.fault, "") << step.what;
    ASSERT_TRUE(w.rested) << step.what;
    EXPECT_GE(w.changes, step.changes) << step.what << ": drawn in steps";
    EXPECT_LE(w.longest_step, 0.05) << step.what;
    EXPECT_EQ(pill.drawn, step.pill_drawn) << step.what;
  }
}

}  // namespace
}  // namespace ozo::ui
