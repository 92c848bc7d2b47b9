/*
 * Checks the side panel from its plain text and URL helpers up to clicks on the drawn panel and a
 * whole main window frame in a headless ImGui. The click cases each build a fresh Panel, whose
 * frames overwrite one stored result. The skin test draws main window frames by hand against a
 * fake HTTP backend: one frame starts the download, and a later one shows the picture that
 * arrived.
 */
#include "ui/pages/side_panel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "account/skin_url.h"
#include "support/app_harness.h"
#include "support/counting_textures.h"
#include "support/fake_backend.h"
#include "support/imgui_headless.h"
#include "support/skin_service.h"
#include "ui/shell/main_window.h"
#include "ui/shell/pages.h"

namespace ozo::ui {
namespace {

using test::HeadlessUi;

TEST(SidePanel, BalanceAndNameTexts) {
  // An unknown balance and a zero balance must stay distinct: nullopt gives a dash, 0 gives a
  // number.
  EXPECT_EQ(balance_text(std::nullopt), "—");
  EXPECT_EQ(balance_text(0), "0 пирр");
  EXPECT_EQ(balance_text(-15), "-15 пирр");
  EXPECT_EQ(balance_text(1234567), "1234567 пирр");

  // The display name wins over the Minecraft name, and a fixed placeholder stands in when there is
  // no session.
  EXPECT_EQ(profile_card_name(std::nullopt), "OZO_Player");
  EXPECT_EQ(profile_card_name(Session{.minecraft_username = "steve"}), "steve");
  EXPECT_EQ(profile_card_name(Session{.minecraft_username = "steve", .display_username = "Стив"}), "Стив");
}

TEST(SkinPictureUrl, OnlyWithASessionAUuidAndARevision) {
  const Session s{.token = "t", .uuid = "0a1b-2c3d-ee", .minecraft_username = "steve"};
  struct Case {
    const char* name;
    std::optional<Session> session;
    std::string base;
    std::optional<std::int64_t> revision;
    // nullopt means there is no URL to ask for, which is expected for any revision below 1 and for
    // a uuid with nothing usable left once its dashes are gone.
    std::optional<std::string> url;
  } cases[] = {
      {"dashes go", s, "http://h", 7, "http://h/textures/skins/0a1b2c3dee.png?v=7"},
      {"one slash before the path", s, "https://h/base///", 1700000000,
       "https://h/base/textures/skins/0a1b2c3dee.png?v=1700000000"},
      {"no session", std::nullopt, "http://h", 7, std::nullopt},
      {"no revision", s, "http://h", std::nullopt, std::nullopt},
      {"revision 0", s, "http://h", 0, std::nullopt},
      {"negative revision", s, "http://h", -5, std::nullopt},
      {"empty uuid", Session{.uuid = ""}, "http://h", 7, std::nullopt},
      {"dashes only", Session{.uuid = "--"}, "http://h", 7, std::nullopt},
      {"path characters", Session{.uuid = "../x"}, "http://h", 7, std::nullopt},
      {"query characters", Session{.uuid = "ab?c"}, "http://h", 7, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(skin_picture_url(c.session, c.base, c.revision), c.url) << c.name;
  // The key holds the whole URL with its query, so a new revision gets a texture of its own.
  EXPECT_EQ(skin_texture_key("http://h/a.png?v=1"), "ozo-skin-http://h/a.png?v=1");
}

struct Panel {
  HeadlessUi ui;
  test::AppHarness h;
  // Members are built from top to bottom, so h must stay declared above app, which is made from
  // it.
  std::unique_ptr<App> app = h.app("http://127.0.0.1:1");
  UiAssets assets;
  ImRect side{870, 36, 1180, 700};
  SidePanelResult last;

  void frame() {
    ui.frame([&] { last = draw_side_panel(*app, assets, nullptr, side); });
  }
  // Move, press and release each get their own frame, so ImGui sees hover, press and release one
  // after another. Every frame replaces last, so the flag is gathered after each one.
  bool click(ImVec2 at) {
    bool clicked = false;
    ui.move_mouse(at);
    frame();
    clicked |= last.wallet_clicked;
    ui.press();
    frame();
    clicked |= last.wallet_clicked;
    ui.release();
    frame();
    clicked |= last.wallet_clicked;
    return clicked;
  }
};

TEST(SidePanel, OnlyThePlusOfTheBalanceCardActs) {
  // Cards at x 884..1166; the balance card spans y 138..194, its + is the
  // 30-point circle centred at (1146, 166).
  struct Case {
    const char* name;
    // The "plus edge" point lies 13 points left of and 13 above the centre, about 18.4 away. That
    // is outside the circle's radius of 15 but inside its 30-point square, so the square is what
    // takes clicks.
    ImVec2 at;
    bool wallet;
  } cases[] = {
      {"plus", {1146, 166}, true},
      {"plus edge", {1133, 153}, true},
      {"balance text", {950, 160}, false},
      {"profile chevron", {1148, 72}, false},
      {"profile name", {980, 72}, false},
      {"a link row", {950, 330}, false},
  };
  for (const auto& c : cases) {
    Panel p;
    EXPECT_EQ(p.click(c.at), c.wallet) << c.name;
  }

  Panel p;
  // Starting on another page makes the switch to Profile visible.
  p.app->page = Page::Settings;
  open_wallet(*p.app, 12.5);
  EXPECT_EQ(p.app->page, Page::Profile);
  EXPECT_EQ(p.app->profile.tab, ProfileTab::Wallet);
  EXPECT_EQ(p.app->profile.tab_switched_at, 12.5);
}

// The main window hands the panel the account's skin picture once it has
// arrived; before that, and without a skin, the default head shows.
TEST(SidePanel, TheFaceComesFromTheSkinPicture) {
  test::FakeBackend be;
  // The path has the session's uuid without its dash, as the URL is built.
  be.route("GET", "/textures/skins/uuid1.png", test::Answer::bytes(200, test::solid_png(64, 64), "image/png"));
  test::AppHarness h;
  auto app = h.app(be.base_url());
  app->session = test::test_session();  // uuid "uuid-1"
  app->page = Page::Home;
  test::CountingTextures store;
  RemoteTextures textures(&store);
  UiAssets assets;
  assets.default_steve = store.create("ozo-asset-default-steve", 64, 64, {}, Sampling::Nearest);
  HeadlessUi ui;
  auto frame = [&] {
    ui.frame([&] {
      const PageContext ctx{.app = *app, .assets = assets, .remote_textures = &textures};
      render_main_window({.page = app->page, .open_project = app->open_project}, main_window_pieces(ctx),
                         ImRect(0, 0, 1180, 700));
    });
  };
  app->skin_revision = 0;
  frame();
  EXPECT_TRUE(test::drawn_with(ui.draw_data(), assets.default_steve->id));
  EXPECT_EQ(be.requests().size(), 0u) << "no skin, no download";

  app->skin_revision = 42;
  const std::string key = skin_texture_key(be.base_url() + "/textures/skins/uuid1.png?v=42");
  frame();
  EXPECT_TRUE(test::drawn_with(ui.draw_data(), assets.default_steve->id)) << "while the picture loads";
  // Waits at least 10 seconds (2000 × 5 ms) before giving up. A failed download also ends the
  // loop, and the assertion on the texture then reports it.
  for (int i = 0; i < 2000 && app->remote_images->status(key) == RemoteImageStatus::Loading; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The draw data still holds the frame with the default head, so a new one is needed.
  frame();
  auto face = textures.get(*app->remote_images, "", key);
  // Must be an ASSERT, as the next line dereferences the texture.
  ASSERT_TRUE(face.texture);
  EXPECT_TRUE(test::drawn_with(ui.draw_data(), face.texture->id));
  EXPECT_FALSE(test::drawn_with(ui.draw_data(), assets.default_steve->id));
}

}  // namespace
}  // namespace ozo::ui
