/*
 * Runs the profile page against a fake backend and checks what it shows, sends and stores. The
 * ProfilePage fixture signs in a test session, draws the page frame by frame in a headless ImGui,
 * and clicks widgets at the rectangles the page reports for them. Requests are answered on worker
 * threads, so a test clicks, checks the busy state, then draws frames until the answer has landed.
 * SkinTab extends the fixture with skin routes, textures and a ready-made file choice, and polls
 * App's jobs in settle_frame. The plain tests check tab layout, figure geometry and card texts
 * directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/account_routes.h"
#include "support/app_harness.h"
#include "support/counting_textures.h"
#include "support/fake_backend.h"
#include "support/imgui_headless.h"
#include "support/skin_service.h"
#include "support/temp_dir.h"
#include "ui/kit/fonts.h"
#include "ui/kit/login_widgets.h"
#include "ui/pages/profile_page.h"
#include "ui/pages/profile_widgets.h"

namespace ozo::ui {
namespace {

using namespace std::chrono_literals;
using test::AppHarness;
using test::FakeBackend;
using test::HeadlessUi;

class ProfilePage : public ::testing::Test {
 protected:
  AppHarness h;
  FakeBackend be;
  std::shared_ptr<test::AccountProfiles> profiles = std::make_shared<test::AccountProfiles>();
  // Declared after be, whose address it is built with, so it is destroyed before the backend.
  std::unique_ptr<App> app = h.app(be.base_url());
  // Tall enough that the security tab's last card is on screen.
  HeadlessUi ui{ImVec2(1180, 1100)};
  ImRect region{0, 0, 1180, 1100};
  std::string clipboard;

  void SetUp() override {
    // The routes know one user by the session's token and accept one current password,
    // old-password; a change sent with another one is refused.
    test::add_account_profile_routes(
        be, profiles,
        {.user_of = [](const test::RecordedRequest& r) -> std::optional<std::string> {
           if (r.header("Authorization") == "Bearer tok-123") return "Steve";
           return std::nullopt;
         },
         .change_password = [](const std::string&, const std::string& current, const std::string&) {
           return current == "old-password";
         },
         .base_url = [this] { return be.base_url(); }});
    app->session = test::test_session();
    ImGuiIO& io = ImGui::GetIO();
    // Copies go into the clipboard string instead of the system's. ImGui hands ClipboardUserData
    // to the function as its first argument. The context must exist by now, which the ui member
    // ensures.
    io.ClipboardUserData = &clipboard;
    io.SetClipboardTextFn = [](void* user, const char* text) { *static_cast<std::string*>(user) = text; };
  }

  virtual ProfileView view() { return {}; }
  void frame() {
    ui.frame([&] {
      profile_screen(*app, view(), region);
      forget_closed_password_edit();  // as the main window does every frame
    });
  }
  void click_at(ImVec2 p) {
    ui.click_with(p, [this] { frame(); });
  }
  // Works only for a button the page has drawn, as the rectangle comes from the page. A failed
  // ASSERT here leaves this helper, not the calling test.
  void click_button(std::string_view label) {
    auto r = profile_button_rect(label);
    ASSERT_TRUE(r) << label;
    click_at(r->GetCenter());
  }
  // The enum's value is used as the tab's index, so ProfileTab and the tab bar must keep the same
  // order.
  void open_tab(ProfileTab tab) {
    click_at(profile_tab_rect(region.Min, static_cast<std::size_t>(tab), region.GetWidth()).GetCenter());
  }
  // A frame after which the workers' answers have landed.
  virtual void settle_frame() { frame(); }
  // Frames until `done`, with real time for the workers.
  bool frames_until(const std::function<bool()>& done) {
    // The limit keeps a lost answer from hanging the test. The condition is checked after a frame
    // is drawn, and the short sleep gives the workers time.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      settle_frame();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }
};

// The centre column of the default 1180-point window is 650 wide: the bar
// narrows its tabs alike and ends where the separator ends, 28 inside.
TEST(ProfileTabBar, FitsItsColumn) {
  const ImVec2 origin(220, 36);
  // Tabs share what the side margins and five gaps of 6 leave: at 650 that is 650 - 56 - 30 = 564,
  // against 615.2 at their own widths, a factor of about 0.92. At 702 there is room for 646, just
  // over the full 645.2, so nothing shrinks.
  for (const float width : {650.0f, 480.0f}) {
    EXPECT_NEAR(profile_tab_rect(origin, 5, width).Max.x, origin.x + width - 28.0f, 1e-3) << width;
    EXPECT_FLOAT_EQ(profile_tab_rect(origin, 0, width).Min.x, origin.x + 28.0f);
    for (std::size_t i = 1; i < kProfileTabs.size(); ++i) {
      const ImRect prev = profile_tab_rect(origin, i - 1, width), tab = profile_tab_rect(origin, i, width);
      EXPECT_NEAR(tab.Min.x - prev.Max.x, 6.0f, 1e-3) << i;
      // The common factor cancels out in the ratio, so neighbours keep the proportion given in
      // kProfileTabs.
      EXPECT_NEAR(tab.GetWidth() / prev.GetWidth(), kProfileTabs[i].width / kProfileTabs[i - 1].width, 1e-4) << i;
    }
  }
  // Room enough: the tabs keep their own widths.
  EXPECT_FLOAT_EQ(profile_tab_rect(origin, 5, 702).Max.x - profile_tab_rect(origin, 0, 702).Min.x, 645.2f);
}

TEST_F(ProfilePage, SignedOutShowsOnlyTheNotice) {
  app->session.reset();
  frame();
  frame();
  EXPECT_EQ(be.requests().size(), 0u);
}

TEST_F(ProfilePage, TabsSwitchOnAClickAndStartTheirFetch) {
  EXPECT_FLOAT_EQ(profile_tab_rect(region.Min, 5).Max.x - profile_tab_rect(region.Min, 0).Min.x, 645.2f);
  frame();
  EXPECT_EQ(app->profile.tab, ProfileTab::Overview);
  ASSERT_TRUE(frames_until([&] { return snapshot(app->profile.account_state).data.has_value(); }));

  open_tab(ProfileTab::Stats);
  EXPECT_EQ(app->profile.tab, ProfileTab::Stats);
  const double switched = app->profile.tab_switched_at;
  EXPECT_GT(switched, 0.0);
  ASSERT_TRUE(frames_until([&] { return be.count("GET", "/api/account/stats") == 1; }));

  open_tab(ProfileTab::Stats);  // the selected tab: nothing restarts
  EXPECT_EQ(app->profile.tab_switched_at, switched);

  for (ProfileTab tab : {ProfileTab::Wallet, ProfileTab::Security, ProfileTab::Skins, ProfileTab::Achievements,
                         ProfileTab::Overview}) {
    open_tab(tab);
    EXPECT_EQ(app->profile.tab, tab);
  }
  // Each tab's first fetch, once, from a worker that may not have sent it yet.
  EXPECT_TRUE(test::wait_for_count(be, "GET", "/api/pirra/history", 1));
  EXPECT_TRUE(test::wait_for_count(be, "GET", "/api/account/sessions", 1));
}

TEST_F(ProfilePage, EmailAndPasswordFormsGoBusyThenDoneOrFailed) {
  app->profile.tab = ProfileTab::Security;
  frame();
  app->profile.email_input = "frog@pond.example";
  frame();
  click_button("Сохранить");
  // Holds right after the click because the answer is taken up in a later frame.
  EXPECT_TRUE(app->profile.email_status.is_busy());
  ASSERT_TRUE(frames_until([&] { return !app->profile.email_status.is_busy(); }));
  EXPECT_EQ(app->profile.email_status, FormStatus::done("Адрес сохранён"));
  EXPECT_EQ(app->profile.toast, "Email обновлён");

  // Not the password the route accepts, so the change fails on the server's side, and the reason
  // shows in the form's status and, with a prefix, in the toast.
  app->profile.password_current = "wrong-password";
  app->profile.password_new = "new-password";
  app->profile.password_repeat = "new-password";
  frame();
  click_button("Сменить пароль");
  ASSERT_TRUE(frames_until([&] { return !app->profile.password_status.is_busy(); }));
  EXPECT_EQ(app->profile.password_status, FormStatus::failed("Недостаточно прав для этого действия"));
  EXPECT_EQ(app->profile.toast, "Не удалось: Недостаточно прав для этого действия");
  EXPECT_TRUE(app->profile.toast_is_error);
}

// Each password row is its label, 8 points, then the field.
TEST_F(ProfilePage, PasswordRowsAreLabelEightPointsField) {
  app->profile.tab = ProfileTab::Security;
  frame();
  frame();
  const std::pair<const char*, const char*> rows[] = {
      {"##pw_current", "Старый пароль"}, {"##pw_new", "Новый пароль"}, {"##pw_repeat", "Повторите новый"}};
  std::optional<float> row_left;
  for (const auto& [id, label] : rows) {
    auto field = profile_field_rect(id);
    ASSERT_TRUE(field) << id;
    // Works back from the field to where its label begins. The labels differ in width, so the
    // fields start at different places while the rows must share one left edge.
    const float left = field->Min.x - 8.0f - text_size(font(Family::Proportional, 12), label).x;
    if (!row_left) row_left = left;
    EXPECT_NEAR(left, *row_left, 0.5f) << label;
  }
}

TEST_F(ProfilePage, TypedPasswordsLingerNowhereOnceTheirFieldsAreLeft) {
  app->profile.tab = ProfileTab::Security;
  frame();
  frame();
  auto type_into = [&](std::string_view id, const char* text) {
    auto r = profile_field_rect(id);
    ASSERT_TRUE(r) << id;
    click_at(r->GetCenter());
    ui.type(text);
    frame();
  };
  type_into("##pw_current", "old-passwordX");
  ui.key_down(ImGuiKey_Backspace);  // the deleted letter goes to the undo buffer
  frame();
  ui.key_up(ImGuiKey_Backspace);
  frame();
  ASSERT_EQ(app->profile.password_current, "old-password");
  // Proves that the search finds a password still held by the edit state; without this, the
  // EXPECT_FALSE checks below could pass for the wrong reason.
  ASSERT_TRUE(test::edit_state_holds("old-password"));
  type_into("##pw_new", "fresh-pass-1");
  EXPECT_FALSE(test::edit_state_holds("old-password"));
  type_into("##pw_repeat", "fresh-pass-1");
  click_button("Сменить пароль");
  EXPECT_FALSE(test::edit_state_holds("fresh-pass"));
  ASSERT_TRUE(frames_until([&] { return !app->profile.password_status.is_busy(); }));
  EXPECT_EQ(app->profile.password_status, FormStatus::done("Пароль изменён"));
  // The joined text is empty only if all three fields are.
  EXPECT_EQ(app->profile.password_current + app->profile.password_new + app->profile.password_repeat, "");
}

TEST_F(ProfilePage, RevokeFromTheSessionsCard) {
  app->profile.tab = ProfileTab::Security;
  ASSERT_TRUE(frames_until([&] { return snapshot(app->profile.sessions_state).data.has_value(); }));
  frame();
  click_button("Завершить все остальные сессии");
  EXPECT_TRUE(app->profile.revoke_busy);
  ASSERT_TRUE(frames_until([&] { return !app->profile.revoke_busy; }));
  EXPECT_EQ(app->profile.revoke_status, FormStatus::done("Остальные сессии завершены"));
  // Waits for both signs of a finished second fetch: a single session left and no loading under
  // way.
  ASSERT_TRUE(frames_until([&] {
    auto s = snapshot(app->profile.sessions_state);
    return s.data && s.data->items.size() == 1 && !s.loading;
  })) << "the list is fetched again";
}

TEST_F(ProfilePage, TopUpFromTheWalletTab) {
  app->profile.tab = ProfileTab::Wallet;
  frame();
  app->profile.topup_amount_input = "750";
  app->profile.topup_chip = -1;
  frame();
  click_button("Пополнить");
  EXPECT_TRUE(app->topup_pending);
  // The pending flag lives on App, not in app->profile, so the wait uses the helper that takes
  // App.
  ASSERT_TRUE(test::frames_until(*app, [&] { return !app->topup_pending; }));
  EXPECT_EQ(be.requests_to("/api/pirra/topup").at(0).body, R"({"amount_rub":750})");
  EXPECT_EQ(app->topup_message, "Открываю оплату (750 руб)…");

  // One below the smallest accepted amount, so the click must not start a payment.
  app->profile.topup_amount_input = "49";
  frame();
  click_button("Пополнить");
  EXPECT_FALSE(app->topup_pending) << "an amount below 50 is refused";
}

TEST_F(ProfilePage, TheUuidLineCopiesAndRaisesAToast) {
  ASSERT_TRUE(frames_until([&] { return snapshot(app->profile.account_state).data.has_value(); }));
  frame();
  // The UUID strip lies 36 points above the header's bottom, 148 from its left.
  click_at(ImVec2(28 + 148 + 40, 110 + 20 + 10 + 140 - 28));
  EXPECT_EQ(clipboard, app->snapshot_profile_state().uuid_mc) << "the account's UUID, without the prefix";
  EXPECT_EQ(app->profile.toast, "UUID скопирован");

  // Cards start 28 below the 160-high header band; two to a row, 110 high, 14 apart.
  clipboard.clear();
  // The band starts at 130 and the cards at 130 + 160 + 28 = 318, so this is 40 down in the first
  // card. The clipboard was emptied so that the copied UUID cannot remain. The next row is 110 +
  // 14 = 124 lower, and its first card is the third in the list.
  click_at(ImVec2(100, 110 + 20 + 160 + 28 + 40));  // "Дата регистрации": nothing to copy
  EXPECT_EQ(clipboard, "");
  click_at(ImVec2(100, 110 + 20 + 160 + 28 + 124 + 40));  // "Электронная почта"
  EXPECT_EQ(clipboard, "Steve@example.invalid");
}

TEST(SkinFigure, GeometryOfTheFrontView) {
  const ImRect rect(0, 0, 112, 240);
  auto classic = skin_figure_geometry(rect, false);
  // The figure is 16 units wide and 32 high, and the smaller scale wins: 112 / 16 = 7 against 240
  // / 32 = 7.5. It is then 224 high, which leaves 8 above and below.
  EXPECT_FLOAT_EQ(classic.scale, 7.0f);
  EXPECT_FLOAT_EQ(classic.origin.x, 0.0f);
  EXPECT_FLOAT_EQ(classic.origin.y, 8.0f);
  auto slim = skin_figure_geometry(rect, true);
  // Narrower arms make the figure 14 units wide. Now 112 / 14 = 8 exceeds 7.5, so the height
  // decides; the width is 14 * 7.5 = 105 and is centred.
  EXPECT_FLOAT_EQ(slim.scale, 7.5f);
  EXPECT_FLOAT_EQ(slim.origin.x, (112.0f - 105.0f) / 2.0f);
  EXPECT_FLOAT_EQ(slim.origin.y, 0.0f);
}

TEST(OverviewCards, ContentsAndFallbacks) {
  const std::int64_t now = 2'000'000'000;
  AccountMe me;
  me.created_at = 0;
  me.email = "";
  me.email_verified = true;
  me.hwid_hash = std::string(64, 'f');
  me.last_platform = "";
  me.favorite_instance_id = "abc";
  me.mc_sessions_month = 3;
  // The time is passed in, so texts such as "2 ч назад" do not depend on the clock. This first
  // account has mostly empty fields and shows what each card falls back to.
  auto cards = overview_cards(me, now);
  ASSERT_EQ(cards.size(), 6u);
  EXPECT_EQ(cards[0], (InfoCard{"Дата регистрации", "—", std::nullopt, std::nullopt}));
  EXPECT_EQ(cards[1], (InfoCard{"Последний вход", "Сейчас", std::nullopt, std::nullopt}));
  EXPECT_EQ(cards[2], (InfoCard{"Электронная почта", "не привязан", "Подтверждена", std::nullopt}));
  // Copying gives the full 64 characters, though the card shows a short form.
  EXPECT_EQ(cards[3].copy_value, std::string(64, 'f'));
  EXPECT_EQ(cards[3].hint, "Отображается короткий fingerprint");
  EXPECT_EQ(cards[4].value, "0 за неделю");
  // With no favourite name the id is shown instead. Below, a name without an id shows the name but
  // loses the monthly hint.
  EXPECT_EQ(cards[5].value, "abc");
  EXPECT_EQ(cards[5].hint, "3 сессии за месяц");

  me.created_at = now - 7200;
  me.email = "a@b.c";
  me.email_verified = false;
  me.last_platform = "linux-x64";
  me.favorite_instance_id.reset();
  me.favorite_instance_name = "Пруд";
  cards = overview_cards(me, now);
  EXPECT_EQ(cards[0].hint, "2 ч назад");
  EXPECT_EQ(cards[2].hint, "Не подтверждена");
  EXPECT_EQ(cards[2].copy_value, "a@b.c");
  EXPECT_EQ(cards[3].hint, "Платформа: linux-x64");
  EXPECT_EQ(cards[5].value, "Пруд");
  EXPECT_FALSE(cards[5].hint) << "no favourite id";
  me.favorite_instance_name.reset();
  EXPECT_EQ(overview_cards(me, now)[5].value, "—") << "the statistics name no favourite";
}

// The file dialog of a skin upload, answered at once.
class ChosenSkin final : public FileDialogs {
 public:
  explicit ChosenSkin(std::filesystem::path path) : path_(std::move(path)) {}
  Result<std::optional<std::filesystem::path>> pick(const FileDialogRequest&) override { return path_; }

 private:
  std::filesystem::path path_;
};

// The skin tab over the skin routes: its buttons start the shared skin jobs,
// show the upload as busy, and the figure comes from the network (or the
// default one when there is no skin, or its picture failed).
class SkinTab : public ProfilePage {
 protected:
  test::SkinService skins{[](const test::RecordedRequest& r) -> std::optional<test::SkinUser> {
    if (r.header("Authorization") == "Bearer tok-123") return test::SkinUser{"Steve", "uuid1"};
    return std::nullopt;
  }};
  test::TempDir tmp{"ozo-skin-tab"};
  // Must come before textures, which keeps a pointer to it and is destroyed first.
  test::CountingTextures store;
  RemoteTextures textures{&store};
  UiAssets assets;

  void SetUp() override {
    ProfilePage::SetUp();
    skins.add_routes(be);
    // The temporary stream closes at the end of this statement, so the picture is fully written
    // before an upload reads it.
    std::ofstream(tmp.path() / "new.png", std::ios::binary) << test::solid_png(64, 64, 0x3366ccffu);
    app->env.file_dialogs = std::make_shared<ChosenSkin>(tmp.path() / "new.png");
    assets.default_steve = store.create("ozo-asset-default-steve", 64, 64, {}, Sampling::Nearest);
    app->profile.tab = ProfileTab::Skins;
    app->settings.skin_loaded = true;
  }
  ProfileView view() override {
    ProfileView v{.assets = &assets};
    // Connects the page to this fixture's texture store and App's image loader, so the tests can
    // look up the pictures the page asked for.
    v.remote_texture = [this](const std::string& url, const std::string& key, const std::string& family) {
      return get_remote_texture(textures, *app->remote_images, url, key, family);
    };
    return v;
  }
  // With the job poll; `frame()` draws without it, so that a job started
  // there stays running until the test polls.
  void settle_frame() override {
    // The poll comes first, so a result it takes over is already visible in the frame drawn next.
    test::run_frame(*app, ImGui::GetTime());
    frame();
  }
  bool figure_from(ImTextureID id) { return test::drawn_with(ui.draw_data(), id); }
  // Null until the picture has become a texture. The key must match the one the page uses:
  // profile_skin_full:: or profile_avatar_ followed by the address.
  ImTextureID remote(const std::string& key) {
    auto pic = get_remote_texture(textures, *app->remote_images, "", key);
    return pic.texture ? pic.texture->id : nullptr;
  }
};

TEST_F(SkinTab, ButtonsStartTheSharedJobsAndTheFigureFollowsTheSkin) {
  skins.put({"Steve", "uuid1"}, "classic", test::solid_png(64, 64));
  app->refresh_skin(fetch_skin_info(be.base_url(), "tok-123").value());
  // The session's uuid is "uuid-1": the address drops the dash.
  const std::string first = be.base_url() + "/textures/skins/uuid1.png?v=" + std::to_string(*app->skin_revision);
  settle_frame();
  EXPECT_FALSE(figure_from(assets.default_steve->id)) << "the spinner turns while the picture loads";
  ASSERT_TRUE(frames_until([&] { return remote("profile_skin_full::" + first) != nullptr; }));
  settle_frame();
  EXPECT_TRUE(figure_from(remote("profile_skin_full::" + first)));
  // Remembered now, because the button is not drawn during the upload and its place is clicked
  // then.
  const ImRect remove = *profile_button_rect("Удалить");

  // The overview's header shows the same skin's face.
  app->profile.tab = ProfileTab::Overview;
  ASSERT_TRUE(frames_until([&] { return remote("profile_avatar_" + first) != nullptr; }));
  settle_frame();
  EXPECT_TRUE(figure_from(remote("profile_avatar_" + first)));
  app->profile.tab = ProfileTab::Skins;
  settle_frame();

  // Upload: busy on the button, "Удалить" gone until it ends.
  click_button("Загрузить новый PNG");
  EXPECT_TRUE(app->skin_upload_running());
  frame();
  EXPECT_TRUE(profile_button_rect("Загрузка…"));
  click_at(remove.GetCenter());
  EXPECT_FALSE(app->skin_delete_running()) << "no delete while the upload runs";
  ASSERT_TRUE(frames_until([&] { return !app->skin_upload_running(); }));
  EXPECT_EQ(app->profile.toast, "Скин обновлён");
  ASSERT_TRUE(app->settings.current_skin);
  // The bytes on the server equal the file written in SetUp, so the chosen picture arrived
  // unchanged.
  EXPECT_EQ(skins.skin_of("Steve")->png, test::solid_png(64, 64, 0x3366ccffu));
  const std::string second = be.base_url() + "/textures/skins/uuid1.png?v=" + std::to_string(*app->skin_revision);
  // The revision is part of the address and so of the texture key. If it stayed the same, the old
  // picture would be found under that key.
  ASSERT_NE(first, second);
  ASSERT_TRUE(frames_until([&] { return remote("profile_skin_full::" + second) != nullptr; }));

  // Delete: the default figure returns.
  click_button("Удалить");
  EXPECT_TRUE(app->skin_delete_running());
  ASSERT_TRUE(frames_until([&] { return !app->skin_delete_running(); }));
  EXPECT_EQ(app->profile.toast, "Скин удалён");
  EXPECT_FALSE(app->settings.current_skin);
  EXPECT_FALSE(skins.skin_of("Steve"));
  settle_frame();
  EXPECT_TRUE(figure_from(assets.default_steve->id));
}

TEST_F(SkinTab, APictureThatFailedShowsTheDefaultFigureNotAnEndlessSpinner) {
  // A version the backend has no picture for: 404.
  app->refresh_skin(SkinInfo{"slim", 64, 64, 1'760'000'123, "x"});
  // Keeps what the failed download may print out of the test output. Each capture needs its
  // GetCapturedStderr, as GoogleTest allows one at a time.
  testing::internal::CaptureStderr();
  settle_frame();
  EXPECT_FALSE(figure_from(assets.default_steve->id));
  // The version is the revision given in SkinInfo above, 1760000123.
  const std::string url = be.base_url() + "/textures/skins/uuid1.png?v=1760000123";
  ASSERT_TRUE(frames_until([&] {
    return app->remote_images->status("profile_skin_full::" + url) == RemoteImageStatus::Failed;
  }));
  settle_frame();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(figure_from(assets.default_steve->id));
}

}  // namespace
}  // namespace ozo::ui
