/*
 * Steps a whole App frame by frame and checks what its poll does with the results of account work:
 * sign-in, device report, skin, friends and top-up. A test puts the receiving end of a channel
 * into one of the App's slots, sends what a worker would send, runs a frame and reads the state;
 * dropping the sender plays a worker that died. Other tests let real workers talk to the
 * FakeBackend and wait for the request or the slot. Token and config writes finish apart from the
 * frame, so wait_for_storage comes before a look at them. Periodic jobs follow the harness clock,
 * which the tests advance by hand.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/app.h"
#include "launch/run_support.h"
#include "support/app_harness.h"
#include "support/fake_backend.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using test::AppHarness;
using test::FakeBackend;
using test::run_frame;
using Action = SocialUpdate::ActionResult;

// The member order matters: the App is built from the harness and the backend's address, and being
// declared after both it is destroyed before them, while they can still serve it.
class SignInResults : public ::testing::Test {
 protected:
  AppHarness h;
  FakeBackend be;
  std::unique_ptr<App> app = h.app(be.base_url());
  Sender<AuthResult> result;

  // Makes the App look as if a sign-in of this mode were in flight. The slot and the mode go
  // together: the poll picks the form for the result by the mode and clears both at the end. The
  // sending end stays in `result`, because a sender that died here would already read as a lost
  // worker.
  void start(AuthMode mode) {
    auto [tx, rx] = channel<AuthResult>();
    app->auth_rx = std::move(rx);
    app->auth_mode = mode;
    result = std::move(tx);
  }
  // Reads the file back from disk after the pending write, so a test can tell a saved setting from
  // one that changed in memory alone.
  Config saved() {
    app->wait_for_storage();
    return load_config_at(h.data() / "config.json", [](const std::string&) {});
  }
};

TEST_F(SignInResults, TheRememberedNameFollowsTheFlowAndTheReply) {
  struct Case {
    AuthMode mode;
    bool remember_box;
    std::string typed, display, minecraft;
    std::optional<std::string> remembered;
  } cases[] = {
      {AuthMode::Login, false, "steve", "Стив", "Steve", std::nullopt},
      {AuthMode::Login, true, "steve", "Стив", "Steve", "Стив"},
      {AuthMode::Login, true, "  steve ", "", "Steve", "steve"},
      {AuthMode::Register, false, "", "", "Steve", "Steve"},
      {AuthMode::RestoreSession, false, "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed + "/" + c.display);
    // Set again for each row, so a row that expects no name proves that the old one was erased and
    // not that it was never there.
    app->config.remember_username = "previous";
    // The form starts dirty, with a password, an error and the busy mark, so the checks below show
    // that the reply clears them.
    app->login_form = LoginForm{c.typed, "secret", "old error", c.remember_box, true};
    start(c.mode);
    result.send(LoginResponse{"tok-1", "uuid-1", c.minecraft, c.display});
    run_frame(*app);
    EXPECT_EQ(app->config.remember_username, c.remembered);
    EXPECT_EQ(saved().remember_username, c.remembered);
    // Registering and restoring switch the box on by themselves; a plain login leaves it as the
    // player set it.
    EXPECT_EQ(app->login_form.remember, c.remember_box || c.mode != AuthMode::Login);
    // When the reply has no display name the field keeps what was typed. The blanks around "
    // steve " stay in the field, while the config gets the trimmed "steve".
    EXPECT_EQ(app->login_form.username, c.display.empty() ? c.typed : c.display);
    EXPECT_EQ(app->login_form.password, "");
    EXPECT_FALSE(app->login_form.error);
    EXPECT_FALSE(app->login_form.busy);
    EXPECT_FALSE(app->auth_rx);
    EXPECT_FALSE(app->auth_mode);
  }
}

TEST_F(SignInResults, AFailedConfigSaveStaysVisible) {
  // A folder where config.json belongs: the save cannot replace it.
  std::filesystem::remove(h.data() / "config.json");
  // The inner folder makes config.json a folder that is not empty, so a plain remove of it fails
  // as well.
  std::filesystem::create_directories(h.data() / "config.json" / "x");
  start(AuthMode::Login);
  result.send(LoginResponse{"tok-1", "uuid-1", "Steve", "Стив"});
  run_frame(*app);
  app->wait_for_storage();
  // A failed save does not undo the sign-in: the session is there, and the failure is told in the
  // status line alone.
  ASSERT_TRUE(app->session);
  const std::string failure = app->status_text;
  EXPECT_TRUE(failure.starts_with("Не удалось сохранить config")) << failure;

  // The same failure again: the status line already holds its text, and it
  // must still not give way to the success text.
  start(AuthMode::Login);
  result.send(LoginResponse{"tok-2", "uuid-1", "Steve", "Стив"});
  run_frame(*app);
  app->wait_for_storage();
  // The new token proves that the second sign-in went through, so the unchanged status below is
  // not just a reply that was never taken.
  EXPECT_EQ(app->session->token, "tok-2");
  EXPECT_EQ(app->status_text, failure);
}

// The report waits for whichever comes last, the sign-in or the fingerprint,
// and is made once per sign-in.
TEST_F(SignInResults, TheDeviceReportFollowsWhicheverComesLast) {
  be.route("POST", "/api/launcher/hwid", Answer::status_only(204));
  be.route("GET", "/api/skins/me", Answer::status_only(404));
  struct Case {
    AuthMode mode;
    bool fingerprint_first;
  } cases[] = {
      {AuthMode::Login, true},          {AuthMode::Login, false},
      {AuthMode::RestoreSession, true}, {AuthMode::RestoreSession, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string token = "tok-" + std::to_string(++n);
    SCOPED_TRACE(token + (c.fingerprint_first ? ": fingerprint first" : ": sign-in first"));
    // The log is emptied for each row, so the counts of one below are per sign-in and not a
    // running total.
    be.clear_log();
    app->session.reset();
    app->ban_rx.reset();
    // A fingerprint left from the row before would let the sign-in-first rows report at once and
    // break their "no fingerprint yet" check.
    app->hwid.clear();
    auto pipe = channel<StartupEvent>();
    Sender<StartupEvent> checks = std::move(pipe.first);
    app->startup_rx = std::move(pipe.second);
    auto fingerprint = [&] {
      checks.send(StartupEvent::Fingerprint{"ab12"});
      run_frame(*app);
    };
    auto sign_in = [&] {
      start(c.mode);
      result.send(LoginResponse{token, "uuid", "Steve", ""});
      run_frame(*app);
      ASSERT_TRUE(app->session);
    };
    if (c.fingerprint_first) {
      fingerprint();
      EXPECT_FALSE(app->ban_rx) << "nobody is signed in yet";
      sign_in();
    } else {
      sign_in();
      EXPECT_FALSE(app->ban_rx) << "no fingerprint yet";
      fingerprint();
    }
    EXPECT_TRUE(app->ban_rx);
    // The report is posted by a worker, so it may arrive after the frame has returned. Waiting
    // first also keeps sent[0] from reading an empty list.
    ASSERT_TRUE(test::wait_for_count(be, "POST", "/api/launcher/hwid", 1));
    auto sent = be.requests_to("/api/launcher/hwid");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token);
    EXPECT_EQ(sent[0].body, R"({"hwid":"ab12"})");
    // More frames, the checks thread ending: still the one report.
    checks = Sender<StartupEvent>{};
    for (int i = 0; i < 3; ++i) run_frame(*app);
    // That no second report comes cannot be waited for as an event, so a wrong one gets a moment
    // of real time to reach the backend.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(be.requests_to("/api/launcher/hwid").size(), 1u);
  }
}

TEST_F(SignInResults, SuccessInstallsTheSessionAndStartsTheReportAndTheSkin) {
  be.route("POST", "/api/launcher/hwid", Answer::status_only(204));
  be.route("GET", "/api/skins/me", Answer::status_only(404));
  app->register_form = RegisterForm{"a", "b", "c", "d", "err", true};
  // Setting the fingerprint directly stands in for the start-up event, so the sign-in alone is
  // enough to start the device report.
  app->hwid = "ab12";
  start(AuthMode::Register);
  result.send(LoginResponse{"tok-9", "uuid-9", "Steve", "Стив"});
  run_frame(*app);
  ASSERT_TRUE(app->session);
  EXPECT_EQ(*app->session, (Session{"tok-9", "uuid-9", "Steve", "Стив"}));
  app->wait_for_storage();
  EXPECT_EQ(h.credentials->token(), "tok-9");
  EXPECT_EQ(app->page, Page::Home);
  EXPECT_EQ(app->status_text, "Авторизация успешна");
  EXPECT_EQ(app->register_form.username, "");
  EXPECT_EQ(app->register_form.password_repeat, "");
  EXPECT_FALSE(app->register_form.error);
  EXPECT_FALSE(app->register_form.busy);
  EXPECT_TRUE(app->ban_rx);
  EXPECT_TRUE(app->skin_rx);

  // A 404 still counts as loaded: the answer "no skin" is known, so the flag goes up while the
  // revision stays 0.
  ASSERT_TRUE(test::frames_until(*app, [&] { return app->settings.skin_loaded; }));
  EXPECT_EQ(app->skin_revision, 0) << "no skin yet";
  ASSERT_TRUE(test::wait_for_count(be, "POST", "/api/launcher/hwid", 1));
  auto report = be.requests_to("/api/launcher/hwid")[0];
  EXPECT_EQ(report.header("Authorization"), "Bearer tok-9");
  EXPECT_EQ(report.body, R"({"hwid":"ab12"})");
}

// The skin fetch needs nothing but the session, so a missing fingerprint holds back the report
// alone.
TEST_F(SignInResults, WithoutAFingerprintNoDeviceReportIsMade) {
  be.route("GET", "/api/skins/me", Answer::status_only(404));
  start(AuthMode::Login);
  result.send(LoginResponse{"tok", "u", "Steve", ""});
  run_frame(*app);
  EXPECT_FALSE(app->ban_rx);
  EXPECT_TRUE(app->skin_rx);
}

TEST_F(SignInResults, FailuresGoToTheirFormAndCloseTheSignIn) {
  start(AuthMode::Login);
  app->login_form.busy = true;
  result.send(std::unexpected(AuthFailure{"Неверный логин или пароль", 401}));
  run_frame(*app);
  EXPECT_EQ(app->login_form.error, "Неверный логин или пароль");
  EXPECT_FALSE(app->login_form.busy);
  EXPECT_FALSE(app->auth_rx);
  EXPECT_FALSE(app->auth_mode);

  start(AuthMode::Register);
  // The sender goes away without a message. The mode is Register, so the worker's loss has to show
  // in the register form and not in the login form.
  result.reset();
  run_frame(*app);
  EXPECT_EQ(app->register_form.error, "Auth worker disconnected");
  EXPECT_FALSE(app->auth_mode);

  // A rejected restore forgets the token silently and clears the status.
  ASSERT_TRUE(h.credentials->write("ozo-launcher", "session-token", "old"));
  app->status_text = "Восстановление сессии…";
  start(AuthMode::RestoreSession);
  result.send(std::unexpected(AuthFailure{"Сессия истекла — войдите снова", 401}));
  run_frame(*app);
  app->wait_for_storage();
  EXPECT_EQ(app->status_text, "");
  EXPECT_EQ(h.credentials->token(), std::nullopt);
  EXPECT_FALSE(app->session);

  // A silent worker keeps the poll coming back every 80 ms.
  start(AuthMode::Login);
  // Forgets the requests of the earlier frames, so the 80 ms wish must come from the frame below.
  h.repaint->clear();
  run_frame(*app);
  EXPECT_TRUE(h.repaint->asked_after(80ms));
  EXPECT_EQ(app->auth_mode, AuthMode::Login);
}


class AccountResults : public ::testing::Test {
 protected:
  AppHarness h;
  FakeBackend be;
  std::unique_ptr<App> app = h.app(be.base_url());

  // Answers what the frames of a signed-in App ask for: one friend, no incoming requests, a
  // balance of 250 and no skin. The device report has no route here; the ban test adds its own.
  void SetUp() override {
    be.route("GET", "/api/friends/list",
             Answer::json(200, R"([{"user_id":7,"username":"alex","uuid":"u7","status":"online","last_seen":1,
                                    "since":2}])"));
    be.route("GET", "/api/friends/incoming", Answer::json(200, "[]"));
    be.route("GET", "/api/pirra/balance", Answer::json(200, R"({"balance":250})"));
    be.route("POST", "/api/friends/heartbeat", Answer::status_only(204));
    be.route("GET", "/api/skins/me", Answer::status_only(404));
  }

  // Puts a session in memory and a token in the store without passing through the sign-in result,
  // so neither a device report nor a skin fetch starts. The two must agree on having a token,
  // because the expiry test checks that both go or both stay.
  void sign_in() {
    app->session = test::test_session();
    ASSERT_TRUE(h.credentials->write("ozo-launcher", "session-token", "tok-123"));
  }

  // Fills the friends slot with a channel the test holds. As long as `tx` lives the refresh counts
  // as running, and the slot is freed after the sender is gone and its messages are taken.
  Receiver<SocialUpdate>& social_slot(Sender<SocialUpdate>& tx) {
    auto [t, r] = channel<SocialUpdate>();
    tx = std::move(t);
    app->social_rx = std::move(r);
    return app->social_rx;
  }
};

TEST_F(AccountResults, ADeviceBanEndsTheSessionAndDeletesTheToken) {
  be.route("POST", "/api/launcher/hwid", Answer::text(403, "Читы"));
  // An old plain token file has to disappear along with the stored token, or a banned player's
  // token would stay on disk.
  test::write_text(h.data() / "session.token", "legacy");
  app->hwid = "ab12";
  // Signs in by way of the auth slot and not by sign_in(), because taking this result is what
  // starts the device report that brings the 403.
  auto [tx, rx] = channel<AuthResult>();
  app->auth_rx = std::move(rx);
  app->auth_mode = AuthMode::Login;
  tx.send(LoginResponse{"tok-9", "u", "Steve", "Стив"});
  run_frame(*app);
  app->wait_for_storage();
  ASSERT_TRUE(app->session);
  ASSERT_EQ(h.credentials->token(), "tok-9");

  // The ban comes from a worker's answer, so it takes an unknown number of frames. The body of the
  // 403 becomes the reason shown.
  ASSERT_TRUE(test::frames_until(*app, [&] { return app->ban_reason.has_value(); }));
  app->wait_for_storage();
  EXPECT_EQ(app->ban_reason, "Читы");
  EXPECT_FALSE(app->session);
  EXPECT_EQ(h.credentials->token(), std::nullopt);
  EXPECT_FALSE(fs::exists(h.data() / "session.secret"));
  EXPECT_FALSE(fs::exists(h.data() / "session.token"));
  EXPECT_FALSE(app->ban_rx);
  // The ban removes what belongs to the session; the player's settings stay.
  EXPECT_TRUE(fs::exists(h.data() / "config.json"));

  // Signed out for good: once the jobs of the sign-in are over, no periodic
  // job that needs a session starts.
  ASSERT_TRUE(test::frames_until(*app, [&] { return !app->social_rx && !app->instances_rx; }));
  // An hour is far past both the 10-second friends interval and the 30-second list interval, so a
  // job that ignored the missing session would start in the next frame.
  h.clock->advance(1h);
  be.clear_log();
  run_frame(*app);
  EXPECT_FALSE(app->social_rx);
  EXPECT_FALSE(app->instances_rx);
}

TEST_F(AccountResults, TheSkinResultFillsTheSettingsPage) {
  using SkinReply = Result<std::optional<SkinInfo>>;
  auto [tx, rx] = channel<SkinReply>();
  app->skin_rx = std::move(rx);
  tx.send(std::optional(SkinInfo{"slim", 64, 64, 1700000123, "https://x/skin.png"}));
  run_frame(*app);
  // The revision is the upload time itself, taken over as it is.
  EXPECT_EQ(app->skin_revision, 1700000123);
  EXPECT_EQ(app->settings.skin_model, "slim");
  ASSERT_TRUE(app->settings.current_skin);
  EXPECT_EQ(app->settings.current_skin->url, "https://x/skin.png");
  EXPECT_TRUE(app->settings.skin_loaded);
  EXPECT_FALSE(app->skin_rx);

  // A failure is not "no skin": nothing changes and the fetch may be asked again.
  auto [tx2, rx2] = channel<SkinReply>();
  app->skin_rx = std::move(rx2);
  // Lowered by hand, so that a failure which wrongly marked the skin as loaded would be seen.
  app->settings.skin_loaded = false;
  tx2.send(std::unexpected(Error("HTTP 502")));
  run_frame(*app);
  EXPECT_FALSE(app->skin_rx);
  EXPECT_EQ(app->skin_revision, 1700000123);
  EXPECT_TRUE(app->settings.current_skin);
  EXPECT_FALSE(app->settings.skin_loaded);

  // No skin: revision 0 and the skin is gone.
  auto [tx3, rx3] = channel<SkinReply>();
  app->skin_rx = std::move(rx3);
  // A success that holds nothing, as opposed to the error sent before: this one may erase the
  // skin, the error may not.
  tx3.send(std::optional<SkinInfo>());
  run_frame(*app);
  EXPECT_EQ(app->skin_revision, 0);
  EXPECT_FALSE(app->settings.current_skin);
  EXPECT_TRUE(app->settings.skin_loaded);

  // A time before 1970 keeps its sign, so it never passes as a version.
  auto [tx4, rx4] = channel<SkinReply>();
  app->skin_rx = std::move(rx4);
  tx4.send(std::optional(SkinInfo{"classic", 64, 32, -5, "https://x/old.png"}));
  run_frame(*app);
  EXPECT_EQ(app->skin_revision, -5);

  // A lost worker only frees the slot.
  auto [tx5, rx5] = channel<SkinReply>();
  app->skin_rx = std::move(rx5);
  app->settings.skin_loaded = false;
  tx5.reset();
  run_frame(*app);
  EXPECT_FALSE(app->skin_rx);
  EXPECT_FALSE(app->settings.skin_loaded);
}

TEST_F(AccountResults, FriendsRefreshAndPresenceEveryTenSeconds) {
  sign_in();
  auto drained = [&] { return !app->social_rx; };
  // No refresh has run yet, so the first frame starts one without waiting for the interval.
  run_frame(*app);
  EXPECT_EQ(app->friends_state, FriendsState(FriendsState::Loading{}));
  ASSERT_TRUE(test::frames_until(*app, drained));
  EXPECT_EQ(app->friends_state, FriendsState(FriendsState::Loaded{}));
  ASSERT_EQ(app->friends.size(), 1u);
  EXPECT_EQ(app->currency_balance, 250);
  ASSERT_TRUE(test::wait_for_count(be, "POST", "/api/friends/heartbeat", 1));
  auto beat = be.requests_to("/api/friends/heartbeat")[0];
  EXPECT_EQ(beat.body, R"({"instance_id":"","status":"in_launcher"})");
  EXPECT_EQ(beat.header("Authorization"), "Bearer tok-123");

  h.clock->advance(9999ms);
  run_frame(*app);
  EXPECT_FALSE(app->social_rx) << "9.999 s after the start";
  // 9999 ms and 1 ms make exactly 10 s, and that is already enough: the limit is inclusive.
  h.clock->advance(1ms);
  // A game of alpha runs while beta is selected: presence names alpha.
  app->game_process.emplace(*ProcessHandle::open(current_process_id()));
  app->activity_instance = "alpha";
  app->selected_instance = "beta";
  app->play_phase = PlayPhase::Launching{};
  app->poll_jobs({});
  EXPECT_TRUE(app->social_rx) << "10 s after the start";
  ASSERT_TRUE(test::wait_for_count(be, "POST", "/api/friends/heartbeat", 2));
  EXPECT_EQ(be.requests_to("/api/friends/heartbeat")[1].body, R"({"instance_id":"alpha","status":"playing"})");
  ASSERT_TRUE(test::frames_until(*app, drained));
  EXPECT_EQ(be.count("GET", "/api/friends/list"), 2u);
  app->game_process.reset();

  // Signed out: nothing more.
  app->session.reset();
  h.clock->advance(1min);
  run_frame(*app);
  EXPECT_FALSE(app->social_rx);
}

TEST_F(AccountResults, SocialMessagesApplyInOrder) {
  sign_in();
  // Keeps the periodic refresh from being due. Without it the last frame could start a new one and
  // fill the slot that must be found empty.
  app->last_social_refresh = h.clock->now();
  Sender<SocialUpdate> tx;
  social_slot(tx);
  app->friends_state = FriendsState::Loading{};
  tx.send(SocialUpdate::FriendsFailed{"HTTP 500"});
  tx.send(SocialUpdate::Requests{{FriendRequest{1, 2, "bob", 3}}});
  tx.send(SocialUpdate::Balance{-5});
  // One frame takes all three waiting messages. A failed friends list does not stop the requests
  // or the balance behind it from being applied.
  run_frame(*app);
  EXPECT_EQ(app->friends_state, FriendsState(FriendsState::Failed{"Сервис временно недоступен"}));
  EXPECT_EQ(app->friend_requests.size(), 1u);
  EXPECT_EQ(app->currency_balance, -5);
  EXPECT_TRUE(app->social_rx) << "a refresh that has not ended keeps its slot";

  // The order decides: the list turns Failed into Loaded, and the failure that follows must not
  // take a loaded list away again.
  tx.send(SocialUpdate::Friends{});
  tx.send(SocialUpdate::FriendsFailed{"HTTP 500"});
  tx.reset();
  run_frame(*app);
  EXPECT_EQ(app->friends_state, FriendsState(FriendsState::Loaded{}));
  EXPECT_FALSE(app->social_rx);
}

TEST_F(AccountResults, ActionResultsShowTheirLineAndRefresh) {
  sign_in();
  app->page = Page::Friends;
  app->last_social_refresh = h.clock->now();
  Sender<SocialUpdate> tx;
  social_slot(tx);
  tx.send(Action{false, "Заявка отправлена: x401", 0});
  tx.send(Action{true, "HTTP 404: user x401 not found", 404});
  // The first number is the frame's time in seconds. The life of the status line is measured in it
  // and not on the harness clock, which stands still in this test.
  app->poll_jobs(FrameInput{12.0, 0.0f});
  EXPECT_EQ(app->friends_status, "Ошибка: Не найдено") << "only the second line stays";
  EXPECT_EQ(app->friends_status_time, 12.0);
  ASSERT_TRUE(app->session) << "digits 401 in a text are no expired session";
  // The test's own sender is still open, so the slot can run empty further down only because the
  // refresh has replaced that channel.
  EXPECT_TRUE(app->social_rx) << "one follow-up refresh";
  EXPECT_EQ(app->last_social_refresh, h.clock->now());
  ASSERT_TRUE(test::wait_for_count(be, "GET", "/api/friends/list", 1));
  EXPECT_EQ(be.count("POST", "/api/friends/heartbeat"), 0u) << "a follow-up refresh sends no presence";

  // The line lasts 4 s on the friends page, then goes.
  ASSERT_TRUE(test::frames_until(*app, [&] { return !app->social_rx; }));
  h.repaint->clear();
  // The line was set at 12.0, so at 16.0 it is exactly 4 s old and still stays; at 16.01 it is
  // over the limit and goes.
  app->poll_jobs(FrameInput{16.0, 0.0f});
  EXPECT_TRUE(app->friends_status);
  EXPECT_TRUE(h.repaint->asked_after(500ms));
  app->poll_jobs(FrameInput{16.01, 0.0f});
  EXPECT_FALSE(app->friends_status);
  app->friends_status = "x";
  app->page = Page::Home;
  app->poll_jobs(FrameInput{16.01, 0.0f});
  EXPECT_FALSE(app->friends_status) << "another page clears it at once";
}

TEST_F(AccountResults, AnExpiredSessionSignsOut) {
  struct Case {
    Action action;
    // Expiry is read from an error's status 401 or from its wording, whatever the case of the
    // letters. A 403 is no expiry, nor is a success whose text happens to contain 401.
    bool expired;
  } cases[] = {
      {Action{true, "HTTP 401", 401}, true},
      {Action{true, "backend: Invalid Token", 0}, true},
      {Action{true, "HTTP 403", 403}, false},
      {Action{false, "Удалён из друзей (401)", 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action.text);
    // An expired row removes both the session and the stored token, so each row has to sign in
    // anew.
    sign_in();
    app->page = Page::Friends;
    app->friends_status = "earlier";
    app->last_social_refresh = h.clock->now();
    // Passwords left in the cards' fields must not wait there for the next
    // player at the login card.
    app->login_form.password = "typed-secret";
    app->register_form.password = "typed-secret";
    app->register_form.password_repeat = "typed-secret";
    Sender<SocialUpdate> tx;
    social_slot(tx);
    tx.send(c.action);
    app->poll_jobs(FrameInput{1.0, 0.0f});
    EXPECT_EQ(!app->session, c.expired);
    for (const std::string* pw :
         {&app->login_form.password, &app->register_form.password, &app->register_form.password_repeat})
      EXPECT_EQ(pw->empty(), c.expired);
    EXPECT_EQ(app->page, c.expired ? Page::Login : Page::Friends);
    app->wait_for_storage();
    // The token leaves the store exactly when the session ends; a refused action with 403 must not
    // cost the player the login.
    EXPECT_EQ(h.credentials->token().has_value(), !c.expired);
    if (c.expired) {
      EXPECT_FALSE(app->friends_status);
    }
    app->social_rx.reset();
  }
}

TEST_F(AccountResults, TopUpRepliesOpenThePaymentPageOnlyForAWebAddress) {
  struct Case {
    const char* what;
    std::optional<TopupResult> reply;  // none: the worker ends without one
    std::string message;
    std::vector<std::string> opened;
  } cases[] = {
      {"reply", TopupResp{"p1", "https://pay.example/p1"}, "Открываю оплату (1 500 руб)…", {"https://pay.example/p1"}},
      {"error", std::unexpected(std::string("HTTP 502: bad gateway")), "Ошибка: HTTP 502: bad gateway", {}},
      {"not a web address", TopupResp{"p2", "--help"}, "Ошибка: сервер прислал неверную ссылку на оплату", {}},
      {"local file", TopupResp{"p3", "file:///etc/passwd"}, "Ошибка: сервер прислал неверную ссылку на оплату", {}},
      {"worker lost", std::nullopt, "Ошибка: запрос оплаты прервался", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h.opened.clear();
    // The amount goes into the message as it was typed, inner blank included.
    app->topup_amount = "1 500";
    app->topup_pending = true;
    auto [tx, rx] = channel<TopupResult>();
    app->topup_rx = std::move(rx);
    run_frame(*app);
    EXPECT_TRUE(app->topup_pending) << "nothing yet";
    if (c.reply) tx.send(*c.reply);
    // Closing after the send is harmless, as a queued reply is still delivered. Without a reply
    // the closing is the whole event and gives the "worker lost" message.
    tx.reset();
    run_frame(*app);
    EXPECT_FALSE(app->topup_pending);
    EXPECT_FALSE(app->topup_rx);
    EXPECT_EQ(app->topup_message, c.message);
    // Compares the complete list, so the rejected replies prove that nothing was opened, whether
    // the address is a local file or looks like a command-line option.
    EXPECT_EQ(h.opened_texts(), c.opened);
  }
}

}  // namespace
}  // namespace ozo
