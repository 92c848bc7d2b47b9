// The profile's side of the App: the fetch scheduler, the account change
// requests and their outcomes, the toast, the top-up request and forgetting
// a user who signs out.
#include <utility>

#include <nlohmann/json.hpp>

#include "account/profile_texts.h"
#include "app/app.h"
#include "app/sign_in.h"
#include "backend/api.h"
#include "core/http.h"
#include "core/json.h"
#include "core/thread.h"
#include "core/user_error.h"
#include "core/utf8_text.h"

namespace ozo {

using namespace std::chrono_literals;

namespace {

// Used both after a successful password change and at sign-out, so the three inputs are always
// dropped together.
void forget_password_inputs(ProfileUiState& profile) {
  forget_secret(profile.password_current);
  forget_secret(profile.password_new);
  forget_secret(profile.password_repeat);
}

constexpr auto kAccountInterval = 60s;
constexpr auto kStatsInterval = 60s;
constexpr auto kSessionsInterval = 30s;
constexpr auto kHistoryInterval = 30s;

// Shown when a request's worker cannot start or ends without its message.
constexpr std::string_view kRequestNotStarted = "Не удалось запустить запрос";
constexpr std::string_view kRequestLost = "Запрос прервался";

// Starts body on a named thread when the fetch is due and does nothing otherwise. The thread holds
// its own share of state, so it can store its outcome even after clear_user_state has replaced the
// profile.
template <class T>
void start_fetch(const SharedFetchState<T>& state, MonoTime now, std::chrono::seconds interval, const char* name,
                 void (*body)(FetchJob, SharedFetchState<T>), FetchJob job) {
  if (!begin_fetch_if_due(state, now, interval)) return;
  const bool started = spawn_named(name, [job = std::move(job), state, body]() mutable { body(std::move(job), state); });
  if (!started) {
    // Nothing will store an outcome: the state must not stay loading.
    store_fetch_outcome<T>(state, now, std::unexpected(RequestFailure{std::string(kFetchInterrupted), 0}),
                           NotFoundRule::Failure);
  }
}

// The two values taken from the payment answer; read_json requires both, so a record that was read
// successfully is complete.
struct TopupRecord {
  std::string payment_id;
  std::string confirmation_url;
};

json::Status read_json(const json::Value& v, TopupRecord& out) {
  // Checks the length before the reader runs: an array of one or three values is refused here,
  // while an object is left to the reader's own checks.
  if (v.is_array() && v.as_array().size() != 2) return json::error("expected an array of 2 values");
  json::ObjectReader r(v, json::ObjectReader::Form::ObjectOrArray);
  r.required("payment_id", out.payment_id).required("confirmation_url", out.confirmation_url);
  return r.finish();
}

// Makes the request on the calling thread and turns every failure into plain text: the client's or
// transport's own message, "HTTP" with status and body, or "parse:" for an answer that cannot be
// read.
TopupResult request_topup(std::string_view base_url, std::string_view token, std::int64_t amount) {
  auto client = http_client();
  if (!client) return std::unexpected(client.error().text());
  http::Request request;
  request.method = http::Method::Post;
  request.url = http::join_url(base_url, "/api/pirra/topup");
  request.bearer_token = std::string(token);
  nlohmann::ordered_json body;
  body["amount_rub"] = amount;
  request.body = std::move(body);
  auto response = client->send(request);
  if (!response) return std::unexpected(response.error().text());
  auto text = response->text();
  // The status is judged before the text error, so a 502 with an unreadable body is still reported
  // as "HTTP 502: " and not as a parse failure.
  if (!response->success()) {
    return std::unexpected("HTTP " + std::to_string(response->status()) + ": " +
                           capped_body(text ? *text : std::string()));
  }
  if (!text) return std::unexpected("parse: " + text.error().text());
  auto record = json::read<TopupRecord>(*text);
  if (!record) return std::unexpected(std::string("parse: error decoding response body"));
  return TopupResp{std::move(record->payment_id), std::move(record->confirmation_url)};
}

}  // namespace

void topup_thread(Sender<TopupResult> tx, std::string base_url, std::string token, std::int64_t amount,
                  RepaintHandle repaint) {
  // Sends first and repaints second, so the frame woken by the request finds the result waiting.
  tx.send(request_topup(base_url, token, amount));
  if (repaint) repaint->request();
}

// ---------------------------------------------------------------------------
// Fetches

void App::spawn_profile_fetches() {
  if (!session) return;
  const MonoTime t = now();
  // Builds a job from copies of the address and token, so the workers need not read the App's
  // fields from their threads.
  auto job = [&] { return FetchJob{config.backend_url, session->token, env.clock, gui_context}; };
  // The account is considered whichever tab is open; the data below only while its own tab is
  // shown.
  start_fetch(profile.account_state, t, kAccountInterval, "ozo-profile-me", me_fetch_thread, job());
  switch (profile.tab) {
    case ProfileTab::Security:
      start_fetch(profile.sessions_state, t, kSessionsInterval, "ozo-profile-sessions", sessions_fetch_thread, job());
      break;
    case ProfileTab::Wallet:
      start_fetch(profile.history_state, t, kHistoryInterval, "ozo-profile-history", history_fetch_thread, job());
      break;
    case ProfileTab::Stats:
      start_fetch(profile.stats_state, t, kStatsInterval, "ozo-profile-stats", stats_fetch_thread, job());
      break;
    default:
      break;
  }
}

AccountMe App::snapshot_profile_state() const {
  {
    // Fetch threads share this state, so the data is copied out under its lock. The lock ends with
    // the block, as the session fallback below does not touch shared state.
    std::lock_guard lock(profile.account_state->mu);
    if (profile.account_state->state.data) return *profile.account_state->state.data;
  }
  AccountMe me;
  if (session) {
    // Before the first account answer the session supplies the name, using the Minecraft name when
    // the display name is empty.
    me.username = !session->display_username.empty() ? session->display_username : session->minecraft_username;
    me.minecraft_username = session->minecraft_username;
    me.uuid_mc = session->uuid;
  }
  return me;
}

// ---------------------------------------------------------------------------
// Account changes

namespace {

// Starts one account change on its own thread; its one outcome arrives in
// `slot`. A thread that cannot start fails the form at once.
void start_form_request(Receiver<FormOutcome>& slot, FormStatus& status, const char* thread_name,
                        std::string busy_text, std::function<FormOutcome()> call, RepaintHandle repaint) {
  auto [tx, rx] = channel<FormOutcome>();
  slot = std::move(rx);
  // Set before the thread starts, so the form counts as busy from this call on and a second press
  // is turned away by the callers' checks.
  status = FormStatus::busy(std::move(busy_text));
  const bool started = spawn_named(thread_name, [tx = std::move(tx), call = std::move(call), repaint]() mutable {
    tx.send(call());
    if (repaint) repaint->request();
  });
  if (!started) {
    // An empty slot is also how start_revoke learns that the thread did not start.
    slot.reset();
    status = FormStatus::failed(std::string(kRequestNotStarted));
  }
}

}  // namespace

void App::start_email_change() {
  if (profile.email_status.is_busy() || !session) return;
  // A truthy result is a problem with the input; the request is then dropped without touching the
  // status.
  if (check_email_input(profile.email_input)) return;
  std::string email(trim_unicode(profile.email_input));
  start_form_request(profile.email_result, profile.email_status, "ozo-profile-email", "Сохраняю…",
                     [base = config.backend_url, token = session->token, email = std::move(email)] {
                       return update_email(base, token, email);
                     },
                     gui_context);
}

void App::start_password_change() {
  if (profile.password_status.is_busy() || !session) return;
  if (check_password_change(profile.password_current, profile.password_new, profile.password_repeat)) return;
  // The worker gets copies of the passwords exactly as typed, without the trimming the email gets,
  // so later edits to the fields do not affect a running request.
  start_form_request(profile.password_result, profile.password_status, "ozo-profile-pw", "Сохраняю…",
                     [base = config.backend_url, token = session->token, current = profile.password_current,
                      next = profile.password_new] { return change_password(base, token, current, next); },
                     gui_context);
}

void App::start_revoke() {
  if (profile.revoke_busy || !session) return;
  // This flag is separate from revoke_status and has two ways back to false: the check below when
  // the thread could not start, and apply_profile_outcomes once an outcome arrives.
  profile.revoke_busy = true;
  start_form_request(profile.revoke_result, profile.revoke_status, "ozo-profile-revoke", "Отзываю…",
                     [base = config.backend_url, token = session->token] { return revoke_other_sessions(base, token); },
                     gui_context);
  if (!profile.revoke_result) profile.revoke_busy = false;
}

void App::show_toast(std::string text, bool is_error, double now) {
  profile.toast = std::move(text);
  profile.toast_is_error = is_error;
  profile.toast_shown_at = now;
  repaint_now();
}

// Looks at the three slots on each call without waiting. An outcome is applied once, because its
// slot is emptied as soon as it is taken.
void App::apply_profile_outcomes(double now) {
  // Takes the one outcome of `slot` when it has arrived: the user text of a
  // failure (mapped once, here), or none for a success.
  auto take = [&](Receiver<FormOutcome>& slot, FormStatus& status,
                  const std::function<void()>& on_success) -> bool {
    if (!slot) return false;
    auto got = slot.try_recv();
    // Only an empty channel waits for a later call. A closed one goes on without a value and is
    // reported as kRequestLost, so the form does not stay busy.
    if (got.status == RecvStatus::Empty) return false;
    slot.reset();
    // Two separate questions: whether a message came at all, and whether the outcome in it is a
    // success.
    if (got.has_value() && *got.value) {
      on_success();
      return true;
    }
    const std::string message =
        got.has_value() ? user_error_message(got.value->error().text, "") : std::string(kRequestLost);
    status = FormStatus::failed(message);
    show_toast("Не удалось: " + message, true, now);
    return true;
  };

  take(profile.email_result, profile.email_status, [&] {
    profile.email_status = FormStatus::done("Адрес сохранён");
    profile.email_input.clear();
    // The address has changed on the server, so the cached account data is marked for a new fetch.
    mark_stale(profile.account_state);
    show_toast("Email обновлён", false, now);
  });
  take(profile.password_result, profile.password_status, [&] {
    profile.password_status = FormStatus::done("Пароль изменён");
    // Runs only on success; after a failure the inputs stay as they are for another try.
    forget_password_inputs(profile);
    mark_stale(profile.sessions_state);
    show_toast("Пароль изменён", false, now);
  });
  // take returns true for failures as well, so the busy flag is released whichever way the request
  // ended.
  if (take(profile.revoke_result, profile.revoke_status, [&] {
        profile.revoke_status = FormStatus::done("Остальные сессии завершены");
        mark_stale(profile.sessions_state);
        show_toast("Сессии завершены", false, now);
      }))
    profile.revoke_busy = false;
}

// ---------------------------------------------------------------------------
// Top-up

void App::start_topup(std::int64_t amount) {
  if (topup_pending || topup_amount_problem(amount)) return;
  // Stored before the session check, so the chosen amount is kept even when no request can be
  // made.
  topup_amount = std::to_string(amount);
  if (!session) return;
  auto [tx, rx] = channel<TopupResult>();
  topup_rx = std::move(rx);
  topup_pending = true;
  topup_message = "Создаю платёж…";
  const bool started =
      spawn_named("ozo-topup", [tx = std::move(tx), base = config.backend_url, token = session->token, amount,
                                repaint = gui_context]() mutable {
        topup_thread(std::move(tx), std::move(base), std::move(token), amount, std::move(repaint));
      });
  if (!started) {
    // Takes back the pending state set above; left in place, it would make every later top-up
    // return at the first check.
    topup_rx.reset();
    topup_pending = false;
    topup_message = "Ошибка: не удалось запустить запрос оплаты";
  }
}

// ---------------------------------------------------------------------------
// Signing out

void App::clear_user_state() {
  // Late answers of the old user's workers land in the dropped states and
  // channels, never in the new ones.
  forget_password_inputs(profile);
  // The passwords are wiped just before this, because the assignment replaces the fields that hold
  // them.
  profile = ProfileUiState{};
  friends.clear();
  friend_requests.clear();
  friends_state = FriendsState::NotLoaded{};
  friends_status.reset();
  friend_name_input.clear();
  social_rx.reset();
  last_social_refresh.reset();
  currency_balance.reset();
  topup_rx.reset();
  // Must be cleared along with topup_rx: without a receiver no answer would ever end the pending
  // state, and the next user could not top up.
  topup_pending = false;
  topup_message.reset();
  topup_amount = "100";
  skin_rx.reset();
  skin_fetch_retried = false;
  // An upload or removal of the old user must not land on the new one.
  skin_upload_rx.reset();
  skin_delete_rx.reset();
  skin_revision.reset();
  settings.current_skin.reset();
  // Both flags go back together with the dropped skin, so nothing still marks the old user's skin
  // as loaded or asked for.
  settings.skin_loaded = false;
  settings.skin_asked = false;
  settings.skin_status.reset();
  settings.skin_model = "classic";
}

}  // namespace ozo
