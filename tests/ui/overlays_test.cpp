// The status pill and the full-reinstall dialog: their rules as tables,
// their clicks in headless frames of the whole main window, and their looks
// under Xvfb.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/app_harness.h"
#include "support/imgui_headless.h"
#include "support/screenshot.h"
#include "ui/kit/fonts.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"
#include "ui/pages/backdrop.h"
#include "ui/pages/mini_status_pill.h"
#include "ui/pages/reinstall_dialog.h"
#include "ui/shell/main_window.h"
#include "ui/shell/pages.h"

namespace ozo::ui {
namespace {

namespace fs = std::filesystem;
using test::HeadlessUi;

using test::kWindow;
// The area below the title strip, 1180 by 664 points with its centre at (590, 368). The places
// expected of the pill and the dialog in these tests are worked out from it.
const ImRect kContent(0, 36, 1180, 700);

using test::project;

// Sets the two byte counts and leaves the other SyncProgress fields at their defaults, since the
// pill's percentage is computed from these two.
PlayPhase downloading(std::uint64_t done, std::uint64_t total) {
  SyncProgress p;
  p.bytes_done = done;
  p.bytes_total = total;
  return PlayPhase::Downloading{p};
}

// Title and target are resolved separately, so a row can name one project and open another. A
// selection that is not in the list falls back to the first entry: "gone" gives "Альфа" and "a".
// With no list there is a stock title and no target.
TEST(MiniStatusPill, TitleAndTargetFollowThePlayInstanceThenTheSelection) {
  test::AppHarness h;
  auto app = h.app("http://127.0.0.1:1");
  struct Case {
    std::vector<InstanceInfo> list;
    std::optional<std::string> play, selected;
    std::string title;
    std::optional<std::string> target;
  } cases[] = {
      {{project("a", "Альфа"), project("b", "Бета")}, "b", "a", "Бета", "b"},
      {{project("a", "Альфа"), project("b", "")}, "b", "a", "b", "b"},  // an empty name: the id
      // The play instance left the list: the selection names the pill, the
      // click still opens the play instance.
      {{project("a", "Альфа"), project("b", "Бета")}, "gone", "b", "Бета", "gone"},
      {{project("a", "Альфа"), project("b", "Бета")}, std::nullopt, "b", "Бета", "b"},
      {{project("a", "Альфа"), project("b", "Бета")}, std::nullopt, "gone", "Альфа", "a"},
      {{}, std::nullopt, "a", "Сервер", std::nullopt},
  };
  // One app serves the whole table, so a row has to overwrite all three fields or it would inherit
  // them from the row before.
  for (const Case& c : cases) {
    app->instances = c.list;
    app->activity_instance = c.play;
    app->selected_instance = c.selected;
    EXPECT_EQ(pill_title(*app), c.title) << c.title;
    EXPECT_EQ(pill_target(*app), c.target) << c.title;
  }
}

// The percentage rounds down, so 999 of 1000 stays at 99 and 100 means finished. A zero total
// gives 0 instead of a division by zero, and 150 of 100 is capped. The row with 29 catches a
// truncated floating-point product, because 0.29 * 100 in doubles lands just below 29.
TEST(MiniStatusPill, PercentColourAndPlace) {
  struct Case {
    std::uint64_t done, total;
    int percent;
  } cases[] = {{0, 0, 0}, {5, 0, 0}, {29, 100, 29}, {1, 3, 33}, {999, 1000, 99}, {100, 100, 100}, {150, 100, 100}};
  for (const Case& c : cases) {
    SyncProgress p;
    p.bytes_done = c.done;
    p.bytes_total = c.total;
    EXPECT_EQ(pill_percent(p), c.percent) << c.done << "/" << c.total;
  }
  EXPECT_EQ(pill_phase_colour(PlayPhase::Error{"x"}), Color32::hex(0xD7805F));
  EXPECT_EQ(pill_phase_colour(PlayPhase::Playing{}), Color32::hex(0x83B65C));
  EXPECT_EQ(pill_phase_colour(PlayPhase::Ready{}), Color32::hex(0x83B65C));

  // Fully risen, the pill is 320 by 78 points and sits 22 in from the right and bottom edges: 1180
  // - 22 = 1158 and 700 - 22 = 678. The second argument is the slide progress, and the third lifts
  // the pill by 64, from 600 to 536.
  const ImRect up = pill_rect(kContent, 1.0f, false);
  EXPECT_EQ(up.Min.x, 838.0f);
  EXPECT_EQ(up.Min.y, 600.0f);
  EXPECT_EQ(up.Max.x, 1158.0f);
  EXPECT_EQ(up.Max.y, 678.0f);
  EXPECT_EQ(pill_rect(kContent, 0.0f, false).Min.y, 660.0f) << "slides up by 60";
  EXPECT_EQ(pill_rect(kContent, 1.0f, true).Min.y, 536.0f) << "above the update banner";
}

TEST(MiniStatusPill, TitleFitsItsWidthAtACharacterBoundary) {
  HeadlessUi ui;
  ui.frame([] {
    const Font f = font(Family::Proportional, 14);
    EXPECT_EQ(fit_pill_title("Болото", 232), "Болото");
    const std::string long_name = "Очень длинное название сервера, которое никак не помещается в карточку";
    const std::string cut = fit_pill_title(long_name, 232);
    ASSERT_TRUE(cut.ends_with("…")) << cut;
    EXPECT_LE(text_size(f, cut).x, 232.0f);
    // The ellipsis takes three bytes in UTF-8, so its byte length is removed and not one
    // character.
    const std::string kept = cut.substr(0, cut.size() - std::string("…").size());
    EXPECT_TRUE(long_name.starts_with(kept)) << cut;
    // Cyrillic letters take two bytes each. A cut made by byte count could leave half a letter,
    // which shows up here as the replacement character.
    EXPECT_EQ(decode_utf8(kept).find(U'\uFFFD'), std::u32string::npos) << "cut inside a character";
    // One more character would not have fitted.
    const std::u32string chars = decode_utf8(long_name);
    // Proves the cut is the longest that fits: the kept text plus its next character and the
    // ellipsis must exceed 232. Without this, a function that returned a bare ellipsis would pass.
    EXPECT_GT(text_size(f, encode_utf8(chars.substr(0, decode_utf8(kept).size() + 1)) + "…").x, 232.0f);
    // Where not even one letter fits, the ellipsis is returned although it may be wider than the
    // limit itself.
    EXPECT_EQ(fit_pill_title("Ж", 1), "…");
  });
}

// The whole main window in headless frames, the job poll between them.
struct WindowFrames {
  // Declared before the app because the app's initializer calls it. Members are destroyed in
  // reverse order, so the app also goes first.
  test::AppHarness h;
  std::unique_ptr<App> app = h.app("http://127.0.0.1:1");
  UiAssets assets;
  HeadlessUi ui;
  double time = 0.0;

  WindowFrames() { app->page = Page::Home; }
  // Advances the clock by a sixtieth of a second, lets the app do its work between frames, then
  // draws. The pieces are rebuilt after run_frame, so the window shows the state that step has
  // just left.
  void frame() {
    time += 1.0 / 60.0;
    test::run_frame(*app, time, 1.0f / 60.0f);
    const MainWindowPieces pieces = main_window_pieces({.app = *app, .assets = assets});
    ui.frame([&] {
      render_main_window({.page = app->page, .open_project = app->open_project, .detail_anim = app->project_view_anim},
                         pieces, kWindow);
    });
  }
  // Hands frame() to the click as its drawing callback, so the app's own step also runs during the
  // frames of a click.
  void click(ImVec2 at) {
    ui.click_with(at, [this] { frame(); });
  }
};

// The selection starts on "a" while the activity belongs to "b", so a click that used the
// selection would be noticed. The change is checked in the app, in its config and in the file on
// disk.
TEST(MiniStatusPill, AClickSelectsSavesAndOpensItsProjectThenThePillHides) {
  WindowFrames f;
  f.app->instances = {project("a", "Альфа"), project("b", "Бета")};
  f.app->selected_instance = "a";
  f.app->activity_instance = "b";
  f.app->play_phase = downloading(40, 100);
  // The click below aims at the centre of the risen pill, (998, 639). At slide progress 0 the pill
  // would start at y 660 and the point would miss it.
  f.frame();
  // Above the home page's cards and the side panel.
  f.click(pill_rect(kContent, 1.0f, false).GetCenter());
  EXPECT_EQ(f.app->selected_instance, "b");
  EXPECT_EQ(f.app->config.selected_instance, "b");
  EXPECT_EQ(f.app->open_project, "b");
  // The config file is read back next, so pending writes have to be finished first.
  f.app->wait_for_storage();
  const Config saved = load_config_at(f.h.data() / "config.json", [](const std::string&) {});
  EXPECT_EQ(saved.selected_instance, "b");

  // Its own project's page is open: hidden at once; another project's page
  // does not hide it.
  MiniPillLayout layout;
  // Drawn without the rest of the window, because the layout output is needed to tell whether the
  // pill appeared.
  f.ui.frame([&] { draw_mini_status_pill(*f.app, kContent, &layout); });
  EXPECT_FALSE(layout.drawn);
  f.app->open_project = "a";
  f.ui.frame([&] { draw_mini_status_pill(*f.app, kContent, &layout); });
  EXPECT_TRUE(layout.drawn);
}

// Follows the slide through its states: hidden at rest, still hidden on the first frame after the
// error, fully up, still drawn on the first frame after Ready, then gone. The order matters
// because progress carries over from frame to frame in the same ui.
TEST(MiniStatusPill, ShownWhileThePhaseIsNotReadyAndClickDoesNothingWithoutAList) {
  WindowFrames f;
  MiniPillLayout layout;
  auto draw = [&] { f.ui.frame([&] { draw_mini_status_pill(*f.app, kContent, &layout); }); };
  draw();
  EXPECT_FALSE(layout.drawn) << "Ready at start: nothing, not even a first frame";

  // An error slides it in.
  f.app->play_phase = PlayPhase::Error{"Нет активной сессии"};
  draw();
  EXPECT_FALSE(layout.drawn);
  // Forty frames of 0.02 seconds make 0.8 seconds, enough for the slide to reach exactly 1.
  for (int i = 0; i < 40; ++i) f.ui.frame([&] { draw_mini_status_pill(*f.app, kContent, &layout); }, 0.02f);
  EXPECT_TRUE(layout.drawn);
  EXPECT_EQ(layout.appear, 1.0f);
  // The instance list is empty, so the pill has no target and the click must leave both the
  // selection and the open project unset.
  f.click(layout.pill.GetCenter());
  EXPECT_FALSE(f.app->open_project);
  EXPECT_FALSE(f.app->selected_instance);

  // Back to Ready: it slides out, then is gone.
  f.app->play_phase = PlayPhase::Ready{};
  draw();
  EXPECT_TRUE(layout.drawn);
  for (int i = 0; i < 40; ++i) f.ui.frame([&] { draw_mini_status_pill(*f.app, kContent, &layout); }, 0.02f);
  EXPECT_FALSE(layout.drawn);
}

TEST(ReinstallDialog, BackdropClosesPanelDoesNotConfirmStartsTheWipe) {
  WindowFrames f;
  f.app->instances = {project("a", "Альфа")};
  // Gives the wipe something to remove, so the folder's presence tells a cancelled dialog from a
  // confirmed one.
  fs::create_directories(f.h.data() / "instances/a/pack/mods");
  // The reinstall square's request opens it.
  f.app->reinstall_pressed = true;
  f.frame();
  ASSERT_TRUE(f.app->show_reinstall_dialog);

  // The panel is 440 by 200 around the centre, from (370, 268) to (810, 468). The test derives it
  // itself, so a change of the dialog's size has to be repeated here and in the screenshot test.
  const ImVec2 c = kContent.GetCenter();
  const ImRect panel(c.x - 220, c.y - 100, c.x + 220, c.y + 100);
  f.click(ImVec2(panel.Min.x + 20, panel.Min.y + 20));
  EXPECT_TRUE(f.app->show_reinstall_dialog) << "a click on the panel";
  f.click(ImVec2(200, 600));  // the dimmed area over the home page
  EXPECT_FALSE(f.app->show_reinstall_dialog);
  // reinstall_rx is set while a wipe is under way, so an empty one shows that closing started
  // nothing.
  EXPECT_FALSE(f.app->reinstall_rx);
  EXPECT_TRUE(fs::exists(f.h.data() / "instances/a/pack"));

  f.app->show_reinstall_dialog = true;
  f.click(ImVec2(c.x - 97, panel.Max.y - 40));  // "Отмена"
  EXPECT_FALSE(f.app->show_reinstall_dialog);
  EXPECT_FALSE(f.app->reinstall_rx);

  f.app->show_reinstall_dialog = true;
  // Cancel and confirm lie 97 points either side of the centre, at (493, 428) and (687, 428).
  f.click(ImVec2(c.x + 97, panel.Max.y - 40));  // "Переустановить"
  EXPECT_FALSE(f.app->show_reinstall_dialog);
  EXPECT_EQ(f.app->activity_instance, "a");
  // The wipe does not finish within the click, so frames are run until the app drops reinstall_rx;
  // checking the folder sooner could still find it.
  ASSERT_TRUE(test::frames_until(*f.app, [&] { return !f.app->reinstall_rx; }));
  EXPECT_FALSE(fs::exists(f.h.data() / "instances/a/pack"));
  // Nobody is signed in: the Play that follows is refused.
  EXPECT_EQ(f.app->play_phase, PlayPhase(PlayPhase::Error{"Нет активной сессии"}));
}

// ---------------------------------------------------------------------------
// Screenshots of the real window

struct Shot {
  test::AppHarness h;
  std::unique_ptr<App> app = h.app("http://127.0.0.1:1");
  std::unique_ptr<TextureStore> store;
  UiAssets assets;
  BackdropTextures backdrop;

  Result<test::Screenshot> take(const std::string& name) {
    app->page = Page::Home;
    return test::take_screenshot({.name = name}, [&](GlWindow&, int) {
      // The store is made inside the drawing callback, where the screenshot's window exists, and
      // kept for later calls of the callback.
      if (!store) store = make_gl_texture_store();
      ensure_ui_assets(assets, *store);
      ensure_backdrop(backdrop, store.get());
      const MainWindowPieces pieces =
          main_window_pieces({.app = *app, .assets = assets, .textures = store.get(), .backdrop = &backdrop,
                              .glass = glass_backdrop(backdrop, kWindow)});
      render_main_window({.page = app->page, .open_project = app->open_project}, pieces, kWindow);
    });
  }
};

// True if red, green and blue all lie below the limit; a single bright channel is enough to fail.
bool dark(test::Pixel p, int limit) { return p[0] < limit && p[1] < limit && p[2] < limit; }

TEST(OverlayShots, PillWhileDownloading) {
  OZO_REQUIRE_X_DISPLAY();
  Shot s;
  s.app->instances = {project("swamp", "Болото: Выживание с очень длинным названием сервера")};
  s.app->activity_instance = "swamp";
  s.app->play_phase = downloading(42, 100);
  auto shot = s.take("mini_status_pill");
  ASSERT_TRUE(shot) << shot.error().text();
  const ImRect pill = pill_rect(kContent, 1.0f, false);
  // The stripe, the filled part of the bar and the bare track beyond it.
  EXPECT_TRUE(test::pixel_near(shot->at(int(pill.Min.x) + 2, int(pill.GetCenter().y)), ACCENT, 4));
  // The pill is 320 wide and 42 percent of that is about 134, so 100 points in is filled while 250
  // points in is bare track.
  EXPECT_TRUE(test::pixel_near(shot->at(int(pill.Min.x) + 100, int(pill.Max.y) - 12), ACCENT, 4));
  EXPECT_FALSE(test::near(shot->at(int(pill.Min.x) + 250, int(pill.Max.y) - 12), ACCENT, 30));
  // The dark body between the texts and the percentage.
  EXPECT_TRUE(dark(shot->at(int(pill.Min.x) + 200, int(pill.Min.y) + 50), 40));

  Shot e;  // textures belong to their window: a new shot, new textures
  e.app->instances = s.app->instances;
  e.app->activity_instance = "swamp";
  e.app->play_phase = PlayPhase::Error{"Загрузчик отключился"};
  auto error = e.take("mini_status_pill_error");
  ASSERT_TRUE(error) << error.error().text();
  EXPECT_TRUE(test::pixel_near(error->at(int(pill.Min.x) + 2, int(pill.GetCenter().y)), ERROR, 4));
}

TEST(OverlayShots, ReinstallDialog) {
  OZO_REQUIRE_X_DISPLAY();
  Shot s;
  s.app->show_reinstall_dialog = true;
  auto shot = s.take("reinstall_dialog");
  ASSERT_TRUE(shot) << shot.error().text();
  const ImVec2 c = kContent.GetCenter();
  const ImRect panel(c.x - 220, c.y - 100, c.x + 220, c.y + 100);
  // The confirm button's reddish outline, 2 points inside it.
  int redness = -255;
  // The thin outline may land on either of two pixel rows, 409 or 410, so the redder one counts.
  // Redness is red minus green, and -255 is the lowest it can be.
  for (int y : {int(panel.Max.y - 59), int(panel.Max.y - 58)}) {
    const test::Pixel p = shot->at(int(c.x + 97), y);
    redness = std::max(redness, int(p[0]) - int(p[1]));
  }
  EXPECT_GT(redness, 40);
  // The dimmed window around the panel is darker than the panel's glass.
  EXPECT_TRUE(dark(shot->at(int(panel.Min.x) - 30, int(c.y)), 60));
}

}  // namespace
}  // namespace ozo::ui
