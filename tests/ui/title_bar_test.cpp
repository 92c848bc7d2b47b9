/*
 * Drives the title bar through a headless ImGui frame loop with a simulated mouse and checks which
 * actions it reports. Bar owns one UI context; its frame() draws the bar, after a covering dialog
 * if asked, and appends the reported action to a history that tests scan afterwards. Input set
 * between frames is seen by the next one, so tests alternate a mouse change with a frame. The last
 * test draws a lone caption button and looks for its colours among the vertices it produced.
 */
#include "ui/shell/title_bar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/imgui_headless.h"
#include "ui/kit/theme.h"

namespace ozo::ui {
namespace {

using test::HeadlessUi;

using test::kWindow;
// Both points fit two 44-point-wide buttons at the right edge: 1180 - 22 = 1158 is the middle of
// the last one, 1180 - 66 = 1114 the middle of its neighbour.
const ImVec2 kMinimise(1180 - 66, 16);
const ImVec2 kClose(1180 - 22, 16);

// Frames of the title bar over a 1180 × 700 window; `dialog` opens a window
// over the top of the frame first, as a modal dialog would.
struct Bar {
  HeadlessUi ui;
  bool dialog = false;
  std::vector<TitleBarAction> actions;

  TitleBarAction frame() {
    TitleBarAction a;
    ui.frame([&] {
      // The dialog is submitted before the bar and filled with a button, so it competes for the
      // same mouse input over the top 300 points.
      if (dialog) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1180, 300));
        ImGui::Begin("dialog", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::Button("covering", ImVec2(1180, 300));
        ImGui::End();
      }
      a = draw_title_bar(kWindow);
    });
    actions.push_back(a);
    return a;
  }
  // A full click at `at`: move, press, release.
  TitleBarAction click(ImVec2 at) {
    // Move, press and release get a frame apiece, so hover is known before the press arrives. The
    // flags of the press and release frames are merged, whichever of them reports the action;
    // `grab` is left as the press frame gave it.
    ui.move_mouse(at);
    frame();
    ui.press();
    TitleBarAction any = frame();
    ui.release();
    const TitleBarAction last = frame();
    any.minimise |= last.minimise;
    any.close |= last.close;
    any.drag_started |= last.drag_started;
    return any;
  }
};

TEST(TitleBar, CaptionButtonsReportTheirClicks) {
  struct Case {
    const char* name;
    ImVec2 at;
    bool minimise, close;
  } cases[] = {
      {"minimise", kMinimise, true, false},
      {"close", kClose, false, true},
      {"close, top right pixel", ImVec2(1179, 0), false, true},
      {"below the buttons", ImVec2(1158, 34), false, false},
      {"title text", ImVec2(40, 18), false, false},
      {"content", ImVec2(600, 400), false, false},
  };
  for (const auto& c : cases) {
    // A fresh Bar per case keeps hover and press state from leaking into the next one.
    Bar bar;
    bar.frame();
    const TitleBarAction a = bar.click(c.at);
    EXPECT_EQ(a.minimise, c.minimise) << c.name;
    EXPECT_EQ(a.close, c.close) << c.name;
    EXPECT_FALSE(a.drag_started) << c.name;
  }
}

TEST(TitleBar, PressOnOneButtonReleasedOnTheOtherClicksNeither) {
  Bar bar;
  bar.ui.move_mouse(kClose);
  bar.frame();
  bar.ui.press();
  bar.frame();
  bar.ui.move_mouse(kMinimise);
  bar.frame();
  bar.ui.release();
  bar.frame();
  bar.frame();
  // The history covers the frames of the press, the slide and the release, plus one more in case a
  // click is reported late.
  for (const auto& a : bar.actions) EXPECT_FALSE(a.close || a.minimise);
}

TEST(TitleBar, DragOnTheTitleStartsOneMovePerPress) {
  Bar bar;
  bar.ui.move_mouse({40, 18});
  bar.frame();
  bar.ui.press();
  EXPECT_FALSE(bar.frame().drag_started);  // pressed, not moved yet
  // From (40, 18) this is about 4.1 points, under ImGui's default drag threshold of 6; the next
  // move to (70, 30) is about 32 points away.
  bar.ui.move_mouse({44, 19});
  EXPECT_FALSE(bar.frame().drag_started);  // within the drag threshold
  bar.ui.move_mouse({70, 30});
  const TitleBarAction started = bar.frame();
  EXPECT_TRUE(started.drag_started);
  // The grab point is where the press happened, not where the pointer was when the threshold was
  // passed.
  EXPECT_EQ(started.grab.x, 40);
  EXPECT_EQ(started.grab.y, 18);
  bar.ui.move_mouse({300, 200});  // the pointer may leave the bar while dragging
  EXPECT_FALSE(bar.frame().drag_started);
  bar.ui.release();
  bar.frame();

  bar.ui.move_mouse({900, 5});  // the zone reaches to 88 points before the right edge
  bar.frame();
  bar.ui.press();
  bar.frame();
  bar.ui.move_mouse({850, 20});
  EXPECT_TRUE(bar.frame().drag_started);
  bar.ui.release();
  bar.frame();
}

TEST(TitleBar, NoMoveFromTheCaptionStripOrTheContent) {
  // The points are 2 points inside the 88-point button strip, below the buttons but still in the
  // strip's columns, and in the content. The later move of 200 left and 100 down is far beyond the
  // drag threshold, so distance cannot be why no drag starts.
  for (ImVec2 at : {ImVec2(1180 - 88 + 2, 10), ImVec2(1180 - 60, 34), ImVec2(500, 37)}) {
    Bar bar;
    bar.ui.move_mouse(at);
    bar.frame();
    bar.ui.press();
    bar.frame();
    bar.ui.move_mouse(ImVec2(at.x - 200, at.y + 100));
    bar.frame();
    bar.ui.release();
    bar.frame();
    for (const auto& a : bar.actions) EXPECT_FALSE(a.drag_started) << at.x << "," << at.y;
  }
}

TEST(TitleBar, StaysAboveADialogOverTheTopOfTheWindow) {
  Bar bar;
  bar.dialog = true;
  bar.frame();
  EXPECT_TRUE(bar.click(kClose).close);

  Bar drag;
  drag.dialog = true;
  drag.ui.move_mouse({40, 18});
  drag.frame();
  drag.ui.press();
  drag.frame();
  drag.ui.move_mouse({80, 40});
  EXPECT_TRUE(drag.frame().drag_started);
}

TEST(TitleBar, HoveredCaptionButtonTakesItsColourAtOnce) {
  HeadlessUi ui;
  auto colours = [&] {
    std::vector<ImU32> seen;
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1180, 700));
      ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      ImDrawList* dl = ImGui::GetWindowDrawList();
      // Remembering the vertex count first limits the scan to what caption_button adds.
      const int before = dl->VtxBuffer.Size;
      caption_button(ImRect(100, 0, 144, 32), true, kCloseHover);
      for (int i = before; i < dl->VtxBuffer.Size; ++i) seen.push_back(dl->VtxBuffer[i].col);
      ImGui::End();
    });
    return seen;
  };
  auto has = [](const std::vector<ImU32>& v, ImU32 c) { return std::find(v.begin(), v.end(), c) != v.end(); };
  // Stored premultiplied bytes: the fill is blended premultiplied.
  const Color32 pm = Color32::unmultiplied(0xE0, 0x55, 0x44, 96);
  ASSERT_GT(pm.r, pm.a);  // it adds light
  const ImU32 hover = IM_COL32(pm.r, pm.g, pm.b, pm.a);
  auto rest = colours();
  EXPECT_TRUE(has(rest, to_imgui(TEXT)));
  EXPECT_FALSE(has(rest, hover));
  ui.move_mouse({122, 16});
  // A single frame after the move must already hold the full hover colours, so a fade here would
  // fail the test.
  auto hovered = colours();
  EXPECT_TRUE(has(hovered, hover));
  EXPECT_TRUE(has(hovered, to_imgui(TEXT_BRIGHT)));
}

}  // namespace
}  // namespace ozo::ui
