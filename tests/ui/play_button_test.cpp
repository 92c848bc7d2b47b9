/*
 * Checks the play banner at two levels. The PlayBannerRules tests feed tables of inputs to the
 * helpers for colour, button look, progress shape and text lines. The PlayBannerFrames tests draw
 * the banner in a headless ImGui through BannerFixture and click or press Tab at coordinates
 * worked out from its rectangle. They read the outcome from flags on App, the harness's list of
 * opened paths, the preview cache or the raw draw data, and lower a flag by hand before the next
 * press they want to observe.
 */
#include "ui/pages/play_button.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/app_harness.h"
#include "support/imgui_headless.h"
#include "ui/kit/focus.h"
#include "ui/kit/theme.h"

namespace ozo::ui {
namespace {

using test::HeadlessUi;

// Blanks at both ends and leading # signs are dropped, then exactly six hex digits must remain;
// the malformed texts below give ACCENT, not a partly read colour. Length alone does not decide:
// #1 2345 and 0x1234 also leave six characters.
TEST(PlayBannerRules, AccentParsing) {
  struct Case {
    const char* text;
    Color32 want;
  } cases[] = {
      {"#1A2b3C", Color32::opaque(0x1A, 0x2B, 0x3C)},
      {"  ##ff8000\t", Color32::opaque(255, 128, 0)},
      {"\u00a0112233\u3000", Color32::opaque(0x11, 0x22, 0x33)},  // Unicode blanks trimmed
      {"", ACCENT},
      {"#12345", ACCENT},
      {"#1234567", ACCENT},
      {"#12g456", ACCENT},
      {"#1 2345", ACCENT},
      {"#й3456", ACCENT},  // a two-byte letter splits a pair
      {"0x1234", ACCENT},
  };
  for (const auto& c : cases) EXPECT_EQ(banner_accent(c.text), c.want) << c.text;
}

// A percentage needs a known byte total; without one the download button reads as a cancel. The
// number comes from the third argument, not from the progress: 0.426 is 42.6 %, rounded to 43%.
TEST(PlayBannerRules, ButtonLooksPerPhase) {
  const Color32 accent = Color32::opaque(1, 2, 3);
  SyncProgress unknown;
  SyncProgress known;
  known.bytes_total = 100;
  struct Case {
    PlayPhase phase;
    float p;
    std::string label;
    Color32 base;
    bool busy;
    LabelFace face;
  } cases[] = {
      {PlayPhase::Ready{}, 0, "ИГРАТЬ", accent, false, LabelFace::Word},
      {PlayPhase::Connecting{"x"}, 0, "ПОДГОТОВКА…", accent, true, LabelFace::Small},
      {PlayPhase::Downloading{unknown}, 0, "ОТМЕНА", accent, true, LabelFace::Word},
      {PlayPhase::Downloading{known}, 0.426f, "43%", accent, true, LabelFace::Percent},
      {PlayPhase::Verifying{}, 0, "ПРОВЕРКА…", accent, true, LabelFace::Small},
      {PlayPhase::Launching{}, 0, "ЗАПУСК…", accent, true, LabelFace::Small},
      {PlayPhase::Playing{7}, 0, "ОСТАНОВИТЬ", ERROR, false, LabelFace::Word},
      {PlayPhase::Error{"e"}, 0, "ПОВТОРИТЬ", ERROR, false, LabelFace::Word},
  };
  for (const auto& c : cases) {
    const PlayButtonLook look = play_button_look(c.phase, accent, c.p);
    EXPECT_EQ(look.label, c.label);
    EXPECT_EQ(look.base, c.base) << c.label;
    EXPECT_EQ(look.busy, c.busy) << c.label;
    EXPECT_EQ(look.face, c.face) << c.label;
  }
}

// The point count tells which of three shapes was built. The fill ends at 100 + 220 p: 0.05 ends
// at 111, inside the left half-circle (up to 128), with 33 points; 0.4 ends at 188, between the
// half-circles, with 27; 0.995 ends at 318.9, inside the right one (from 292), with 51.
TEST(PlayBannerRules, ProgressPolygonFollowsTheEndOfTheFill) {
  const ImRect b(100, 10, 320, 66);  // 220 x 56, radius 28
  struct Case {
    float p;
    std::size_t points;
  } cases[] = {{0.05f, 33}, {0.4f, 27}, {0.995f, 51}, {1.0f, 51}, {0.0f, 33}};
  for (const auto& c : cases) {
    const auto pts = progress_polygon(b, c.p);
    ASSERT_EQ(pts.size(), c.points) << c.p;
    // The fill is at least 2 wide, so p = 0 ends at 102 and still has a shape, and it is capped at
    // the right edge.
    const float x1 = std::min(b.Min.x + std::max(220 * c.p, 2.0f), b.Max.x);
    float max_x = -1e9f;
    for (const ImVec2& q : pts) {
      EXPECT_GE(q.x, b.Min.x - 0.01f) << c.p;
      EXPECT_GE(q.y, b.Min.y - 0.01f) << c.p;
      EXPECT_LE(q.y, b.Max.y + 0.01f) << c.p;
      // Every point lies inside the pill.
      const float cx = std::clamp(q.x, b.Min.x + 28, b.Max.x - 28);
      // cx is the nearest point on the pill's axis, which runs from x 128 to 292 at height 38, the
      // middle of 10 and 66.
      EXPECT_LE(std::hypot(q.x - cx, q.y - 38), 28.01f) << c.p;
      max_x = std::max(max_x, q.x);
    }
    EXPECT_NEAR(max_x, x1, 0.01f) << "the shape ends at the fill's end, " << c.p;
  }
  // Between the half-circles: straight top and bottom edges from the end.
  const auto mid = progress_polygon(b, 0.4f);
  EXPECT_EQ(mid.front().x, 188.0f);
  EXPECT_EQ(mid.front().y, 10.0f);
  EXPECT_EQ(mid.back().y, 66.0f);
}

// Units step by 1024. KB values lose their fraction, so 1536 shows as 1 KB/s, while MB and GB keep
// one decimal. The suffix in 3u << 30 matters: 3221225472 does not fit a signed 32-bit int.
TEST(PlayBannerRules, SpeedAndTimeLeft) {
  struct Speed {
    std::uint64_t v;
    const char* text;
  } speeds[] = {{0, "  — KB/s"},      {1, "   1 B/s"},      {1023, "1023 B/s"},
                {1536, "   1 KB/s"},   {3u << 20, " 3.0 MB/s"}, {(3u << 30) / 2, " 1.5 GB/s"}};
  for (const auto& s : speeds) EXPECT_EQ(speed_text(s.v), s.text) << s.v;

  EXPECT_EQ(eta_text(0, 3725, 1), "1h 2m");
  EXPECT_EQ(eta_text(0, 61, 1), "1m 1s");
  EXPECT_EQ(eta_text(0, 59, 1), "59s");
  EXPECT_EQ(eta_text(100, 150, 100), "—");  // less than one second of data
  EXPECT_EQ(eta_text(0, 150, 0), "—");
  EXPECT_EQ(eta_text(200, 100, 5), "—");  // done beyond the total

  // Converting NaN or a float outside the integer's range is undefined in C++, so such input has
  // to be mapped to 0 or the maximum first. Ordinary values are cut, not rounded.
  EXPECT_EQ(whole_speed(-3.0f), 0u);
  EXPECT_EQ(whole_speed(std::nanf("")), 0u);
  EXPECT_EQ(whole_speed(2.9f), 2u);
  EXPECT_EQ(whole_speed(1e30f), std::numeric_limits<std::uint64_t>::max());

  SyncProgress p;
  p.bytes_total = 4096;
  EXPECT_EQ(download_line(p, 0), "  — KB/s  ·  ETA —");
  p.files_total = 12;
  p.files_done = 3;
  EXPECT_EQ(download_line(p, 2048), "3/12  ·     2 KB/s  ·  ETA 2s");
}

TEST(PlayBannerRules, ErrorLineAndLockedMessage) {
  EXPECT_EQ(play_error_line("\n  \r\n Нет связи \r\nвторая"), "Нет связи");
  EXPECT_EQ(play_error_line(" \n\t\n"), "Не удалось запустить");
  EXPECT_EQ(play_error_line(""), "Не удалось запустить");

  EXPECT_EQ(locked_message("   "), "");
  const std::string eighty(80, 'x');
  EXPECT_EQ(locked_message(" " + eighty + " "), eighty);
  // The limit counts letters, not bytes: these 81 letters take 162 bytes. A message over 80
  // letters keeps its first 78 plus the ellipsis, so the cut cannot split a letter.
  const std::string cyr81 = [] {
    std::string s;
    for (int i = 0; i < 81; ++i) s += "ж";
    return s;
  }();
  std::string want;
  for (int i = 0; i < 78; ++i) want += "ж";
  EXPECT_EQ(locked_message(cyr81), want + "…");
}

// A headless App with two listed projects, the first selected.
struct BannerFixture {
  test::AppHarness h;
  std::unique_ptr<App> app = h.app("http://127.0.0.1:1");
  HeadlessUi ui{ImVec2(1180, 700)};
  InstanceInfo project;
  const ImRect rect{24, 48, 756, 328};
  // The Play button and the squares of that rectangle.
  const ImVec2 play{622, 282};
  // Play is 220 wide and ends 24 short of the banner's right edge: 512 to 732, centre 622. The
  // squares are 56 wide with gaps of 10: the folder spans 446 to 502, centre 474, reinstall 380 to
  // 436, centre 408.
  const ImVec2 folder{474, 282};
  const ImVec2 reinstall{408, 282};

  BannerFixture() {
    project.id = "swamp";
    project.name = "болото";
    project.mc_version = "1.20.1";
    InstanceInfo other;
    other.id = "other";
    app->instances = {project, other};
    app->selected_instance = "swamp";
  }
  // The closure reads project when it runs, so a change to the fixture shows in the next frame. It
  // holds this and must not outlive the fixture.
  std::function<void()> draw() {
    return [this] { play_banner(*app, {}, rect, project, 1.0f); };
  }
  void click(ImVec2 at) { ui.click(at, draw()); }
};

TEST(PlayBannerFrames, AClickOnPlayLeavesTheRequestForTheJobPoll) {
  BannerFixture f;
  f.ui.frame(f.draw());
  EXPECT_FALSE(f.app->play_pressed);
  f.click(f.play);
  EXPECT_TRUE(f.app->play_pressed);
  EXPECT_FALSE(f.app->reinstall_pressed);

  // Busy phases write it too (the poll turns it into a cancel or a stop).
  for (PlayPhase phase : {PlayPhase{PlayPhase::Downloading{}}, PlayPhase{PlayPhase::Playing{3}},
                          PlayPhase{PlayPhase::Error{"x"}}}) {
    // The click before left the flag set; without lowering it, the check below would pass even if
    // this press were ignored.
    f.app->play_pressed = false;
    f.app->play_phase = phase;
    f.click(f.play);
    EXPECT_TRUE(f.app->play_pressed);
  }
}

// closed and premiere both lock the button, with or without a message. The last field is the
// bypass: with it set, the same premiere state lets the press through.
TEST(PlayBannerFrames, TheLockedPanelNeverWritesTheRequestButABypassDoes) {
  BannerFixture f;
  f.app->instance_access["swamp"] = InstanceAccess{"closed", "Профилактика до 18:00", "", false};
  f.click(f.play);
  EXPECT_FALSE(f.app->play_pressed);
  f.app->instance_access["swamp"] = InstanceAccess{"premiere", "", "", false};
  f.click(f.play);
  EXPECT_FALSE(f.app->play_pressed);
  f.app->instance_access["swamp"] = InstanceAccess{"premiere", "", "", true};
  f.click(f.play);
  EXPECT_TRUE(f.app->play_pressed);
  // An unknown state counts as open.
  f.app->play_pressed = false;
  f.app->instance_access["swamp"] = InstanceAccess{"weird", "", "", false};
  f.click(f.play);
  EXPECT_TRUE(f.app->play_pressed);
}

// The title is laid out whole unless its block would reach the squares; the
// official star keeps 12 points clear of them, beside the block where that
// leaves room, else above the block's right end.
TEST(PlayBannerFrames, TheTitleShowsWholeAndTheStarStaysClearOfTheSquares) {
  struct Case {
    const char* what;
    ImRect rect;
    std::string name;
    bool whole;
    bool beside;  // the star right of the block, else above it
  } cases[] = {
      // The project page's banner in the window at its default size: the
      // squares begin at 404, the star no longer fits beside the name.
      {"default window", ImRect(92, 48, 780, 328), "Болото: Выживание", true, false},
      {"short name", ImRect(24, 48, 756, 328), "болото", true, true},
      {"long name", ImRect(24, 48, 756, 328), "болото" + std::string(" очень длинное название") + " очень длинное название",
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BannerFixture f;
    f.project.official = true;
    f.project.name = c.name;
    f.app->instances[0] = f.project;
    f.ui.frame([&] { play_banner(*f.app, {}, c.rect, f.project, 1.0f); });
    const float squares = c.rect.Max.x - 24 - 220 - 2 * (10 + 56);
    const ImDrawData* data = f.ui.draw_data();
    const std::string drawn = test::drawn_text(data);
    // Blanks draw no glyphs, so the name is compared with its blanks removed.
    EXPECT_EQ(drawn.find(test::without_blanks(c.name)) != std::string::npos, c.whole) << drawn;
    // The star: accent shapes (not glyphs) left of the squares; the block:
    // its outline, the lowest 58 % black layer.
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    // Starts inside out, so the first vertex added sets all four sides; with no star found, Max.x
    // stays negative and the ASSERT below fails.
    ImRect star(ImVec2(1e9f, 1e9f), ImVec2(-1e9f, -1e9f));
    float block_right = -1.0f;
    for (int l = 0; l < data->CmdListsCount; ++l)
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
        // Solid shapes sample the atlas's white pixel, glyphs do not. Vertices from the squares
        // rightwards are skipped because the play button can have the accent colour too and would
        // be taken for the star.
        if (v.uv.x != white.x || v.uv.y != white.y || v.pos.x >= squares) continue;
        if (v.col == to_imgui(ACCENT)) star.Add(v.pos);
        if (v.col == to_imgui(Color32::black_alpha(147)) && v.pos.y > 250.0f)
          block_right = std::max(block_right, v.pos.x);
      }
    ASSERT_GT(star.Max.x, 0.0f) << "the star is drawn";
    ASSERT_GT(block_right, 0.0f);
    EXPECT_LE(star.Max.x, squares - 12.0f + 0.5f);
    EXPECT_LE(block_right, squares - 12.0f + 0.5f);
    if (c.beside)
      EXPECT_GT(star.Min.x, block_right + 9.5f);
    else
      EXPECT_LT(star.Max.y, 328.0f - 16.0f - 59.0f) << "above the block";
  }
}

// Tab walks the button row as it is read: the reinstall square, the folder
// square, then Play, though Play is drawn first.
TEST(PlayBannerFrames, TabWalksTheButtonRowLeftToRight) {
  BannerFixture f;
  auto draw = [&] {
    play_banner(*f.app, {}, f.rect, f.project, 1.0f);
    finish_keyboard_focus();
  };
  f.ui.frame(draw);
  std::vector<float> lefts;
  for (int i = 0; i < 3; ++i) {
    f.ui.tap(ImGuiKey_Tab, draw);
    const ImGuiContext& g = *f.ui.context();
    ASSERT_NE(g.NavWindow, nullptr);
    // NavRectRel is relative to its window, so the window's position is added to get screen
    // coordinates.
    lefts.push_back(g.NavWindow->Pos.x + g.NavWindow->NavRectRel[0].Min.x);
  }
  EXPECT_EQ(lefts, (std::vector<float>{380, 446, 512}));
}

TEST(PlayBannerFrames, TheReinstallSquareIsThereOnlyWhileNothingRuns) {
  BannerFixture f;
  struct Case {
    PlayPhase phase;
    bool square;
  } cases[] = {{PlayPhase::Ready{}, true},         {PlayPhase::Error{"x"}, true},   {PlayPhase::Connecting{}, false},
               {PlayPhase::Downloading{}, false}, {PlayPhase::Verifying{}, false}, {PlayPhase::Launching{}, false},
               {PlayPhase::Playing{1}, false}};
  for (const auto& c : cases) {
    f.app->play_phase = c.phase;
    f.app->reinstall_pressed = false;
    f.click(f.reinstall);
    EXPECT_EQ(f.app->reinstall_pressed, c.square) << c.phase.index();
    EXPECT_FALSE(f.app->play_pressed);
  }
  // Another project's running download leaves this one Ready: both squares.
  f.app->play_phase = PlayPhase::Downloading{};
  // The phase is shared by the projects, and activity_instance says whose it is. In the loop above
  // it was not set to another project, so the phases applied to this banner.
  f.app->activity_instance = "other";
  f.app->reinstall_pressed = false;
  f.click(f.reinstall);
  EXPECT_TRUE(f.app->reinstall_pressed);
}

TEST(PlayBannerFrames, TheFolderSquareOpensTheInstanceFolderOnlyForAPlainId) {
  BannerFixture f;
  f.app->play_phase = PlayPhase::Playing{1};  // shown in every phase
  f.click(f.folder);
  const auto dir = f.h.data() / "instances" / "swamp";
  ASSERT_EQ(f.h.opened_texts(), std::vector<std::string>{dir.string()});
  EXPECT_TRUE(std::filesystem::is_directory(dir));

  // Joined to the instances folder, this id would lead two levels up, out of the data folder. It
  // has to be refused before a folder is created or opened.
  f.project.id = "../../escape";
  f.click(f.folder);
  EXPECT_EQ(f.h.opened_texts().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(f.h.data() / "escape"));
  EXPECT_FALSE(std::filesystem::exists(f.h.tmp.path() / "escape"));
}

TEST(PlayBannerFrames, TheErrorStripLinkOpensTheGameLog) {
  BannerFixture f;
  f.app->play_phase = PlayPhase::Error{"Java не найдена\nподробности"};
  f.ui.frame(f.draw());
  // The link sits at the strip's right end, 10 points in, above the button.
  const Font small = font(Family::Proportional, 11);
  // Measured, because the strip's height and the link's width follow the font. The link ends at
  // 722, 10 inside the button's right edge at 732.
  const ImVec2 lsz = text_size(small, "Открыть лог");
  const float strip_bottom = 254 - 8;
  const float strip_top = strip_bottom - (lsz.y + 16);
  f.click(ImVec2(732 - 10 - lsz.x / 2, strip_top + 10 + lsz.y / 2));
  EXPECT_EQ(f.h.opened_texts(),
            std::vector<std::string>{(f.h.data() / "instances" / "swamp" / "profile" / "minecraft.log").string()});
  EXPECT_FALSE(f.app->play_pressed);
}

TEST(PlayBannerFrames, ThePreviewIsAskedForTheBannersProject) {
  BannerFixture f;
  f.ui.frame(f.draw());
  // Drawing alone asks for the picture, without a click. App lists both projects, yet the one not
  // drawn gets no cache entry.
  EXPECT_TRUE(f.app->preview_cache->entry("swamp").has_value());
  EXPECT_FALSE(f.app->preview_cache->entry("other").has_value());
}

}  // namespace
}  // namespace ozo::ui
