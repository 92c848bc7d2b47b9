/*
 * Tests the settings page by drawing it in headless frames and clicking where its own layout says
 * the controls are. SettingsFrames runs the App's frame step before each drawing, and that is how
 * results of background saves reach the page. At least one frame must be drawn before a click,
 * since the layout is filled in by drawing. Tests that read config.json after a save first call
 * wait_for_storage, because the write happens off the UI thread. The storage dialog and the text
 * and slider helpers are tested on their own, and one real window shot checks the colours.
 */
#include "ui/pages/settings.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/files.h"
#include "support/app_harness.h"
#include "support/imgui_headless.h"
#include "support/screenshot.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"
#include "ui/pages/settings_cards.h"
#include "ui/pages/storage_move_confirm.h"

namespace ozo::ui {
namespace {

namespace fs = std::filesystem;
using test::AppHarness;
using test::HeadlessUi;

const ImRect kRegion(0, 0, 900, 1500);

// The settings page in headless frames, the App's job poll between them.
struct SettingsFrames {
  AppHarness h;
  std::unique_ptr<App> app = h.app("http://127.0.0.1:1");
  HeadlessUi ui{ImVec2(900, 1500)};
  SettingsPageLayout layout;
  double time = 0.0;

  // Advances the App's time and ImGui's by the same dt, so timers such as saved_timer can be
  // stepped exactly. The App's step comes first, so the page is drawn with finished jobs already
  // applied.
  void frame(float dt = 1.0f / 60.0f) {
    time += dt;
    test::run_frame(*app, time, dt);
    ui.frame([&] { settings_page(*app, kRegion, &layout); }, dt);
  }
  void click_at(ImVec2 p) {
    ui.click_with(p, [this] { frame(); });
  }
  void click(const ImRect& r) { click_at(r.GetCenter()); }
};

using test::project;

TEST(SettingsPage, AnotherProjectReloadsTheSlidersAndDropsUnsavedEdits) {
  SettingsFrames f;
  f.app->config.min_ram_gb = 3;
  f.app->config.max_ram_gb = 6;
  // Only "a" has limits of its own; "b" has none and must show the global 3 and 6.
  f.app->config.instances["a"] = {.min_ram_gb = 2, .max_ram_gb = 5};
  f.app->instances = {project("a", "Альфа"), project("b", "")};
  f.app->selected_instance = "a";
  f.frame();
  EXPECT_EQ(f.app->settings.min_ram_gb, 2u);
  EXPECT_EQ(f.app->settings.max_ram_gb, 5u);

  // The minimum dragged to the right end lifts the maximum with it.
  f.click_at(ImVec2(f.layout.min_slider.Max.x - 1, f.layout.min_slider.GetCenter().y));
  // The click lands beyond the end of the rail and clamps to the slider's top value, 32. The
  // maximum was 5 and follows to 32, as it may not be below the minimum.
  EXPECT_EQ(f.app->settings.min_ram_gb, 32u);
  EXPECT_EQ(f.app->settings.max_ram_gb, 32u);

  f.app->selected_instance = "b";
  f.frame();
  EXPECT_EQ(f.app->settings.min_ram_gb, 3u);
  EXPECT_EQ(f.app->settings.max_ram_gb, 6u);
  f.app->selected_instance = "a";
  f.frame();
  EXPECT_EQ(f.app->settings.min_ram_gb, 2u) << "the unsaved 32 is gone";
  EXPECT_EQ(f.app->settings.max_ram_gb, 5u);
  EXPECT_FALSE(fs::exists(f.h.data() / "config.json"));  // nothing was saved
}

TEST(SettingsPage, SavePersistsAndConfirmsForOnePointSixSeconds) {
  SettingsFrames f;
  // The test selects no project itself; the save still lands under "a", the only one in the list.
  f.app->instances = {project("a", "Альфа")};
  f.frame();
  f.click_at(ImVec2(f.layout.max_slider.Max.x - 1, f.layout.max_slider.GetCenter().y));
  f.app->settings.channel = "beta";
  f.click(f.layout.save_button);
  f.app->wait_for_storage();

  const Config saved = load_config_at(f.h.data() / "config.json", [](const std::string&) {});
  ASSERT_TRUE(saved.instances.count("a"));
  EXPECT_EQ(saved.instances.at("a").max_ram_gb, 64u);
  EXPECT_EQ(saved.ram_gb, 64u);
  EXPECT_EQ(saved.max_ram_gb, Config{}.max_ram_gb) << "the global value stays with a project selected";
  EXPECT_EQ(saved.channel, "beta");
  ASSERT_TRUE(f.app->settings.saved_timer);
  EXPECT_FALSE(f.app->settings.save_error);

  // Ten steps of 0.15 s make 1.5 s, just inside the 1.6 s; the eleventh makes 1.65 s and clears
  // the timer.
  for (int i = 0; i < 10; ++i) f.frame(0.15f);
  EXPECT_TRUE(f.app->settings.saved_timer);  // 1.5 s
  f.frame(0.15f);
  EXPECT_FALSE(f.app->settings.saved_timer);
}

// The frame never waits for the disk: while config.json is held by another
// writer the confirmation shows at once, and the saves land in the order
// they were asked for, the later one last.
TEST(SettingsPage, SaveConfirmsWhileTheFileIsBusyAndLaterSavesWin) {
  SettingsFrames f;
  f.frame();
  std::promise<void> entered, release;
  std::shared_future<void> go = release.get_future().share();
  // Keeps config.json busy: update_config_at holds the file while its callback runs, and the
  // callback waits for go. Until the join below use EXPECT only, since an ASSERT would return with
  // the thread still joinable and end the process.
  std::thread holder([&] {
    (void)update_config_at(f.h.data() / "config.json", [](const std::string&) {}, [&](Config&) {
      entered.set_value();
      go.wait();
    });
  });
  // Without this wait the click could save before the other writer has taken the file.
  entered.get_future().wait();
  f.app->settings.channel = "beta";
  f.click(f.layout.save_button);
  EXPECT_TRUE(f.app->settings.saved_timer) << "confirmed while the file is still busy";
  f.app->settings.channel = "test";
  f.click(f.layout.save_button);
  // The release must come before the join and the storage wait, as both depend on the holder
  // finishing. The queued saves then run in order, "beta" first and "test" last.
  release.set_value();
  holder.join();
  f.app->wait_for_storage();
  f.frame();
  const Config saved = load_config_at(f.h.data() / "config.json", [](const std::string&) {});
  EXPECT_EQ(saved.channel, "test");
  EXPECT_TRUE(f.app->settings.saved_timer);
  EXPECT_FALSE(f.app->settings.save_error);
}

TEST(SettingsPage, AFailedSaveShowsWhyInsteadOfTheConfirmation) {
  SettingsFrames f;
  fs::create_directories(f.h.data() / "config.json");  // nothing can be written there
  f.frame();
  f.click(f.layout.save_button);
  f.app->wait_for_storage();
  // The failure is known only after the write was tried, so this frame is needed to bring the
  // result in: it takes back the confirmation and sets the error.
  f.frame();
  EXPECT_FALSE(f.app->settings.saved_timer);
  ASSERT_TRUE(f.app->settings.save_error);
  EXPECT_TRUE(f.app->settings.save_error->starts_with("Не удалось сохранить: ")) << *f.app->settings.save_error;
  EXPECT_TRUE(f.app->status_text.starts_with("Не удалось сохранить config: ")) << f.app->status_text;
}

// Long error lines wrap inside the page, each shown whole.
TEST(SettingsPage, ErrorLinesWrapWithinTheCard) {
  SettingsFrames f;
  std::string why;
  for (int i = 0; i < 12; ++i) why += "нет места на диске для временного файла ";
  f.app->settings.save_error = "Не удалось сохранить: " + why;
  f.app->settings.storage_error = why;
  f.app->settings.storage_pick_error = "Не удалось открыть окно выбора папки: " + why;
  for (int i = 0; i < 3; ++i) f.frame();
  float right = 0.0f;
  // Wrapping breaks lines at blanks, so the drawn text is compared without them. The text passed
  // for storage_error has no prefix; the page adds "Не удалось перенести: " itself.
  const std::string drawn = test::drawn_text(f.ui.draw_data(), &right);
  for (const std::string& line : {*f.app->settings.save_error, "Не удалось перенести: " + why,
                                  *f.app->settings.storage_pick_error})
    EXPECT_NE(drawn.find(test::without_blanks(line)), std::string::npos) << line;
  EXPECT_LE(right, kRegion.Max.x - 28.0f) << "a line runs out of the page";
}

TEST(SettingsPage, BackGoesHomeWithASessionElseToTheLogin) {
  for (bool signed_in : {false, true}) {
    SettingsFrames f;
    if (signed_in) f.app->session = test::test_session();
    f.app->settings.skin_loaded = true;  // no skin request in this test
    f.app->page = Page::Settings;
    f.frame();
    f.click(f.layout.back_button);
    EXPECT_EQ(f.app->page, signed_in ? Page::Home : Page::Login);
  }
}

TEST(SettingsPage, StorageDialogCancelForgetsThePickedFolder) {
  SettingsFrames f;
  f.app->settings.storage_target = "/mnt/disk";
  f.app->settings.storage_confirm = true;
  StorageConfirmLayout dialog;
  // Draws the dialog alone, without the App's step or the page under it. The first call fills in
  // the layout; after that each mouse change gets its own frame, so that ImGui sees move, press
  // and release apart.
  auto frame = [&] {
    f.ui.frame([&] { storage_move_confirm(*f.app, ImRect(0, 0, 900, 700), std::nullopt, &dialog); });
  };
  frame();
  // A click on the panel outside the buttons does nothing.
  f.ui.move_mouse(ImVec2(dialog.panel.GetCenter().x, dialog.panel.Min.y + 10));
  frame();
  f.ui.press();
  frame();
  f.ui.release();
  frame();
  EXPECT_TRUE(f.app->settings.storage_confirm);
  f.ui.move_mouse(dialog.cancel_button.GetCenter());
  frame();
  f.ui.press();
  frame();
  f.ui.release();
  frame();
  EXPECT_FALSE(f.app->settings.storage_confirm);
  EXPECT_FALSE(f.app->settings.storage_target);
  EXPECT_FALSE(f.app->storage_move_rx);
}

TEST(SettingsTexts, ShorteningServerTextSliderAndFade) {
  // The limit counts characters, not bytes, and the ellipsis takes one of them. The rest is halved
  // and rounded down: a limit of 10 leaves 9, so 4 are kept at each end.
  EXPECT_EQ(ellipsize_middle(std::string(42, 'a'), 42), std::string(42, 'a'));
  EXPECT_EQ(ellipsize_middle(std::string(20, 'a') + "XYZ" + std::string(20, 'b'), 42),
            std::string(20, 'a') + "…" + std::string(20, 'b'));
  EXPECT_EQ(ellipsize_middle("/дом/пользователь/очень/длинная/папка/лаунчера", 10), "/дом…чера");
  EXPECT_EQ(server_display_text("https://https://api.example:8443/v1//"), "api.example:8443/v1");
  EXPECT_EQ(server_display_text("http://https://x/"), "https://x");
  EXPECT_EQ(path_display_text(fs::path("/a/\xff/b")), "/a/\uFFFD/b");

  const ImRect area(100, 0, 214, 16);  // rail from 107 to 207: 100 points
  struct Case {
    float x;
    std::uint32_t lo;
    std::int32_t hi;
    std::uint32_t v;
  } cases[] = {{0, 1, 32, 1}, {500, 1, 32, 32}, {107 + 50, 1, 3, 2}, {107 + 25, 1, 3, 2} /* halfway: up */,
               {107 + 24.9f, 1, 3, 1}, {150, 32, 64, 46}, {150, 32, 32, 32}};
  // The position on the rail gives a share of lo..hi, rounded to the nearest whole. For x = 150
  // that is 43 of 100 points: 32 + 0.43 * 32 = 45.76, so 46. Positions off the rail clamp to its
  // ends, and lo equal to hi gives that value.
  for (const auto& c : cases) EXPECT_EQ(slider_value_at(c.x, area, c.lo, c.hi), c.v) << c.x;

  EXPECT_EQ(saved_label_colour(1.6f), ACCENT);
  // Half of the 1.6 s is left, so the accent is drawn at half strength, alpha 127; below zero it
  // is fully transparent.
  EXPECT_EQ(saved_label_colour(0.8f), Color32::premultiplied(65, 90, 45, 127));
  EXPECT_EQ(saved_label_colour(-1.0f), Color32::premultiplied(0, 0, 0, 0));
}

TEST(SettingsScreenshot, CardsDrawnAtTheirPlaces) {
  OZO_REQUIRE_X_DISPLAY();
  AppHarness h;
  auto app = h.app("https://api.example:8443/");
  app->session = test::test_session();
  app->settings.skin_loaded = true;
  app->settings.current_skin = SkinInfo{"slim", 64, 32, 1760000000, "x"};
  app->settings.skin_model = "slim";
  app->settings.channel = "beta";
  app->instances = {project("swamp-survival", "Болото: Выживание")};
  app->settings.saved_timer = 1.6f;
  SettingsPageLayout layout;
  auto shot = test::take_screenshot({.name = "settings_page", .width = 900, .height = 1100},
                                    [&](ui::GlWindow&, int) { settings_page(*app, ImRect(0, 0, 900, 1100), &layout); });
  ASSERT_TRUE(shot) << shot.error().text();
  const ImVec2 save = layout.save_button.GetCenter();
  EXPECT_TRUE(test::pixel_near(shot->at(static_cast<int>(layout.save_button.Min.x + 20), static_cast<int>(save.y)),
                               ACCENT, 6));
  // The maximum knob sits at 8 GiB of 4..64 on the rail.
  const ImRect rail = layout.max_slider;
  // The rail is inset by 7 at each end, as in the slider test above, and 8 GiB lies 4/60 of the
  // way along it.
  const float knob_x = rail.Min.x + 7 + (rail.GetWidth() - 14) * (8.0f - 4.0f) / 60.0f;
  EXPECT_TRUE(test::pixel_near(shot->at(static_cast<int>(knob_x), static_cast<int>(rail.GetCenter().y)), ACCENT, 6));
  // Left of the knob the filled rail, right of it the bare one.
  EXPECT_TRUE(test::pixel_near(shot->at(static_cast<int>(rail.Min.x + 9), static_cast<int>(rail.GetCenter().y)),
                               ACCENT, 6));
  // This point is 5 inside the rail's right end, far from the knob. The accent's green is about
  // 180, twice the 90 of its half-faded form, so a value below 60 cannot be the filled part.
  const auto bare = shot->at(static_cast<int>(rail.Max.x - 12), static_cast<int>(rail.GetCenter().y));
  EXPECT_LT(bare[1], 60);
}

}  // namespace
}  // namespace ozo::ui
