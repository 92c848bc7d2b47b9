/*
 * Checks how the main window divides itself into columns, which pieces it draws for a page and
 * what reaches the screen. Most tests go through Frame, which hands render_main_window callbacks
 * that record their rectangle under a name instead of painting; run() draws one headless frame and
 * returns that record. Page, open project and animation value stay in Frame between runs, so a
 * test can change one and draw again. The last test opens a real window under X and compares
 * pixels.
 */
#include "ui/shell/main_window.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/imgui_headless.h"
#include "support/screenshot.h"
#include "ui/kit/painters.h"
#include "ui/kit/theme.h"

namespace ozo::ui {
namespace {

using test::HeadlessUi;
using test::pixel_near;

using test::kWindow;

// The widths follow the cube of what is left of the animation. At 0.5 that is 0.5³ = 0.125, so the
// rail is 220 * 0.125 + 68 * 0.875 = 87 wide and the side panel 310 * 0.125 = 38.75. The factors
// 0.132651 and 0.085184 are 0.51³ and 0.44³.
TEST(MainWindowLayout, ColumnsFollowTheProjectAnimation) {
  struct Case {
    float anim;
    float rail, side;
    // The two switch at different moments: at 0.5 the side panel is already gone while the rail,
    // 87 wide, still counts as open; at 0.56 it is about 81 wide and collapsed.
    bool collapsed, side_drawn;
  } cases[] = {
      {0.0f, 220, 310, false, true},
      {-1.0f, 220, 310, false, true},  // clamped
      {0.49f, 220 * 0.132651f + 68 * 0.867349f, 310 * 0.132651f, false, true},
      {0.5f, 87, 38.75f, false, false},  // under 40 points: no side panel
      {0.56f, 220 * 0.085184f + 68 * 0.914816f, 310 * 0.085184f, true, false},
      {1.0f, 68, 0, true, false},
      {2.0f, 68, 0, true, false},
  };
  for (const auto& c : cases) {
    const MainWindowLayout l = main_window_layout(kWindow, c.anim);
    EXPECT_EQ(l.content.Min.y, 36) << c.anim;
    EXPECT_EQ(l.content.Max.y, 700);
    EXPECT_NEAR(l.rail.GetWidth(), c.rail, 0.01) << c.anim;
    EXPECT_NEAR(l.side.GetWidth(), c.side, 0.01) << c.anim;
    EXPECT_EQ(l.rail.Min.x, 0);
    // The columns meet without a gap even when the side panel is not drawn: at 0.5 the centre
    // still ends at 1180 - 38.75 = 1141.25.
    EXPECT_EQ(l.centre.Min.x, l.rail.Max.x);
    EXPECT_EQ(l.centre.Max.x, l.side.Min.x);
    EXPECT_EQ(l.side.Max.x, 1180);
    EXPECT_EQ(l.rail_collapsed, c.collapsed) << c.anim;
    EXPECT_EQ(l.side_drawn, c.side_drawn) << c.anim;
  }
}

// Runs main-window frames and records which piece drew into which region.
struct Frame {
  HeadlessUi ui;
  Page page = Page::Home;
  std::optional<std::string> open_project;
  float anim = 0.0f;
  // Keyed by piece name; a piece drawn twice in a frame would keep only its last rectangle.
  std::map<std::string, ImRect> drawn;
  // Runs while the rail is being drawn, which is when a click on a rail entry would change the
  // page.
  std::function<void()> in_rail;
  MainWindowResult result;

  MainWindowPieces pieces() {
    // The callbacks hold a pointer to this Frame and their own copy of the name, so they are good
    // only while the Frame lives.
    auto piece = [this](std::string name) {
      return [this, name](const ImRect& r) { drawn[name] = r; };
    };
    MainWindowPieces p{.backdrop = piece("backdrop"),
                       .rail = piece("rail"),
                       .project_page = piece("project"),
                       .side_panel = piece("side"),
                       .overlays = piece("overlays")};
    // Each page where the real table shows it.
    const std::map<Page, std::string> names{{Page::Login, "login"},       {Page::Register, "register"},
                                            {Page::Home, "home"},         {Page::Catalog, "catalog"},
                                            {Page::Settings, "settings"}, {Page::Friends, "friends"},
                                            {Page::Profile, "profile"}};
    // Page and area come from the real table, so the test sees the launcher's own placement. A
    // page without a name above makes at() throw.
    for (const PageEntry& e : page_table()) p.pages.push_back({e.page, e.area, piece(names.at(e.page))});
    // Replaces the plain rail piece set above with one that also runs the hook.
    p.rail = [this](const ImRect& r) {
      drawn["rail"] = r;
      if (in_rail) in_rail();
    };
    return p;
  }

  std::map<std::string, ImRect> run() {
    drawn.clear();
    const MainWindowPieces p = pieces();
    // The hook may change `page` in the middle of this call, and the tests expect the centre to
    // follow, so the state has to see the member itself and not an earlier copy.
    ui.frame([&] { result = render_main_window({.page = page, .open_project = open_project, .detail_anim = anim}, p, kWindow); });
    return drawn;
  }
};

// A map is walked in key order, so the names come out alphabetically. The expected lists must be
// sorted the same way, and they say nothing about drawing order.
std::vector<std::string> drawn_names(const std::map<std::string, ImRect>& drawn) {
  std::vector<std::string> out;
  for (const auto& [name, rect] : drawn) out.push_back(name);
  return out;
}

using Names = std::vector<std::string>;

TEST(MainWindow, EachPageDrawsItsPieces) {
  struct Case {
    Page page;
    bool project;
    float anim;
    Names expected;
  } cases[] = {
      {Page::Home, false, 0, {"backdrop", "home", "overlays", "rail", "side"}},
      {Page::Settings, false, 0, {"backdrop", "overlays", "rail", "settings", "side"}},
      {Page::Friends, false, 0, {"backdrop", "friends", "overlays", "rail", "side"}},
      {Page::Profile, false, 0, {"backdrop", "overlays", "profile", "rail", "side"}},
      {Page::Settings, true, 0.2f, {"backdrop", "overlays", "project", "rail", "side"}},
      {Page::Home, true, 0.9f, {"backdrop", "overlays", "project", "rail"}},
      {Page::Login, false, 0, {"backdrop", "login", "overlays"}},
      {Page::Register, true, 0, {"backdrop", "overlays", "register"}},  // an open project does not matter here
  };
  for (const auto& c : cases) {
    Frame f;
    f.page = c.page;
    if (c.project) f.open_project = "hub";
    f.anim = c.anim;
    EXPECT_EQ(drawn_names(f.run()), c.expected) << int(c.page) << " " << c.project;
  }
}

// The list is written by hand, so a new page has to be added here to be covered. Zero rows and a
// duplicate both fail.
TEST(MainWindow, EveryPageHasOneRowInThePageTable) {
  for (Page page :
       {Page::Login, Page::Register, Page::Home, Page::Catalog, Page::Settings, Page::Friends, Page::Profile}) {
    int rows = 0;
    for (const PageEntry& e : page_table()) rows += e.page == page;
    EXPECT_EQ(rows, 1) << int(page);
  }
}

TEST(MainWindow, PiecesGetTheirColumns) {
  Frame f;
  const auto home = f.run();
  // The backdrop starts at the very top, behind the title bar; the overlays begin below it.
  EXPECT_EQ(home.at("backdrop").Min.y, 0);
  EXPECT_EQ(home.at("overlays").Min.y, 36);
  EXPECT_EQ(home.at("rail").GetWidth(), 220);
  EXPECT_EQ(home.at("side").GetWidth(), 310);
  EXPECT_EQ(home.at("home").Min.x, 220);
  EXPECT_EQ(home.at("home").Max.x, 1180 - 310);
  EXPECT_EQ(home.at("home").Min.y, 36);

  f.page = Page::Login;
  const auto login = f.run();
  EXPECT_EQ(login.at("login").Min.x, 0);
  EXPECT_EQ(login.at("login").Min.y, 36);
  EXPECT_EQ(login.at("login").Max.x, 1180);
}

TEST(MainWindow, ARailClickShowsItsPageInTheSameFrame) {
  Frame f;
  // The page changes after the frame has begun, so drawing "friends" and not "home" means the
  // centre is chosen after the rail has run.
  f.in_rail = [&] { f.page = Page::Friends; };
  const auto drawn = f.run();
  EXPECT_TRUE(drawn.contains("friends"));
  EXPECT_FALSE(drawn.contains("home"));

  // With a project still open the centre keeps showing the project.
  Frame g;
  g.open_project = "hub";
  g.anim = 0.1f;
  g.in_rail = [&] { g.page = Page::Settings; };
  const auto still = g.run();
  EXPECT_TRUE(still.contains("project"));
  EXPECT_EQ(g.page, Page::Settings);
}

TEST(MainWindow, TitleBarWorksOnEveryPage) {
  for (Page page : {Page::Login, Page::Home}) {
    Frame f;
    f.page = page;
    f.run();
    // Hover, press and release each get a frame. The result is overwritten by every run, so the
    // close request must be in the frame of the release.
    f.ui.move_mouse({1158, 16});
    f.run();
    f.ui.press();
    f.run();
    f.ui.release();
    f.run();
    EXPECT_TRUE(f.result.title_bar.close) << int(page);
  }
}

// Counts what the frame asks of the window shape.
struct CountingTarget final : ShapeTarget {
  // Points into the test, because the target itself is handed over to WindowShape.
  int* asks;
  explicit CountingTarget(int* a) : asks(a) {}
  // The answer stays "not found", so the shape is never settled and has to ask again in the next
  // frame.
  bool found() override {
    ++*asks;
    return false;
  }
  bool prefer_rounded_corners() override { return false; }
  std::optional<PixelSize> size() override { return std::nullopt; }
  bool set_region(std::span<const RegionRect>) override { return false; }
};

TEST(MainWindow, ShapesTheWindowEveryFrame) {
  int asks = 0;
  WindowShape shape(std::make_unique<CountingTarget>(&asks));
  HeadlessUi ui;
  const Page page = Page::Home;
  const std::optional<std::string> none;
  for (int i = 0; i < 3; ++i) {
    // No piece is set here; the frame has to work with empty callbacks.
    ui.frame([&] { render_main_window({.page = page, .open_project = none, .shape = &shape}, {}, kWindow); });
  }
  EXPECT_EQ(asks, 3);
}

TEST(MainWindow, ScreenshotShowsTheFrameTitleBarAndRoundedCorners) {
  OZO_REQUIRE_X_DISPLAY();
  // Test fills show where the columns are; the pages themselves come later.
  constexpr Color32 kRailFill = Color32::hex(0x1B2A1E);
  constexpr Color32 kSideFill = Color32::hex(0x1E1B2A);
  MainWindowPieces pieces{
      .rail = [&](const ImRect& r) { add_rounded_rect(ImGui::GetWindowDrawList(), {.rect = r, .fill = kRailFill}); },
      .side_panel = [&](const ImRect& r) { add_rounded_rect(ImGui::GetWindowDrawList(), {.rect = r, .fill = kSideFill}); },
  };
  const Page page = Page::Home;
  const std::optional<std::string> none;
  // Filled in the first drawn frame, since the native window is available only inside the
  // callback, and then kept so that its memory can be read after the shot.
  std::optional<WindowShape> shape;
  auto shot = test::take_screenshot(
      {.name = "main_window",
       .transparent = true,
       .input = [](ImGuiIO& io, int) { io.MousePos = ImVec2(1158, 16); }},  // over the close button
      [&](GlWindow& w, int) {
        if (!shape) shape.emplace(x11_shape_target(w.native()));
        render_main_window({.page = page, .open_project = none, .shape = &*shape}, pieces, kWindow);
      });
  ASSERT_TRUE(shot) << shot.error().text();
  // Either way of rounding will do: the preference was accepted, or a region was set for the full
  // window size.
  const auto& memory = shape->memory();
  EXPECT_TRUE(memory.preference_accepted || memory.last_region == (PixelSize{1180, 700}));

  // Rounded corners: see-through outside the 14-point rounding.
  for (auto [x, y] : {std::pair{0, 0}, {2, 2}, {1179, 0}, {1177, 2}, {0, 699}, {1179, 699}, {1176, 696}}) {
    // For example, the centre of pixel (2, 2) lies 11.5 * √2, about 16.3 points, from the corner's
    // centre at (14, 14), well beyond the radius.
    EXPECT_EQ(shot->at(x, y)[3], 0) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{14, 14}, {6, 40}, {1165, 690}, {590, 0}, {0, 350}}) {
    EXPECT_EQ(shot->at(x, y)[3], 255) << x << "," << y;
  }
  // The title bar: SURFACE, its bottom line, the title text.
  EXPECT_TRUE(pixel_near(shot->at(600, 10), SURFACE, 1));
  // The line lets 99/255 of the colour beneath show through. In whole numbers this gives 10, 12
  // and 13, and the tolerance of 2 takes up the rounding.
  EXPECT_TRUE(pixel_near(shot->at(600, 35), Color32::opaque(5 + 14 * 99 / 255, 6 + 16 * 99 / 255, 7 + 17 * 99 / 255), 2));
  // Counts bright pixels in the title's box instead of comparing glyphs, so small differences in
  // text rendering do not matter.
  int title_pixels = 0;
  for (int y = 10; y < 27; ++y)
    for (int x = 14; x < 100; ++x) title_pixels += shot->at(x, y)[1] > 90;
  EXPECT_GT(title_pixels, 40);
  // Minimise at rest: its fill over SURFACE; close hovered: #E05544 at alpha 96 over that.
  auto over = [](Color32 top, Color32 under) {
    // The top colour is premultiplied, so it is added whole and only the lower one is scaled: 11
    // over 14 at alpha 90 gives 11 + 14 * 165 / 255, about 20.
    auto ch = [&](int t, int u) { return static_cast<std::uint8_t>(std::lround(t + u * (255 - top.a) / 255.0)); };
    return Color32::opaque(ch(top.r, under.r), ch(top.g, under.g), ch(top.b, under.b));
  };
  const Color32 caption = over(Color32::premultiplied(11, 11, 11, 90), SURFACE);
  EXPECT_TRUE(pixel_near(shot->at(1100, 6), caption, 2));
  EXPECT_TRUE(pixel_near(shot->at(1140, 6), over(Color32::unmultiplied(0xE0, 0x55, 0x44, 96), caption), 3));
  // Below the buttons the bar continues.
  EXPECT_TRUE(pixel_near(shot->at(1158, 34), SURFACE, 1));
  // The columns: rail, empty centre (the clear colour), side.
  EXPECT_TRUE(pixel_near(shot->at(100, 400), kRailFill, 1));
  // Ten points right of the rail's edge at 220; no page piece was given, so nothing covers the
  // centre.
  EXPECT_TRUE(pixel_near(shot->at(230, 400), Color32::opaque(2, 3, 3), 1));
  // x = 880 is ten points inside the side panel, which starts at 1180 - 310 = 870.
  EXPECT_TRUE(pixel_near(shot->at(1180 - 300, 400), kSideFill, 1));
}

}  // namespace
}  // namespace ozo::ui
