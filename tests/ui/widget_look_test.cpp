/*
 * Pins the look of widget states and the size of the standard button. The first test compares the
 * style table and the choice of state directly; the others draw buttons in a headless frame and
 * read the item rectangle ImGui recorded, which belongs to the last item submitted and so must be
 * read right after the button.
 */
#include "ui/kit/widget_look.h"

#include <gtest/gtest.h>

#include "support/imgui_headless.h"
#include "ui/kit/theme.h"

namespace ozo::ui {
namespace {

using test::HeadlessUi;

TEST(WidgetLook, EveryStateHasItsOutlineForegroundAndFill) {
  struct Case {
    WidgetState state;
    float outline_width;
    Color32 outline;
    float fg_width;
    Color32 fg, fill;
  } cases[] = {
      {WidgetState::NonInteractive, 1.0f, GLASS_OUTLINE, 1.0f, TEXT, TRANSPARENT},
      {WidgetState::Inactive, 1.0f, GLASS_OUTLINE, 1.0f, TEXT, Color32::premultiplied(255, 255, 255, 6)},
      {WidgetState::Hovered, 1.2f, GLASS_OUTLINE_HOVER, 1.2f, TEXT, Color32::premultiplied(255, 255, 255, 15)},
      {WidgetState::Active, 1.5f, ACCENT, 1.5f, ACCENT, Color32::premultiplied(15, 22, 11, 31)},
      {WidgetState::Open, 1.0f, ACCENT, 1.0f, TEXT, Color32::premultiplied(15, 22, 11, 31)},
  };
  for (const auto& c : cases) {
    const WidgetVisuals v = widget_visuals(c.state);
    EXPECT_EQ(v.rounding, 14.0f) << int(c.state);
    EXPECT_EQ(v.outline_width, c.outline_width) << int(c.state);
    EXPECT_EQ(v.outline, c.outline) << int(c.state);
    EXPECT_EQ(v.fg_width, c.fg_width) << int(c.state);
    EXPECT_EQ(v.fg, c.fg) << int(c.state);
    EXPECT_EQ(v.fill, c.fill) << int(c.state);
  }
  // The expected results fix the precedence when several flags are set: Active wins over Open, and
  // Open over Hovered.
  EXPECT_EQ(interaction_state(false, false, false), WidgetState::Inactive);
  EXPECT_EQ(interaction_state(true, false, false), WidgetState::Hovered);
  EXPECT_EQ(interaction_state(true, false, true), WidgetState::Open);
  EXPECT_EQ(interaction_state(true, true, true), WidgetState::Active);
}

struct ButtonFrame {
  HeadlessUi ui;
  ImVec2 size;
  bool clicked = false;
  void frame() {
    ui.frame([&] {
      ImGui::SetCursorScreenPos(ImVec2(20, 20));
      // Accumulating with |= keeps a click from whichever frame reports it, so the test need not
      // know which one does.
      clicked |= standard_button("Сохранить");
      size = ImGui::GetItemRectSize();
    });
  }
};

TEST(WidgetLook, StandardButtonUsesTheButtonPaddingAndClicks) {
  ButtonFrame b;
  b.frame();
  // Body text (15 points) plus 8 above and below; 16 beside the label.
  EXPECT_EQ(b.size.y, 31.0f);
  b.ui.move_mouse(ImVec2(30, 30));
  b.frame();
  b.ui.press();
  b.frame();
  b.ui.release();
  b.frame();
  EXPECT_TRUE(b.clicked);
}

TEST(WidgetLook, SmallTextStillMakesA28PointButton) {
  HeadlessUi ui;
  ImVec2 size;
  ui.frame([&] {
    // Half of the 15-point text is 7.5, and 7.5 + 16 of padding gives 23.5 points, so the 28 below
    // comes from a minimum height and not from the padding.
    ImGui::SetWindowFontScale(0.5f);
    standard_button("x");
    size = ImGui::GetItemRectSize();
  });
  EXPECT_EQ(size.y, 28.0f);
}

}  // namespace
}  // namespace ozo::ui
