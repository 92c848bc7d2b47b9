/*
 * Tests the background work behind the profile screens against a fake HTTP backend and a clock
 * moved by hand: fetching records, sending the email, password and revoke forms, creating
 * payments, and switching to another user. A test sets state on the app, starts a job and waits
 * for its result. Fetched records land in shared states read through snapshot, form answers take
 * effect when apply_profile_outcomes runs, and top-up, sign-in and skin answers are picked up
 * while frames run. Most expectations rest on the routes and the session that the fixture installs
 * before each test.
 */
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "support/account_routes.h"
#include "support/app_harness.h"
#include "support/fake_backend.h"
#include "support/wait_for.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::AppHarness;
using test::FakeBackend;
using test::run_frame;

class ProfileJobs : public ::testing::Test {
 protected:
  AppHarness h;
  FakeBackend be;
  std::shared_ptr<test::AccountProfiles> profiles = std::make_shared<test::AccountProfiles>();
  // The password the fake backend currently accepts. A successful change replaces it, so a test
  // can read here what the backend ended up with.
  std::string password = "old-password";
  // Declared last because its initializer needs the harness and the backend's address. Members are
  // destroyed in reverse order, so the app also goes before both of them.
  std::unique_ptr<App> app = h.app(be.base_url());

  void SetUp() override {
    test::add_account_profile_routes(
        be, profiles,
        {.user_of = [](const test::RecordedRequest& r) -> std::optional<std::string> {
           // Only this exact header maps to a user, so a request sent without the test session's
           // token counts as nobody's.
           if (r.header("Authorization") == "Bearer tok-123") return "Steve";
           return std::nullopt;
         },
         .change_password = [this](const std::string&, const std::string& current, const std::string& next) {
           // A wrong current password leaves the stored one untouched; the password test sees this
           // refusal as a failed form.
           if (current != password) return false;
           password = next;
           return true;
         },
         .base_url = [this] { return be.base_url(); }});
    app->session = test::test_session();
  }

  // Waits until no fetch is in flight, whether it succeeded or failed, so callers still check data
  // or error. A state that was never started also counts as settled, which is why the tests spawn
  // first.
  template <class T>
  bool settled(const SharedFetchState<T>& s) {
    return test::wait_for([&] { return !snapshot(s).loading; });
  }
  // Applies the form outcomes every few milliseconds until `done`.
  bool applied(const std::function<bool()>& done) {
    // Form answers reach the profile only through apply_profile_outcomes, so waiting without
    // calling it would never see a form finish. The outcomes are applied before the condition is
    // checked, and 1.0 is the time passed on for the toast.
    return test::wait_for([&] {
      app->apply_profile_outcomes(1.0);
      return done();
    });
  }
};

TEST_F(ProfileJobs, TheAccountOnEveryTabAndTheOpenTabsRecordWhenDue) {
  app->spawn_profile_fetches();
  // A second call straight after the first must not add a request, whether the first fetch is
  // still running or has already finished.
  app->spawn_profile_fetches();
  ASSERT_TRUE(settled(app->profile.account_state));
  app->spawn_profile_fetches();
  EXPECT_EQ(be.count("GET", "/api/account/me"), 1u) << "fresh for 60 s";
  EXPECT_EQ(be.count("GET", "/api/account/stats"), 0u) << "only the open tab's record";
  auto me = snapshot(app->profile.account_state);
  ASSERT_TRUE(me.data);
  EXPECT_EQ(me.data->username, "Steve");

  app->profile.tab = ProfileTab::Stats;
  app->spawn_profile_fetches();
  ASSERT_TRUE(settled(app->profile.stats_state));
  EXPECT_EQ(be.count("GET", "/api/account/stats"), 1u);
  EXPECT_EQ(snapshot(app->profile.stats_state).data->per_server.size(), 6u);

  app->profile.tab = ProfileTab::Security;
  app->spawn_profile_fetches();
  ASSERT_TRUE(settled(app->profile.sessions_state));
  // The sessions were fetched at 0 s and are due again at exactly 30 s, while the account, also
  // fetched at 0 s, is still fresh. The next step of 30 s brings the account to exactly 60 s, and
  // its second request shows that the limit itself counts as due.
  h.clock->advance(30s);
  app->spawn_profile_fetches();
  ASSERT_TRUE(settled(app->profile.sessions_state));
  EXPECT_EQ(be.count("GET", "/api/account/sessions"), 2u) << "30 s for the sessions";
  EXPECT_EQ(be.count("GET", "/api/account/me"), 1u) << "60 s for the account";
  h.clock->advance(30s);
  app->spawn_profile_fetches();
  ASSERT_TRUE(settled(app->profile.account_state));
  EXPECT_EQ(be.count("GET", "/api/account/me"), 2u);

  app->profile.tab = ProfileTab::Wallet;
  app->spawn_profile_fetches();
  ASSERT_TRUE(settled(app->profile.history_state));
  EXPECT_EQ(be.requests_to("/api/pirra/history").at(0).query, "limit=50");
  EXPECT_EQ(snapshot(app->profile.history_state).data->transactions.size(), 4u);

  app->session.reset();
  // An hour makes the records stale, so the missing session is the only thing left that can hold a
  // fetch back.
  h.clock->advance(1h);
  app->spawn_profile_fetches();
  EXPECT_FALSE(snapshot(app->profile.account_state).loading) << "nobody signed in: nothing starts";
}

TEST_F(ProfileJobs, NotFoundAnswersAndFailureTexts) {
  // These answers take the place of the fixture's routes for the same paths. The two 404s are
  // handled differently: for the stats it means an empty record without an error, for the history
  // it is an error.
  be.route("GET", "/api/account/stats", Answer::text(404, "no stats"));
  be.route("GET", "/api/pirra/history", Answer::text(404, "none"));
  be.route("GET", "/api/account/me", Answer::text(500, std::string(2000, 'x')));
  app->profile.tab = ProfileTab::Stats;
  app->spawn_profile_fetches();
  ASSERT_TRUE(settled(app->profile.stats_state));
  ASSERT_TRUE(settled(app->profile.account_state));
  auto stats = snapshot(app->profile.stats_state);
  // The data is optional, and an empty optional does not equal a value, so this also proves that a
  // record was stored.
  EXPECT_EQ(stats.data, AccountStats{});
  EXPECT_FALSE(stats.error);
  auto me = snapshot(app->profile.account_state);
  // Of the 2000 characters sent, 512 are kept, followed by an ellipsis. The text meant for the
  // user is held separately in error_message and carries none of the body.
  EXPECT_EQ(me.error, "500: " + std::string(512, 'x') + "…") << "the body is capped";
  EXPECT_EQ(me.error_message, "Сервис временно недоступен");

  app->profile.tab = ProfileTab::Wallet;
  app->spawn_profile_fetches();
  ASSERT_TRUE(settled(app->profile.history_state));
  EXPECT_EQ(snapshot(app->profile.history_state).error, "404: none") << "no 404 rule for the history";

  // An account reply that cannot be read never carries its body into a text.
  be.route("GET", "/api/account/me",
           Answer::json(200, R"({"email": "secret@mail.example", "hwid_hash": "f00dfeed", "id": "seven"})"));
  // Makes the account due again without moving the clock, so the next spawn asks for it at once.
  mark_stale(app->profile.account_state);
  app->spawn_profile_fetches();
  ASSERT_TRUE(settled(app->profile.account_state));
  me = snapshot(app->profile.account_state);
  ASSERT_TRUE(me.error);
  EXPECT_TRUE(me.error->starts_with("parse: ")) << *me.error;
  EXPECT_EQ(me.error->find("secret@"), std::string::npos) << *me.error;
  EXPECT_EQ(me.error->find("f00dfeed"), std::string::npos) << *me.error;
  EXPECT_EQ(me.error->find("seven"), std::string::npos) << *me.error;

  be.route("GET", "/api/account/stats", Answer::json(200, R"({"total_sessions": "many"})"));
  mark_stale(app->profile.stats_state);
  app->profile.tab = ProfileTab::Stats;
  app->spawn_profile_fetches();
  ASSERT_TRUE(settled(app->profile.stats_state));
  stats = snapshot(app->profile.stats_state);
  ASSERT_TRUE(stats.error);
  EXPECT_TRUE(stats.error->starts_with("parse: ")) << *stats.error;
  // Unlike the account, the stats error quotes the reply body, which helps to find the field that
  // did not parse.
  EXPECT_TRUE(stats.error->ends_with(R"(; body={"total_sessions": "many"})")) << *stats.error;
  EXPECT_EQ(stats.data, AccountStats{}) << "the record of the earlier answer stays";
}

// A reply whose body never arrives whole is reported as that, for every
// record: not as JSON the reader could not parse.
TEST_F(ProfileJobs, UnreadableBodyIsReportedAsTheReadFailure) {
  // Builds a reply with status 200 whose body breaks off early, so the failure comes from reading
  // the body and not from the status or from the JSON, which is valid as written.
  auto cut = [](std::string body) {
    Answer a = Answer::json(200, std::move(body));
    a.cut_after = 5;
    return a;
  };
  be.route("GET", "/api/account/me", cut(R"({"id": 7, "username": "Steve"})"));
  be.route("GET", "/api/account/stats", cut(R"({"total_sessions": 3})"));
  be.route("GET", "/api/pirra/history", cut(R"({"transactions": []})"));
  be.route("GET", "/api/account/sessions", cut(R"({"items": []})"));
  std::vector<std::optional<std::string>> errors;
  // One spawn fetches the account and the open tab's record, so three tabs are opened in turn to
  // collect the errors of all four records.
  app->profile.tab = ProfileTab::Stats;
  app->spawn_profile_fetches();
  ASSERT_TRUE(settled(app->profile.account_state));
  ASSERT_TRUE(settled(app->profile.stats_state));
  errors.push_back(snapshot(app->profile.account_state).error);
  errors.push_back(snapshot(app->profile.stats_state).error);
  app->profile.tab = ProfileTab::Wallet;
  app->spawn_profile_fetches();
  ASSERT_TRUE(settled(app->profile.history_state));
  errors.push_back(snapshot(app->profile.history_state).error);
  app->profile.tab = ProfileTab::Security;
  app->spawn_profile_fetches();
  ASSERT_TRUE(settled(app->profile.sessions_state));
  errors.push_back(snapshot(app->profile.sessions_state).error);
  for (const auto& e : errors) {
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->starts_with("read body: ")) << *e;
    EXPECT_EQ(e->find("parse"), std::string::npos) << *e;
  }
  EXPECT_FALSE(snapshot(app->profile.account_state).data);
}

TEST_F(ProfileJobs, SnapshotFallsBackToTheSession) {
  // No account has been fetched yet, so the values come from the session. The email stays empty
  // because the session offers none, and once the display name is cleared the login name takes its
  // place.
  AccountMe me = app->snapshot_profile_state();
  EXPECT_EQ(me.username, "Стив");
  EXPECT_EQ(me.minecraft_username, "Steve");
  EXPECT_EQ(me.uuid_mc, "uuid-1");
  EXPECT_FALSE(me.email);
  app->session->display_username.clear();
  EXPECT_EQ(app->snapshot_profile_state().username, "Steve");
}

TEST_F(ProfileJobs, TheEmailFormGoesBusyThenDoneOrFailed) {
  // The spaces around the address are deliberate: the request body checked below holds it trimmed.
  app->profile.email_input = "  new@mail.example ";
  app->start_email_change();
  EXPECT_TRUE(app->profile.email_status.is_busy());
  EXPECT_EQ(app->profile.email_status.text, "Сохраняю…");
  app->start_email_change();  // busy: refused
  mark_stale(app->profile.account_state);
  ASSERT_TRUE(applied([&] { return !app->profile.email_status.is_busy(); }));
  EXPECT_EQ(be.count("PUT", "/api/account/profile"), 1u);
  auto put = be.requests_to("/api/account/profile").at(0);
  EXPECT_EQ(put.body, R"({"email":"new@mail.example"})");
  EXPECT_EQ(put.header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(app->profile.email_status, FormStatus::done("Адрес сохранён"));
  EXPECT_EQ(app->profile.email_input, "");
  EXPECT_EQ(app->profile.toast, "Email обновлён");
  EXPECT_FALSE(app->profile.toast_is_error);
  EXPECT_FALSE(app->profile.email_result);

  // The same address again: the backend answers 409.
  app->profile.email_input = "new@mail.example";
  app->start_email_change();
  ASSERT_TRUE(applied([&] { return !app->profile.email_status.is_busy(); }));
  EXPECT_EQ(app->profile.email_status, FormStatus::failed("Конфликт: запись уже существует"));
  EXPECT_EQ(app->profile.toast, "Не удалось: Конфликт: запись уже существует");
  EXPECT_TRUE(app->profile.toast_is_error);

  // An invalid address starts nothing.
  app->profile.email_input = "nope";
  app->start_email_change();
  EXPECT_FALSE(app->profile.email_status.is_busy());
  // The two requests are the successful change and the 409. Neither the call made while busy nor
  // the invalid address reached the backend.
  EXPECT_EQ(be.count("PUT", "/api/account/profile"), 2u);
}

TEST_F(ProfileJobs, PasswordChangeSendsCurrentAndNewOnly) {
  app->profile.password_current = "wrong-password";
  app->profile.password_new = "пароль-новый";
  app->profile.password_repeat = "пароль-новый";
  app->start_password_change();
  ASSERT_TRUE(applied([&] { return !app->profile.password_status.is_busy(); }));
  EXPECT_EQ(app->profile.password_status, FormStatus::failed("Недостаточно прав для этого действия"));
  EXPECT_EQ(app->profile.password_new, "пароль-новый") << "a failure keeps the fields";

  app->profile.password_current = "old-password";
  // Stores a fetched, empty session list so that fetched_at is set. Without this, the check below
  // that it is gone would pass even if the password change never touched the sessions.
  store_fetch_outcome<AccountSessions>(app->profile.sessions_state, app->now(), AccountSessions{},
                                       NotFoundRule::StoreEmpty);
  app->start_password_change();
  EXPECT_EQ(app->profile.password_status, FormStatus::busy("Сохраняю…"));
  ASSERT_TRUE(applied([&] { return !app->profile.password_status.is_busy(); }));
  auto sent = be.requests_to("/api/account/password");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].body, R"({"current":"old-password","new":"пароль-новый"})");
  EXPECT_EQ(app->profile.password_status, FormStatus::done("Пароль изменён"));
  EXPECT_EQ(password, "пароль-новый");
  // The joined text is empty only if all three fields were cleared.
  EXPECT_EQ(app->profile.password_current + app->profile.password_new + app->profile.password_repeat, "");
  EXPECT_FALSE(snapshot(app->profile.sessions_state).fetched_at) << "the sessions are due again";
  EXPECT_EQ(app->profile.toast, "Пароль изменён");
}

TEST_F(ProfileJobs, RevokeEndsTheOtherSessions) {
  app->start_revoke();
  EXPECT_TRUE(app->profile.revoke_busy);
  EXPECT_EQ(app->profile.revoke_status, FormStatus::busy("Отзываю…"));
  ASSERT_TRUE(applied([&] { return !app->profile.revoke_busy; }));
  EXPECT_EQ(app->profile.revoke_status, FormStatus::done("Остальные сессии завершены"));
  EXPECT_EQ(app->profile.toast, "Сессии завершены");
  EXPECT_EQ(be.requests_to("/api/account/sessions/revoke-all-others").at(0).body, "{}");
  // The backend's route handlers share these profiles, so they are read under their mutex.
  std::lock_guard lock(profiles->mu);
  EXPECT_EQ(profiles->of("Steve").sessions.size(), 1u);
}

TEST_F(ProfileJobs, AWorkerThatEndsWithoutAnswerFailsItsForm) {
  // The test holds the sending end itself in place of a worker. An open channel with no message
  // keeps the form busy; dropping the sender without an answer is what turns it into a failure.
  auto [tx, rx] = channel<FormOutcome>();
  app->profile.revoke_result = std::move(rx);
  app->profile.revoke_busy = true;
  app->profile.revoke_status = FormStatus::busy("Отзываю…");
  app->apply_profile_outcomes(2.0);
  EXPECT_TRUE(app->profile.revoke_busy) << "nothing yet";
  tx.reset();
  app->apply_profile_outcomes(2.0);
  EXPECT_FALSE(app->profile.revoke_busy);
  EXPECT_FALSE(app->profile.revoke_result);
  EXPECT_EQ(app->profile.revoke_status, FormStatus::failed("Запрос прервался"));
  EXPECT_EQ(app->profile.toast, "Не удалось: Запрос прервался");
  // The toast carries the time given to apply_profile_outcomes, here 2.0.
  EXPECT_EQ(app->profile.toast_shown_at, 2.0);
}

TEST_F(ProfileJobs, TopUpCreatesAPaymentAndOpensItsPage) {
  app->start_topup(49);
  EXPECT_FALSE(app->topup_pending) << "an amount out of range starts nothing";
  app->start_topup(500);
  EXPECT_TRUE(app->topup_pending);
  EXPECT_EQ(app->topup_message, "Создаю платёж…");
  // Refused because the payment for 500 is still pending; the request body and the message below
  // keep the first amount.
  app->start_topup(700);
  ASSERT_TRUE(test::frames_until(*app, [&] { return !app->topup_pending; }));
  ASSERT_EQ(be.count("POST", "/api/pirra/topup"), 1u) << "one request at a time";
  EXPECT_EQ(be.requests_to("/api/pirra/topup")[0].body, R"({"amount_rub":500})");
  EXPECT_EQ(app->topup_message, "Открываю оплату (500 руб)…");
  ASSERT_EQ(h.opened_texts().size(), 1u);
  EXPECT_TRUE(h.opened_texts()[0].starts_with(be.base_url() + "/pay/pay-"));

  // The reply has a payment id but no page address, so it fails as a parse error even though the
  // status is 200.
  be.route("POST", "/api/pirra/topup", Answer::json(200, R"({"payment_id": "p"})"));
  app->start_topup(100);
  ASSERT_TRUE(test::frames_until(*app, [&] { return !app->topup_pending; }));
  EXPECT_EQ(app->topup_message, "Ошибка: parse: error decoding response body");

  be.route("POST", "/api/pirra/topup", Answer::json(400, R"({"error":"bad"})"));
  app->start_topup(100);
  ASSERT_TRUE(test::frames_until(*app, [&] { return !app->topup_pending; }));
  EXPECT_EQ(app->topup_message, R"(Ошибка: HTTP 400: {"error":"bad"})");

  be.route("POST", "/api/pirra/topup", Answer::json(200, R"(["p9", "https://pay.example/p9"])"));
  app->start_topup(100);
  ASSERT_TRUE(test::frames_until(*app, [&] { return !app->topup_pending; }));
  EXPECT_EQ(h.opened_texts().back(), "https://pay.example/p9") << "the array form";

  // A browser that cannot start is reported.
  app->env.open_url = [](std::string_view) -> Result<void> { return fail("xdg-open: not found"); };
  app->start_topup(100);
  ASSERT_TRUE(test::frames_until(*app, [&] { return !app->topup_pending; }));
  EXPECT_EQ(app->topup_message, "Ошибка: не удалось открыть страницу оплаты (xdg-open: not found)");
}

TEST_F(ProfileJobs, SigningInAsAnotherUserForgetsThePreviousOne) {
  // Signing in starts a skin fetch for the new user; the 404 makes it end without a skin.
  be.route("GET", "/api/skins/me", Answer::status_only(404));
  app->profile.email_input = "typed@mail.example";
  app->profile.tab = ProfileTab::Wallet;
  store_fetch_outcome<AccountMe>(app->profile.account_state, app->now(), AccountMe{.email = "old@mail.example"},
                                 NotFoundRule::KeepData);
  app->currency_balance = 1500;
  app->topup_message = "Открываю оплату (500 руб)…";
  app->friends.push_back(Friend{.user_id = 2});
  app->friend_requests.push_back(FriendRequest{.id = 7});
  app->skin_revision = 1700000000;
  app->settings.current_skin = SkinInfo{"slim", 64, 64, 1700000000, "u"};
  app->settings.skin_model = "slim";
  app->settings.skin_status = "✓ Скин обновлён";
  // The test keeps the sending ends of the upload and the removal, so it can deliver both answers
  // after the user has changed.
  auto [upload_tx, upload_rx] = channel<SkinUploadOutcome>();
  app->skin_upload_rx = std::move(upload_rx);
  auto [delete_tx, delete_rx] = channel<Result<void>>();
  app->skin_delete_rx = std::move(delete_rx);
  // Keeps hold of the old user's state, to show later that the switch installs a different state
  // object instead of clearing this one, which a late fetch could still fill.
  auto old_state = app->profile.account_state;

  auto [tx, rx] = channel<AuthResult>();
  app->auth_rx = std::move(rx);
  app->auth_mode = AuthMode::Login;
  // Stands in for a finished login. The next frame takes the answer from the channel and performs
  // the switch.
  tx.send(LoginResponse{"tok-other", "uuid-other", "Alex", "Алекс"});
  run_frame(*app);
  ASSERT_EQ(app->session->token, "tok-other");
  EXPECT_NE(app->profile.account_state, old_state) << "late answers for the old user land elsewhere";
  EXPECT_FALSE(snapshot(app->profile.account_state).data);
  // The new account has not been stored yet, so this name comes from the new session.
  EXPECT_EQ(app->snapshot_profile_state().minecraft_username, "Alex");
  EXPECT_EQ(app->profile.email_input, "");
  EXPECT_EQ(app->profile.tab, ProfileTab::Overview);
  EXPECT_FALSE(app->currency_balance);
  EXPECT_FALSE(app->topup_message);
  EXPECT_TRUE(app->friends.empty());
  EXPECT_TRUE(app->friend_requests.empty());
  EXPECT_FALSE(app->settings.current_skin);
  EXPECT_EQ(app->settings.skin_model, "classic");
  EXPECT_TRUE(app->skin_rx) << "the new user's skin is fetched";
  EXPECT_FALSE(app->settings.skin_status);
  // That fetch lands first (the fake backend has no skin: none), so its
  // answer cannot overwrite the skin set for the new user below.
  ASSERT_TRUE(test::frames_until(*app, [&] { return !app->skin_rx; }));

  // The old user's upload and removal end after the switch: neither touches the new user.
  EXPECT_FALSE(app->skin_upload_running());
  EXPECT_FALSE(app->skin_delete_running());
  upload_tx.send(SkinInfo{"slim", 64, 64, 1800000000, "old"});
  run_frame(*app);
  EXPECT_FALSE(app->settings.current_skin);
  EXPECT_NE(app->skin_revision, std::optional<std::int64_t>(1800000000));
  // A removal that took effect would clear the current skin, so one must be set first for the
  // check to mean anything.
  app->settings.current_skin = SkinInfo{"classic", 64, 64, 1900000000, "new"};
  delete_tx.send(Result<void>{});
  run_frame(*app);
  EXPECT_TRUE(app->settings.current_skin) << "the new user's skin stays";
  EXPECT_FALSE(app->settings.skin_status);
}

TEST_F(ProfileJobs, AFailedSkinFetchIsRepeatedOnce) {
  // The answers are queued in order. Only the first 502 is used: a further request would show up
  // in the count at the end.
  be.route("GET", "/api/skins/me",
           std::vector<Answer>{Answer::text(502, "bad gateway"), Answer::text(502, "bad gateway"),
                               Answer::json(200, R"({"model":"slim","width":64,"height":64,"uploaded_at":5,"url":"u"})")});
  app->retry_skin_fetch();
  ASSERT_TRUE(test::frames_until(*app, [&] { return !app->skin_rx; }));
  EXPECT_FALSE(app->settings.skin_loaded);
  EXPECT_FALSE(app->skin_revision);
  // The skin is still not loaded at this point, so the call is refused because the one repeat has
  // been spent, not because there is nothing left to fetch.
  app->retry_skin_fetch();
  EXPECT_FALSE(app->skin_rx) << "one repeat only";
  EXPECT_EQ(be.count("GET", "/api/skins/me"), 1u);
}

}  // namespace
}  // namespace ozo
