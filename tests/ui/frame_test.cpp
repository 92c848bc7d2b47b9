#include "ui/shell/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <optional>
#include <vector>

#include "support/app_harness.h"
#include "support/imgui_headless.h"
#include "support/screenshot.h"
#include "ui/kit/fonts.h"
#include "ui/kit/theme.h"
#include "ui/pages/update_banner.h"

namespace ozo::ui {
namespace {

namespace fs = std::filesystem;
using test::pixel_near;

// The App of a launcher past its start-up checks, on the home page, with
// the install folder in a temporary place and the hand-off recorded.
struct FrameRig {
  test::AppHarness h;
  App* app = nullptr;
  std::vector<fs::path> spawned;
  bool exited = false;
  std::optional<AppFrame> frame;

  explicit FrameRig(GLFWwindow* window = nullptr, TextureStore* textures = nullptr) { build(window, textures); }

  void build(GLFWwindow* window, TextureStore* textures) {
    auto a = h.app("http://127.0.0.1:9");
    a->checks_done = true;
    a->splash_sized = true;
    a->page = Page::Home;
    a->healthy_written = true;
    app = a.get();
    FrameSystem system{
        .current_exe = [this]() -> Result<fs::path> { return h.tmp / "bin" / "core-0.1.36" / "launcher-core"; },
        .spawn_and_exit = [this](const fs::path& p) { spawned.push_back(p); },
    };
    frame.emplace(std::move(a), nullptr, LauncherScreens(window, textures, [this] { exited = true; }),
                  std::move(system));
  }

  Sender<TrayCommand> add_tray() {
    auto [tx, rx] = channel<TrayCommand>();
    app->tray = Tray{nullptr, std::move(rx)};
    return tx;
  }
};

// Records the keys of the textures it is asked to make.
class KeyStore final : public TextureStore {
 public:
  TextureHandle create(std::string_view key, int width, int height, std::span<const std::uint8_t>,
                       Sampling sampling) override {
    keys.emplace_back(key);
    return std::make_shared<Texture>(Texture{reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(keys.size())),
                                             width, height, std::string(key), sampling});
  }
  std::vector<std::string> keys;
};

TEST(AppFrame, TitleBarCloseReachesTheNextFrameAsACloseRequest) {
  struct Case {
    bool tray;
  } cases[] = {{true}, {false}};
  for (const auto& c : cases) {
    FrameRig rig;
    std::optional<Sender<TrayCommand>> tray;
    if (c.tray) tray = rig.add_tray();
    test::HeadlessUi ui;
    int quits = 0;
    auto draw = [&] { quits += rig.frame->run(false).quit ? 1 : 0; };
    ui.click(ImVec2(1180 - 22, 16), draw);  // the close caption button
    ui.frame(draw);
    // The frame loop ends on this, not on the window's own close flag, which
    // the title bar's close never sets for the loop to see.
    EXPECT_EQ(quits, c.tray ? 0 : 1);

    if (c.tray) {
      EXPECT_FALSE(rig.app->window_visible);
      EXPECT_EQ(rig.h.window->hide_count(), 1);
    } else {
      // Without a tray the close goes through: the launcher quits.
      EXPECT_TRUE(rig.h.window->taken_viewport().empty());
    }
    // Handled once: later frames see no close.
    ui.frame(draw);
    EXPECT_EQ(rig.h.window->hide_count(), c.tray ? 1 : 0);
  }
}

TEST(AppFrame, TheFirstSplashFrameMakesOnlyTheLogoAndTheOtherPicturesFollow) {
  KeyStore store;
  FrameRig rig(nullptr, &store);
  rig.app->checks_done = false;
  test::HeadlessUi ui;
  auto draw = [&] { rig.frame->run(false); };
  ui.frame(draw);
  EXPECT_EQ(store.keys, std::vector<std::string>{"ozo-asset-logo"});

  // Decoded on a worker, each registered once by a later frame.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (store.keys.size() < embedded_asset_sources().size() && std::chrono::steady_clock::now() < deadline) {
    ui.frame(draw);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> expected;
  for (const AssetSource& s : embedded_asset_sources()) expected.emplace_back(s.key);
  std::vector<std::string> got = store.keys;
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
}

TEST(AppFrame, BannerSitsAtTheBottomCentreAndReportsItsButtons) {
  FrameRig rig;
  rig.app->update_ready = true;
  rig.app->staged_version = "0.1.40";
  test::HeadlessUi ui;
  auto draw = [&] { rig.frame->run(false); };
  ui.frame(draw);
  ui.frame(draw);  // the auto-sized area settles

  ImGuiWindow* banner = ImGui::FindWindowByName(kUpdateBannerArea);
  ASSERT_NE(banner, nullptr);
  const ImRect r = banner->Rect();
  EXPECT_NEAR(r.Max.y, 700 - 18, 1.0);
  EXPECT_NEAR(r.GetCenter().x, 590, 1.0);
  const float text_w = text_size(font(Family::Proportional, 13), update_banner_text(rig.app->staged_version)).x;
  const float cy = r.GetCenter().y;

  ui.click(ImVec2(r.Max.x - 14 - 4, cy), draw);  // "✕", the right-most control
  EXPECT_TRUE(rig.app->update_banner_dismissed);
  EXPECT_TRUE(rig.spawned.empty());
  ui.frame(draw);
  EXPECT_FALSE(ImGui::FindWindowByName(kUpdateBannerArea)->Active);

  rig.app->update_banner_dismissed = false;
  ui.frame(draw);
  ui.click(ImVec2(r.Min.x + 14 + text_w + ImGui::GetStyle().ItemSpacing.x + 8 + 12, cy), draw);
  EXPECT_EQ(rig.spawned, std::vector<fs::path>{rig.h.tmp / "bin" / "core-0.1.36" / "launcher-core"});
}

TEST(AppFrame, AccessDeniedCloseButtonEndsTheLauncher) {
  FrameRig rig;
  rig.app->ban_reason = "Обнаружен запрещённый модуль";
  rig.app->update_ready = true;
  test::HeadlessUi ui;
  auto draw = [&] { rig.frame->run(false); };
  ui.frame(draw);
  EXPECT_FALSE(ImGui::FindWindowByName(kUpdateBannerArea));
  EXPECT_FALSE(rig.exited);
  // The harness's root window stays behind the screen, as in the launcher,
  // which has no such window.
  ImGui::BringWindowToDisplayBack(ImGui::FindWindowByName("##root"));
  ui.click(ImVec2(590, 350 + 130 - 40), draw);
  EXPECT_TRUE(rig.exited);
}

TEST(AppFrame, ScreenshotShowsTheMainWindowWithTheUpdateBanner) {
  OZO_REQUIRE_X_DISPLAY();
  std::optional<FrameRig> rig;
  ImRect banner;
  std::array<float, 4> clear{};
  auto shot = test::take_screenshot({.name = "frame_main_banner", .transparent = true}, [&](GlWindow& w, int) {
    if (!rig) {
      rig.emplace(w.native(), &w.textures());
      rig->app->update_ready = true;
      rig->app->staged_version = "0.1.40";
    }
    clear = rig->frame->run(false).clear;
    if (ImGuiWindow* b = ImGui::FindWindowByName(kUpdateBannerArea)) banner = b->Rect();
  });
  ASSERT_TRUE(shot) << shot.error().text();
  EXPECT_EQ(clear, (std::array<float, 4>{2 / 255.0f, 3 / 255.0f, 3 / 255.0f, 1.0f}));

  EXPECT_TRUE(pixel_near(shot->at(600, 10), SURFACE, 1));  // title bar
  // The empty centre column shows the blurred backdrop: a dark navy, not the
  // clear colour.
  const test::Pixel centre = shot->at(590, 340);
  EXPECT_FALSE(pixel_near(centre, Color32::opaque(2, 3, 3), 2));
  EXPECT_GT(centre[2], centre[0]);
  EXPECT_LT(centre[2], 120);
  EXPECT_EQ(shot->at(0, 0)[3], 0);  // a rounded corner

  // The banner: its fill over the window, its accent button, its message.
  ASSERT_GT(banner.GetWidth(), 200);
  auto over = [](Color32 top, Color32 under) {
    auto ch = [&](int t, int u) { return static_cast<std::uint8_t>(std::lround(t + u * (255 - top.a) / 255.0)); };
    return Color32::opaque(ch(top.r, under.r), ch(top.g, under.g), ch(top.b, under.b));
  };
  const int cy = static_cast<int>(banner.GetCenter().y);
  // The backdrop is smooth: just left of the banner is what lies beneath it.
  const test::Pixel beside = shot->at(static_cast<int>(banner.Min.x) - 3, cy);
  const Color32 back = Color32::opaque(beside[0], beside[1], beside[2]);
  EXPECT_TRUE(pixel_near(shot->at(static_cast<int>(banner.Min.x) + 6, cy), over(CHIP_FILL, back), 2));
  int accent = 0, bright = 0;
  for (int y = static_cast<int>(banner.Min.y); y < static_cast<int>(banner.Max.y); ++y)
    for (int x = static_cast<int>(banner.Min.x); x < static_cast<int>(banner.Max.x); ++x) {
      const test::Pixel p = shot->at(x, y);
      accent += test::near(p, ACCENT, 3);
      bright += p[0] > 200 && p[1] > 200 && p[2] > 200;
    }
  EXPECT_GT(accent, 500);
  EXPECT_GT(bright, 60);
  EXPECT_NEAR(banner.Max.y, 700 - 18, 1.0);
}

}  // namespace
}  // namespace ozo::ui
