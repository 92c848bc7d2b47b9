#include "ui/pages/access_denied.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/imgui_headless.h"
#include "support/screenshot.h"
#include "support/text_files.h"
#include "ui/kit/theme.h"

namespace ozo::ui {
namespace {

using test::HeadlessUi;
using test::pixel_near;

using test::repeat;

TEST(BanReasonLine, CutsAfter100CharactersOnOneLine) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"забанен по железу", "забанен по железу"},
      {repeat("ж", 100), repeat("ж", 100)},           // 200 bytes, shown in full
      {repeat("ж", 101), repeat("ж", 100) + "…"},
      {repeat("a", 101), repeat("a", 100) + "…"},
      {"читы\r\nв\tсборке", "читы  в сборке"},        // the backend's body stays on one line
      {std::string("bad\xC3(byte"), "bad\uFFFD(byte"},  // a broken body is still shown
  };
  for (const auto& c : cases) EXPECT_EQ(ban_reason_line(c.in), c.out) << c.in;
}

const ImVec2 kButtonCentre(590, 440);  // 1180 × 700: card bottom 480, button 40 above

TEST(AccessDeniedScreen, CloseButtonClickEndsTheScreen) {
  HeadlessUi ui;
  AccessDeniedResult r;
  auto frame = [&] { ui.frame([&] { r = access_denied_screen("читы", ImRect(0, 0, 1180, 700)); }); };
  frame();
  EXPECT_FALSE(r.close_clicked);
  ui.move_mouse(ImVec2(kButtonCentre.x + 105, kButtonCentre.y + 15));  // inside, near the corner
  frame();
  ui.press();
  frame();
  EXPECT_FALSE(r.close_clicked);
  ui.release();
  frame();
  EXPECT_TRUE(r.close_clicked);
  frame();
  EXPECT_FALSE(r.close_clicked);

  // A press outside the button, released over it, is no click.
  ui.move_mouse({590, 300});
  frame();
  ui.press();
  frame();
  ui.move_mouse(kButtonCentre);
  frame();
  ui.release();
  frame();
  EXPECT_FALSE(r.close_clicked);
}

// Bounding box of the vertices painted in `colour` this frame.
ImRect extent_of(ImDrawList* dl, int from, ImU32 colour) {
  ImRect box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (int i = from; i < dl->VtxBuffer.Size; ++i) {
    if (dl->VtxBuffer[i].col == colour) box.Add(dl->VtxBuffer[i].pos);
  }
  return box;
}

TEST(AccessDeniedScreen, NarrowWindowShrinksTheCardAndHoverSwitchesTheFillAtOnce) {
  HeadlessUi ui(ImVec2(400, 600));
  ImRect card, hover_fill;
  auto frame = [&] {
    ui.frame([&] {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      const int before = dl->VtxBuffer.Size;
      access_denied_screen("", ImRect(0, 0, 400, 600));
      card = extent_of(dl, before, to_imgui(Color32::hex(0x121212)));
      hover_fill = extent_of(dl, before, to_imgui(Color32::hex(0xDF734F)));
    });
  };
  frame();
  EXPECT_NEAR(card.GetWidth(), 360, 1.5);  // 400 − 40
  EXPECT_NEAR(card.GetHeight(), 260, 1.5);
  EXPECT_FALSE(hover_fill.GetWidth() > 0);
  ui.move_mouse({200, 300 + 130 - 40});
  frame();
  EXPECT_NEAR(hover_fill.GetWidth(), 220, 1.5);  // the first hovered frame already shows it
  EXPECT_NEAR(hover_fill.GetHeight(), 38, 1.5);
}

TEST(AccessDeniedScreen, ScreenshotShowsCardTextsAndButton) {
  OZO_REQUIRE_X_DISPLAY();
  auto shot = test::take_screenshot({.name = "access_denied"}, [](GlWindow&, int) {
    access_denied_screen("Обнаружен запрещённый модуль в сборке клиента", ImRect(0, 0, 1180, 700));
  });
  ASSERT_TRUE(shot) << shot.error().text();
  EXPECT_TRUE(pixel_near(shot->at(20, 20), Color32::hex(0x0A0A0A), 1));    // background
  EXPECT_TRUE(pixel_near(shot->at(360, 300), Color32::hex(0x121212), 1));  // card
  EXPECT_TRUE(pixel_near(shot->at(485, 440), DANGER, 2));                  // button, left of its label
  EXPECT_TRUE(pixel_near(shot->at(350, 350), DANGER, 40));                 // the card's outline

  auto count = [&](int x0, int y0, int x1, int y1, auto pred) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += pred(shot->at(x, y));
    return n;
  };
  // Title in DANGER, message and reason in light grey, label in white.
  EXPECT_GT(count(480, 244, 700, 268, [](test::Pixel p) { return p[0] > 150 && p[1] < 120; }), 80);
  EXPECT_GT(count(400, 288, 780, 304, [](test::Pixel p) { return p[1] > 170; }), 100);
  EXPECT_GT(count(400, 334, 780, 350, [](test::Pixel p) { return p[1] > 170; }), 80);
  EXPECT_GT(count(520, 432, 660, 448, [](test::Pixel p) { return p[1] > 200 && p[2] > 200; }), 40);
}

}  // namespace
}  // namespace ozo::ui
