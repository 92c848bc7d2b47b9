#include "ui/pages/nav_rail.h"

#include <gtest/gtest.h>

#include "support/app_harness.h"
#include "support/imgui_headless.h"
#include "ui/kit/focus.h"
#include "ui/kit/theme.h"

namespace ozo::ui {
namespace {

using test::HeadlessUi;

// The rail drawn into a column that starts below the title strip.
struct Rail {
  HeadlessUi ui;
  test::AppHarness h;
  std::unique_ptr<App> app = h.app("http://127.0.0.1:1");
  UiAssets assets;
  ImRect column{0, 36, 220, 700};

  void frame() {
    ui.frame([&] { draw_nav_rail(*app, assets, column); });
  }
  void click(ImVec2 at) {
    ui.click_with(at, [this] { frame(); });
  }
};

TEST(NavRail, ExpandedEntriesSelectPagesCollapsedSquaresAlsoCloseTheProject) {
  // Expanded: entries of 40 points from y 148, 4 apart (24 + 8 + 52 + 28
  // below the column's top). Collapsed: 44-point squares centred in the rail.
  struct Case {
    const char* name;
    float anim;
    float rail_width;
    ImVec2 at;
    Page page;
    bool project_stays;
  } cases[] = {
      {"expanded friends, project open", 0.2f, 220, {60, 212}, Page::Friends, true},
      {"expanded settings", 0.0f, 220, {190, 300}, Page::Settings, true},
      {"expanded profile", 0.55f, 220, {20, 256}, Page::Profile, true},
      {"right of the 196-point entry", 0.0f, 220, {205, 212}, Page::Home, true},
      {"collapsed friends", 0.9f, 68, {34, 218}, Page::Friends, false},
      {"collapsed settings", 0.56f, 82, {41, 318}, Page::Settings, false},
      {"collapsed, beside the square", 0.9f, 68, {5, 218}, Page::Home, true},
      {"brand block", 0.0f, 220, {40, 90}, Page::Home, true},
  };
  for (const auto& c : cases) {
    Rail r;
    r.app->page = Page::Home;
    r.app->open_project = "hub";
    r.app->project_view_anim = c.anim;
    r.column.Max.x = c.rail_width;
    r.click(c.at);
    EXPECT_EQ(r.app->page, c.page) << c.name;
    EXPECT_EQ(r.app->open_project.has_value(), c.project_stays) << c.name;
  }
}

TEST(NavRail, FriendsBadgeCountsUpToNine) {
  EXPECT_EQ(friends_badge_text(0), std::nullopt);
  EXPECT_EQ(friends_badge_text(3), "3");
  EXPECT_EQ(friends_badge_text(9), "9");
  EXPECT_EQ(friends_badge_text(10), "9+");
  EXPECT_EQ(friends_badge_text(250), "9+");
}

TEST(NavRail, FillsAndLabelsMixTheStoredBytes) {
  struct Case {
    float act, hov;
    Color32 item, square, label;
  } cases[] = {
      {0, 0, TRANSPARENT, TRANSPARENT, TEXT_MUTED},
      {1, 0, Color32::premultiplied(20, 28, 14, 40), Color32::premultiplied(27, 38, 19, 54), TEXT_BRIGHT},
      {0, 1, CHIP_FILL_HOVER, CHIP_FILL_HOVER, Color32::opaque(195, 198, 199)},  // m = 0.6
      {0.5f, 1, Color32::premultiplied(20, 25, 19, 116), Color32::premultiplied(24, 30, 21, 123),
       Color32::opaque(195, 198, 199)},  // m = max(0.5, 0.6)
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nav_item_fill(c.act, c.hov), c.item) << c.act << " " << c.hov;
    EXPECT_EQ(nav_square_fill(c.act, c.hov), c.square) << c.act << " " << c.hov;
    EXPECT_EQ(nav_label_colour(c.act, c.hov), c.label) << c.act << " " << c.hov;
  }
  EXPECT_EQ(scale_bytes(TEXT_MUTED, 0.5f), Color32::premultiplied(53, 56, 58, 127));
}

TEST(NavRail, ShortColumnKeepsTheBottomBlockAfterTheEntries) {
  // A 364-point column leaves leave no 80 points to spare: the icons follow the entries.
  for (float bottom : {400.0f, 700.0f}) {
    Rail r;
    r.column.Max.y = bottom;
    r.frame();
    // The Discord cell: 40 points in, at the bottom block's top.
    const float icons_top = bottom == 700.0f ? 700 - 24 - 80 : 148 + 4 * 44;
    r.ui.move_mouse({40 + 18, icons_top + 18});
    r.frame();
    bool hovered_any = ImGui::IsAnyItemHovered();
    EXPECT_TRUE(hovered_any) << bottom;
  }
}

}  // namespace
}  // namespace ozo::ui

namespace ozo::ui {
namespace {

// The community marks do nothing, so Tab passes them by: the rail's stops
// are its four entries alone.
TEST(NavRailKeyboard, TabWalksTheEntriesAndPassesTheCommunityMarksBy) {
  Rail r;
  auto draw = [&] {
    draw_nav_rail(*r.app, r.assets, r.column);
    finish_keyboard_focus();
  };
  r.ui.frame(draw);
  std::vector<float> tops;
  for (int i = 0; i < 5; ++i) {
    r.ui.tap(ImGuiKey_Tab, draw);
    const ImGuiContext& g = *r.ui.context();
    ASSERT_NE(g.NavWindow, nullptr);
    tops.push_back(g.NavWindow->Pos.y + g.NavWindow->NavRectRel[0].Min.y);
  }
  EXPECT_LT(tops[3], 600.0f) << "no stop down at the marks";
  EXPECT_EQ(tops[4], tops[0]) << "four stops, then round again";
}

}  // namespace
}  // namespace ozo::ui
