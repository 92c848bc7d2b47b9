/*
 * Exercises segments, glass buttons and settings buttons by running headless frames with a
 * simulated mouse. Clicks and hover are read from what the widgets return, while colours are read
 * from the vertices a widget appended to the window's draw list. Since hover fades depend on
 * elapsed time, the fade test fixes the frame length and counts frames. Widget state lives in the
 * headless UI between frames, so a test must keep one instance for a whole gesture.
 */
#include "ui/kit/widgets.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/imgui_headless.h"
#include "ui/kit/theme.h"

namespace ozo::ui {
namespace {

using test::HeadlessUi;

TEST(Segment, WidthCountsCharactersNotBytes) {
  // The expected widths fit 7 points per character plus 28, with a floor of 120. 13 characters
  // give 119 and are raised to 120, 14 give 126, 17 give 147 and 18 give 154.
  struct Case {
    std::string label;
    float width;
  } cases[] = {
      {"Бета", 120},
      {"Beta", 120},
      {"Тест##channel", 120},
      {"1234567890123", 120},        // 13 characters
      {"12345678901234", 126},       // 14 characters
      {"Классический (4px)", 154},  // 18 characters, 34 bytes
      {"Тонкие руки (3px)", 147},
  };
  for (const auto& c : cases) EXPECT_EQ(segment_width(c.label), c.width) << c.label;

  HeadlessUi ui;
  ImVec2 size;
  ui.frame([&] {
    segmented_selector("Классический (4px)", false);
    size = ImGui::GetItemRectSize();
  });
  EXPECT_EQ(size.x, 154.0f);
  EXPECT_EQ(size.y, 28.0f);
}

// Runs frames of one widget at (0, 0) and reports each frame's response.
struct Driver {
  HeadlessUi ui;
  std::function<Response()> widget;
  // The widget runs inside the frame, and its response is carried out through the captured local.
  Response step() {
    Response r;
    ui.frame([&] { r = widget(); });
    return r;
  }
};

TEST(GlassButton, ClickHappensOnReleaseOverTheButton) {
  Driver d;
  d.widget = [] { return themed_button("Повторить", std::nullopt, 132, 36); };
  d.step();
  d.ui.move_mouse({60, 18});
  EXPECT_TRUE(d.step().hovered);
  d.ui.press();
  // Pressing must not click by itself; the click arrives in the release frame and is gone one
  // frame later.
  Response held = d.step();
  EXPECT_TRUE(held.pressed);
  EXPECT_FALSE(held.clicked);
  d.ui.release();
  EXPECT_TRUE(d.step().clicked);
  EXPECT_FALSE(d.step().clicked);
}

TEST(GlassButton, HeldAndDraggedOffStaysPressedAndDoesNotClick) {
  Driver d;
  int pressed_shapes = 0;
  d.widget = [&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Vertices from this index on belong to the button, so colours drawn earlier in the window are
    // not counted.
    const int before = dl->VtxBuffer.Size;
    Response r = themed_button("Повторить", std::nullopt, 132, 36);
    // The pressed style's top light (144 / 4 = 36) marks the pressed look.
    for (int i = before; i < dl->VtxBuffer.Size; ++i) pressed_shapes += dl->VtxBuffer[i].col == IM_COL32(255, 255, 255, 36);
    return r;
  };
  d.step();
  d.ui.move_mouse({60, 18});
  d.step();
  d.ui.press();
  d.step();
  d.ui.move_mouse({400, 300});
  // Earlier held frames also add to the count; clearing it here makes the check below speak for
  // the frame with the pointer off the button.
  pressed_shapes = 0;
  const Response off = d.step();
  EXPECT_TRUE(off.pressed);
  EXPECT_FALSE(off.hovered);
  EXPECT_GT(pressed_shapes, 0);
  d.ui.release();
  EXPECT_FALSE(d.step().clicked);
}

TEST(Segment, SelectedSegmentAlsoReportsClicks) {
  HeadlessUi ui;
  bool clicked = false;
  // `clicked` is overwritten per frame, not accumulated, so the final check needs the click to be
  // reported in the release frame itself.
  auto frame = [&] { ui.frame([&] { clicked = segmented_selector("Стабильный", true); }); };
  frame();
  ui.move_mouse({20, 14});
  frame();
  ui.press();
  frame();
  ui.release();
  frame();
  EXPECT_TRUE(clicked);
}

// The fill colour of a settings button: the first vertex of its pill.
ImU32 fill_of(const std::function<void()>& button) {
  // Relies on the button drawing its fill before its outline or label. Returns 0 when the button
  // adds no vertices.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const int before = dl->VtxBuffer.Size;
  button();
  return dl->VtxBuffer.Size > before ? dl->VtxBuffer[before].col : 0;
}

TEST(SettingsButton, HoverFadesOverTheStretchedDurationAndBackFromWhereItWas) {
  HeadlessUi ui;
  ImU32 fill = 0;
  auto frame = [&] {
    // A fixed step of 0.01 s makes the fade's progress computable from the number of frames.
    ui.frame([&] { fill = fill_of([] { settings_primary_button("Сохранить", 140, 40); }); }, 0.01f);
    return fill;
  };
  auto green = [](ImU32 c) { return int((c >> IM_COL32_G_SHIFT) & 0xFF); };
  EXPECT_EQ(frame(), to_imgui(ACCENT));
  ui.move_mouse({70, 20});
  EXPECT_EQ(frame(), to_imgui(ACCENT));  // the frame of the change shows the old value
  for (int i = 0; i < 6; ++i) frame();
  // Six frames after the change give 0.06 s, and the predicted frame time is added on top. The sum
  // over 0.138 s is the expected share of the way from ACCENT to ACCENT_HOVER; one unit of green
  // is allowed for rounding.
  const Color32 midway = mix(ACCENT, ACCENT_HOVER, (6 * 0.01f + kPredictedFrameSeconds) / 0.138f);
  EXPECT_NEAR(green(fill), green(to_imgui(midway)), 1);

  ui.move_mouse({500, 500});
  // The pointer leaves before 0.138 s have passed, so the colour is still short of full hover and
  // the way back has to start from there.
  const ImU32 at_leave = frame();
  EXPECT_LT(green(at_leave), ACCENT_HOVER.g);
  const ImU32 back = frame();
  EXPECT_LT(green(back), green(at_leave));
  EXPECT_GT(green(back), ACCENT.g + 3);  // fading from the colour reached, not from either end
  // 20 frames of 0.01 s make 0.2 s, longer than the whole 0.138 s fade, so the colour must have
  // settled exactly.
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_EQ(fill, to_imgui(ACCENT));

  ui.move_mouse({70, 20});
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_EQ(fill, to_imgui(ACCENT_HOVER));
}

TEST(SettingsButton, SameLabelSharesTheHoverAnimationEverywhere) {
  HeadlessUi ui;
  ui.move_mouse({70, 20});
  // Enough frames to finish the fade, so the shared animation stands at full hover before the
  // button is drawn elsewhere.
  for (int i = 0; i < 20; ++i) ui.frame([] { settings_primary_button("Сохранить", 140, 40); });
  ImU32 same = 0, other = 0, ghost = 0;
  ui.frame([&] {
    ImGui::SetCursorPos(ImVec2(0, 300));  // another place, another id scope, not hovered
    ImGui::PushID("elsewhere");
    // This copy is not hovered, yet it shows the hover colour: the animation is found by label,
    // not by position or id scope, and the frame in which hover changes still draws the old value.
    same = fill_of([] { settings_primary_button("Сохранить", 140, 40); });
    other = fill_of([] { settings_primary_button("Обзор…", 150, 38); });
    ghost = fill_of([] { settings_ghost_button("Сохранить", 140, 40); });
    ImGui::PopID();
  });
  EXPECT_EQ(same, to_imgui(ACCENT_HOVER));  // carried over from the hovered one
  EXPECT_EQ(other, to_imgui(ACCENT));
  EXPECT_EQ(ghost, to_imgui(CHIP_FILL));    // another salt
}

TEST(SettingsButton, GhostButtonMixesFillAndOutline) {
  HeadlessUi ui;
  bool outline_rest = false, outline_hover = false;
  ImU32 fill = 0;
  auto frame = [&] {
    ui.frame([&] {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      // Taken outside fill_of so that the loop sees the button's outline vertices as well as the
      // first fill vertex.
      const int before = dl->VtxBuffer.Size;
      fill = fill_of([] { settings_ghost_button("Удалить", 110, 36); });
      for (int i = before; i < dl->VtxBuffer.Size; ++i) {
        // Both flags stay set once seen, so the later frames can turn on the hover flag without
        // clearing the one for rest.
        outline_rest |= dl->VtxBuffer[i].col == to_imgui(GLASS_OUTLINE);
        outline_hover |= dl->VtxBuffer[i].col == to_imgui(GLASS_OUTLINE_HOVER);
      }
    });
  };
  frame();
  EXPECT_EQ(fill, to_imgui(CHIP_FILL));
  EXPECT_TRUE(outline_rest);
  ui.move_mouse({50, 18});
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_EQ(fill, to_imgui(CHIP_FILL_HOVER));
  EXPECT_TRUE(outline_hover);
}

}  // namespace
}  // namespace ozo::ui
