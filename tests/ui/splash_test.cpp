#include "ui/pages/splash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/imgui_headless.h"
#include "support/screenshot.h"
#include "ui/kit/context.h"
#include "ui/kit/theme.h"

namespace ozo::ui {
namespace {

using test::pixel_near;

TEST(SplashText, RenderableTextKeepsDrawableCharactersAndTrims) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Ищем Java Runtime…", "Ищем Java Runtime…"},
      {"  Загружаем 🐸 список 中文 проектов عربي \t", "Загружаем  список  проектов"},
      {"\u00A0Ёжик – «тире» — • x\u00A0", "Ёжик – «тире» — • x"},
      {"Łódź ČŘ ǅ ɏ", "Łódź ČŘ ǅ ɏ"},  // Latin Extended-A and -B stay
      {"a\u0250b\u2019c\u2116", "abc"},   // just past the kept ranges
      {"🐸 ✓", ""},
      {"", ""},
      {std::string("ok\xFF\xFEok"), "okok"},  // bytes that are no text
  };
  for (const auto& c : cases) EXPECT_EQ(renderable_text(c.in), c.out) << c.in;
}

TEST(SplashText, FitStatusTextCountsCharactersNotBytes) {
  const std::string latin38(38, 'a');
  EXPECT_EQ(fit_status_text(latin38), latin38);
  EXPECT_EQ(fit_status_text(latin38 + "b"), std::string(37, 'a') + "…");

  std::string cyr38;
  for (int i = 0; i < 38; ++i) cyr38 += "ж";  // 76 bytes, 38 characters
  EXPECT_EQ(fit_status_text(cyr38), cyr38);
  std::string cyr37;
  for (int i = 0; i < 37; ++i) cyr37 += "ж";
  EXPECT_EQ(fit_status_text(cyr38 + "ы"), cyr37 + "…");
  EXPECT_EQ(fit_status_text(""), "");
}

TEST(SplashProgress, CountsPassedAndWarnedOfTheListedChecks) {
  CheckStates states;
  store_check_state(states, CheckKind::ServerReachability, CheckState::Passed{"ok"});
  store_check_state(states, CheckKind::DeviceFingerprint, CheckState::Warned{"нет MAC"});
  store_check_state(states, CheckKind::JavaRuntime, CheckState::Running{});
  store_check_state(states, CheckKind::UpdateCheck, CheckState::Pending{});
  // SessionCheck has no state at all; ProjectList passed.
  store_check_state(states, CheckKind::ProjectList, CheckState::Passed{});

  EXPECT_FLOAT_EQ(splash_progress(kCheckOrder, states), 3.0f / 6.0f);
  const CheckKind two[] = {CheckKind::ServerReachability, CheckKind::JavaRuntime};
  EXPECT_FLOAT_EQ(splash_progress(two, states), 0.5f);
  // A check that is not listed does not count, and no list divides by 1.
  const CheckKind none_final[] = {CheckKind::SessionCheck, CheckKind::UpdateCheck};
  EXPECT_FLOAT_EQ(splash_progress(none_final, states), 0.0f);
  EXPECT_FLOAT_EQ(splash_progress({}, states), 0.0f);
}

TEST(SplashScreen, AsksForTheNextFrameAfter30Milliseconds) {
  test::HeadlessUi ui(ImVec2(kSplashWidth, kSplashHeight));
  CheckStates states;
  std::optional<double> repaint;
  ui.frame([&] {
    splash_screen({.step_text = "Запуск проверок…", .checks = kCheckOrder, .states = states},
                  ImRect(0, 0, kSplashWidth, kSplashHeight));
    repaint = take_repaint_request();
  });
  ASSERT_TRUE(repaint);
  EXPECT_DOUBLE_EQ(*repaint, 0.030);
}

// Width of the bar's accent fill in one headless frame (0 when none).
float bar_fill_width(test::HeadlessUi& ui, std::span<const CheckKind> checks, const CheckStates& states,
                     float bar_limit = 1.0f) {
  float width = 0;
  ui.frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int before = dl->VtxBuffer.Size;
    splash_screen({.step_text = "", .checks = checks, .states = states, .bar_limit = bar_limit},
                  ImRect(0, 0, kSplashWidth, kSplashHeight));
    ImRect box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (int i = before; i < dl->VtxBuffer.Size; ++i) {
      const ImDrawVert& v = dl->VtxBuffer[i];
      if (v.col == to_imgui(ACCENT) && v.pos.y > 50) box.Add(v.pos);  // below the fallback logo
    }
    width = box.Min.x < box.Max.x ? box.GetWidth() : 0.0f;
  });
  return width;
}

TEST(SplashScreen, BarGrowsAsChecksFinishAndSkipsSlivers) {
  test::HeadlessUi ui(ImVec2(kSplashWidth, kSplashHeight));
  const float track = kSplashWidth - 4 - 60;  // the pill inset by 2, less its two end radii of 30
  CheckStates states;
  EXPECT_EQ(bar_fill_width(ui, kCheckOrder, states), 0.0f);
  store_check_state(states, CheckKind::ServerReachability, CheckState::Running{});
  EXPECT_EQ(bar_fill_width(ui, kCheckOrder, states), 0.0f);
  store_check_state(states, CheckKind::ServerReachability, CheckState::Passed{});
  EXPECT_NEAR(bar_fill_width(ui, kCheckOrder, states), track / 6, 1.5f);  // less the edge fringe
  for (CheckKind k : kCheckOrder) store_check_state(states, k, CheckState::Passed{});
  store_check_state(states, CheckKind::JavaRuntime, CheckState::Warned{"Java не найдена"});
  EXPECT_NEAR(bar_fill_width(ui, kCheckOrder, states), track, 1.5f);
  EXPECT_EQ(bar_fill_width(ui, {}, states), 0.0f);  // no listed checks: empty bar

  // Checks that ended before the splash was seen: the bar follows the
  // splash's time, from empty, and shows the checks once that has passed.
  EXPECT_EQ(bar_fill_width(ui, kCheckOrder, states, 0.0f), 0.0f);
  EXPECT_NEAR(bar_fill_width(ui, kCheckOrder, states, 0.5f), track / 2, 1.5f);
  CheckStates half = states;
  for (CheckKind k : {CheckKind::JavaRuntime, CheckKind::UpdateCheck, CheckKind::SessionCheck})
    store_check_state(half, k, CheckState::Running{});
  EXPECT_NEAR(bar_fill_width(ui, kCheckOrder, half, 0.9f), track / 2, 1.5f);

  // One finished check in a list of 1000 gives a 0.356-point fill: not drawn.
  std::vector<CheckKind> many(1000, CheckKind::UpdateCheck);
  many[0] = CheckKind::ServerReachability;
  CheckStates one;
  store_check_state(one, CheckKind::ServerReachability, CheckState::Passed{});
  EXPECT_EQ(bar_fill_width(ui, many, one), 0.0f);
  many.resize(500);  // 0.712 points: drawn
  EXPECT_GT(bar_fill_width(ui, many, one), 0.0f);
}

// The splash as the launcher shows it: transparent 420 × 64 strip, three
// of six checks done.
struct SplashShot {
  CheckStates states;
  UiAssets assets;
  bool with_logo = true;

  Result<test::Screenshot> take(const std::string& name) {
    store_check_state(states, CheckKind::ServerReachability, CheckState::Passed{});
    store_check_state(states, CheckKind::DeviceFingerprint, CheckState::Passed{});
    store_check_state(states, CheckKind::JavaRuntime, CheckState::Warned{"Java не найдена"});
    store_check_state(states, CheckKind::UpdateCheck, CheckState::Running{});
    return test::take_screenshot(
        {.name = name,
         .width = 420,
         .height = 64,
         .transparent = true,
         .clear = {0, 0, 0, 0},
         // The spinner turns with GUI time: fixed steps keep its arc where the probes look.
         .input = [](ImGuiIO& io, int) { io.DeltaTime = 1.0f / 60.0f; }},
        [&](GlWindow& w, int) {
          splash_screen({.step_text = "  Проверяем обновления… 🐸",
                         .checks = kCheckOrder,
                         .states = states,
                         .assets = with_logo ? &assets : nullptr,
                         .textures = with_logo ? &w.textures() : nullptr},
                        ImRect(0, 0, 420, 64));
        });
  }
};

TEST(SplashScreen, ScreenshotShowsPillLogoStepAndProgress) {
  OZO_REQUIRE_X_DISPLAY();
  SplashShot s;
  auto shot = s.take("splash");
  ASSERT_TRUE(shot) << shot.error().text();

  // Outside the pill (and its shadow) the strip is see-through.
  EXPECT_EQ(shot->at(0, 0)[3], 0);
  EXPECT_EQ(shot->at(0, 32)[3], 0);
  EXPECT_EQ(shot->at(419, 10)[3], 0);
  // The pill itself is opaque SURFACE.
  EXPECT_EQ(shot->at(330, 14)[3], 255);
  EXPECT_TRUE(pixel_near(shot->at(330, 14), SURFACE, 2));
  // Progress 3 of 6: the bar (x 32..388, rows 54-55) is accent up to 210.
  EXPECT_TRUE(pixel_near(shot->at(100, 55), ACCENT, 3));
  EXPECT_TRUE(pixel_near(shot->at(205, 55), ACCENT, 3));
  EXPECT_TRUE(pixel_near(shot->at(300, 55), Color32::hex(0x1F1F1F), 3));

  auto count = [&](int x0, int y0, int x1, int y1, auto pred) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += pred(shot->at(x, y));
    return n;
  };
  // The step text in TEXT: bright pixels right of the logo.
  EXPECT_GT(count(64, 22, 330, 42, [](test::Pixel p) { return p[1] > 180; }), 100);
  // The logo's picture in its square (26 × 26 at x 24, y 19): the frog's green.
  EXPECT_GT(count(24, 19, 50, 45, [](test::Pixel p) { return p[1] > 120 && p[1] > p[0] + 40; }), 60);
  // The spinner: its green arc around (387, 32).
  EXPECT_GT(count(376, 21, 398, 43, [](test::Pixel p) { return p[1] > p[0] + 30; }), 8);
}

TEST(SplashScreen, ScreenshotWithoutLogoShowsTheGreenInitial) {
  OZO_REQUIRE_X_DISPLAY();
  SplashShot s;
  s.with_logo = false;
  auto shot = s.take("splash_no_logo");
  ASSERT_TRUE(shot) << shot.error().text();
  EXPECT_TRUE(pixel_near(shot->at(26, 22), ACCENT, 2));
  EXPECT_TRUE(pixel_near(shot->at(47, 42), ACCENT, 2));
  // The dark initial in its middle.
  int dark = 0;
  for (int y = 25; y < 40; ++y)
    for (int x = 31; x < 43; ++x) dark += shot->at(x, y)[1] < 80;
  EXPECT_GT(dark, 10);
}

}  // namespace
}  // namespace ozo::ui
