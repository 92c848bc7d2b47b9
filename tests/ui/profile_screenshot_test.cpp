// Each tab of the profile page drawn through the real window path, with the
// data of the development platform fetched by the App's own workers.
#include <gtest/gtest.h>

#include <thread>

#include "account/skin.h"
#include "backend/auth.h"
#include "demo_platform.h"
#include "support/app_harness.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "ui/kit/theme.h"
#include "ui/pages/profile_page.h"
#include "ui/pages/remote_texture.h"

namespace ozo::ui {
namespace {

using namespace std::chrono_literals;

bool shown_within_20s(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(ProfileScreens, EveryTabAgainstTheDevelopmentPlatform) {
  OZO_REQUIRE_X_DISPLAY();
  test::TempDir dir("ozo-profile-shots");
  devplatform::DemoPlatform platform({.dir = dir.path(), .port = 0, .mirror_port = -1});
  auto login = login_request("demo", "ozo-demo", platform.base_url());
  ASSERT_TRUE(login) << login.error().text;

  test::AppHarness h;
  h.clock = std::make_shared<FakeClock>(std::chrono::system_clock::now());
  auto app = h.app(platform.base_url());
  app->session = Session{login->token, login->uuid, login->minecraft_username, login->display_username};
  app->currency_balance = 1500;
  // The demo account's skin, as the fetch after sign-in finds it.
  auto skin = fetch_skin_info(platform.base_url(), login->token);
  ASSERT_TRUE(skin && *skin) << "the demo account has a skin";
  app->refresh_skin(*skin);
  app->settings.skin_loaded = true;

  // Every record the tabs show, fetched before the pictures are taken.
  for (ProfileTab tab : {ProfileTab::Stats, ProfileTab::Wallet, ProfileTab::Security}) {
    app->profile.tab = tab;
    app->spawn_profile_fetches();
  }
  ASSERT_TRUE(shown_within_20s([&] {
    return snapshot(app->profile.account_state).data && snapshot(app->profile.stats_state).data &&
           snapshot(app->profile.history_state).data && snapshot(app->profile.sessions_state).data;
  }));
  app->profile.email_status = FormStatus::done("Адрес сохранён");
  app->profile.password_current = "секрет";
  app->profile.password_new = "пароль";
  app->topup_message = "Открываю оплату (500 руб)…";

  for (const ProfileTabInfo& info : kProfileTabs) {
    SCOPED_TRACE(info.key);
    app->profile.tab = info.tab;
    app->profile.tab_switched_at = -10.0;  // the body has faded in
    if (info.tab == ProfileTab::Security) app->profile.revoke_status = FormStatus::failed("Сервис временно недоступен");
    UiAssets assets;
    // Each window uploads its own textures: the skin pictures come afresh.
    app->remote_images = RemoteImageCache::create(nullptr, nullptr);
    std::optional<RemoteTextures> textures;
    ProfileView view{.assets = &assets};
    view.remote_texture = [&](const std::string& url, const std::string& key, const std::string& family) {
      return get_remote_texture(*textures, *app->remote_images, url, key, family);
    };
    auto shot = test::take_screenshot(
        {.name = "profile_" + std::string(info.key), .width = 940, .height = 820, .frames = 4},
        [&](GlWindow& w, int frame) {
          ensure_ui_assets(assets, w.textures());
          if (!textures) textures.emplace(&w.textures());
          // Frames after the first wait for the skin pictures they asked for.
          if (frame > 0) shown_within_20s([&] { return app->remote_images->running() == 0; });
          profile_screen(*app, view, ImRect(0, 0, 940, 820));
        });
    ASSERT_TRUE(shot) << shot.error().text();
    // The selected tab's fill and label are the accent's.
    const ImRect tab_rect = profile_tab_rect(ImVec2(0, 0), static_cast<std::size_t>(info.tab));
    EXPECT_TRUE(test::near(shot->at(int(tab_rect.GetCenter().x), int(tab_rect.Min.y + 3)), Color32::opaque(0, 0, 0), 60))
        << "the tab fill is dark";
    if (info.tab == ProfileTab::Skins) {
      // The figure from the demo skin: its green shirt in the middle of the
      // preview box (28 + 64, 110 + 20 + 128 below the page top).
      EXPECT_TRUE(test::near(shot->at(92, 250), Color32::hex(0x3F8F3A), 12));
    }
  }
}

}  // namespace
}  // namespace ozo::ui
