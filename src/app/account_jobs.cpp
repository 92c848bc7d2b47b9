// The account side of the job poll: sign-in results, the device ban, the
// skin information, friends and currency, and the top-up reply.
#include <iostream>

#include "app/app.h"
#include "app/open_url.h"
#include "backend/device_report.h"
#include "backend/token_store.h"
#include "core/thread.h"
#include "core/user_error.h"
#include "core/utf8_text.h"
#include "social/social_refresh.h"
#include "telemetry/telemetry.h"

namespace ozo {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Sign-in

void App::poll_sign_in() {
  // An occupied auth_rx means a sign-in is running; with no slot there is nothing to poll and no
  // frame to ask for.
  if (!auth_rx) return;
  auto got = auth_rx.try_recv();
  if (got.status == RecvStatus::Empty) {
    poll_after(80ms);
    return;
  }
  if (got.has_value()) {
    if (*got.value)
      sign_in_succeeded(**got.value);
    else
      auth_failed(got.value->error());
  } else {
    // A worker that ended without sending is reported as a failed sign-in, so the form does not
    // stay busy waiting for it.
    auth_failed(AuthFailure{std::string(kAuthWorkerDisconnected), std::nullopt});
  }
  // Both slots are freed only after the handlers, because sign_in_succeeded reads auth_mode to
  // decide whether to remember the player.
  auth_rx.reset();
  auth_mode.reset();
}

// Takes over a fresh session: the name to remember and the token go to storage, the forms are
// cleaned, and the data of the new player is asked for.
void App::sign_in_succeeded(const LoginResponse& reply) {
  const bool remember = auth_mode == AuthMode::Register || auth_mode == AuthMode::RestoreSession ||
                        (auth_mode == AuthMode::Login && login_form.remember);
  if (remember) {
    std::string typed(trim_unicode(login_form.username));
    // The first non-empty name wins: display name, then the trimmed typed one, then the Minecraft
    // name. A restored session usually has nothing typed, so an empty display name falls through
    // to the last.
    config.remember_username = !reply.display_username.empty() ? reply.display_username
                               : !typed.empty()                ? typed
                                                               : reply.minecraft_username;
    login_form.remember = true;
  } else {
    config.remember_username.reset();
  }

  if (env.credentials) {
    // The task owns copies of all it needs, since it runs later on the storage worker. It returns
    // false because nothing on screen depends on it.
    post_storage([credentials = env.credentials, data = env.data_dir, token = reply.token] {
      TokenStore tokens(*credentials, data);
      tokens.store(token);
      tokens.remove_legacy();
      return false;
    });
  }
  // A failed save puts its own text in the status line when the storage
  // worker reports it, after the one below: the player must see it.
  persist_config();

  forget_typed_passwords(*this);
  login_form.error.reset();
  login_form.busy = false;
  if (!reply.display_username.empty()) login_form.username = reply.display_username;
  register_form = RegisterForm{};

  session = Session{reply.token, reply.uuid, reply.minecraft_username, reply.display_username};
  set_upload_token(reply.token);
  set_user_name(reply.display_username);
  page = Page::Home;
  status_text = "Авторизация успешна";

  // With the fingerprint still unknown the report is not sent here; poll_startup_checks sends it
  // when the fingerprint arrives and finds this session.
  if (!hwid.empty()) {
    if (auto rx = spawn_hwid_send(config.backend_url, hwid, reply.token, gui_context)) ban_rx = std::move(*rx);
  }

  // The clearing comes before the fetch, so it cannot wipe what start_skin_fetch sets up for the
  // new player.
  clear_user_state();
  start_skin_fetch();
}

void App::start_skin_fetch() {
  // One request at a time: an occupied skin_rx blocks a second one until poll_skin frees it.
  if (!session || skin_rx) return;
  auto [tx, rx] = channel<Result<std::optional<SkinInfo>>>();
  // The receiver is stored before the thread starts. If the thread cannot start, its sender goes
  // away with the closure and poll_skin finds the channel closed and frees the slot.
  skin_rx = std::move(rx);
  (void)spawn_named("ozo-skin-info", [tx = std::move(tx), base = config.backend_url, token = session->token,
                                      repaint = gui_context]() mutable {
    skin_info_thread(std::move(tx), std::move(base), std::move(token), std::move(repaint));
  });
}

void App::retry_skin_fetch() {
  // Asks again only when no answer was stored and nothing is in flight, and just once while
  // skin_fetch_retried stays set, so a failing backend is not asked on each call.
  if (skin_fetch_retried || settings.skin_loaded || skin_rx || !session) return;
  skin_fetch_retried = true;
  start_skin_fetch();
}

// Ends the session in memory and in storage. Used for a ban and for an expired session; the token
// removal is queued before the config save.
void App::sign_out_for_good() {
  session.reset();
  // The login card comes back; no password of the last sign-in waits in it.
  forget_typed_passwords(*this);
  clear_user_state();
  forget_session_token();
  persist_config();
}

// ---------------------------------------------------------------------------
// Device ban and skin

void App::poll_ban() {
  if (!ban_rx) return;
  auto got = ban_rx.try_recv();
  if (!got.has_value()) return;
  // Any value received here is taken as the reason for a ban and ends the session; until one
  // comes, nothing changes.
  ban_reason = std::move(*got.value);
  sign_out_for_good();
  ban_rx.reset();
}

void skin_info_thread(Sender<Result<std::optional<SkinInfo>>> tx, std::string base_url, std::string token,
                      RepaintHandle repaint) {
  // Sent before the repaint is requested, so the frame it wakes already finds the answer in the
  // channel.
  tx.send(fetch_skin_info(base_url, token));
  if (repaint) repaint->request();
}

void App::poll_skin() {
  if (!skin_rx) return;
  auto got = skin_rx.try_recv();
  if (got.has_value()) {
    // A failure is not "no skin": nothing is stored, and the settings or the
    // profile may ask once more.
    if (*got.value) {
      // Three layers are unwrapped: a message arrived, the request worked, and the player has a
      // skin. Only the last may be absent in a good answer.
      if (**got.value) {
        const SkinInfo& skin = ***got.value;
        skin_revision = skin.uploaded_at;
        settings.skin_model = skin.model;
        settings.current_skin = skin;
      } else {
        // Zero is a revision for which skin_picture_url gives no address, so "no skin" leads to no
        // picture request.
        skin_revision = 0;
        settings.current_skin.reset();
      }
      // Set for "no skin" as well, which stops retry_skin_fetch from asking about a question
      // already answered.
      settings.skin_loaded = true;
    }
    skin_rx.reset();
  } else if (got.disconnected()) {
    skin_rx.reset();
  }
}

// ---------------------------------------------------------------------------
// Friends, currency and presence

void App::spawn_social_refresh() {
  // The occupied slot keeps refreshes from overlapping; callers that want a new one at once must
  // free it first.
  if (social_rx || !session) return;
  social_rx = start_social_refresh(config.backend_url, session->token, gui_context);
  // A list already loaded stays on screen while it is refreshed; only the other states turn into
  // Loading.
  if (!std::holds_alternative<FriendsState::Loading>(friends_state) &&
      !std::holds_alternative<FriendsState::Loaded>(friends_state))
    friends_state = FriendsState::Loading{};
  last_social_refresh = now();
}

// Putting in a new receiver drops the old one, so updates of a refresh still running are no longer
// read. The refresh that follows the action brings them anew.
Sender<SocialUpdate> App::replace_social_channel() {
  auto [tx, rx] = channel<SocialUpdate>();
  social_rx = std::move(rx);
  return std::move(tx);
}

void App::start_friend_action(FriendAction action) {
  if (!session) return;
  FriendActionJob job{replace_social_channel(), config.backend_url, session->token, std::move(action), gui_context};
  // A worker that cannot start drops its sender with the closure: the slot
  // is then found closed and freed, and the line says why nothing happened.
  if (!spawn_named("", [job = std::move(job)]() mutable { friend_action_thread(std::move(job)); })) {
    friends_status = "Ошибка: не удалось отправить запрос";
    friends_status_time = last_frame_time;
  }
}

void App::spawn_friend_request(std::string name) { start_friend_action(FriendAction::request(std::move(name))); }

void App::retry_friends() {
  // Leaving Loaded or Failed and freeing the slot lets spawn_social_refresh show Loading and start
  // at once, whatever was in flight.
  friends_state = FriendsState::NotLoaded{};
  social_rx.reset();
  spawn_social_refresh();
}

void App::poll_social(const FrameInput& frame) {
  last_frame_time = frame.time;
  bool follow_up = false;
  bool expired = false;
  bool lost = false;
  // Takes all updates that are waiting, as one refresh sends its parts separately. What they call
  // for is only noted in the flags and done after the loop, when the receiver is no longer in use.
  while (social_rx) {
    auto got = social_rx.try_recv();
    if (!got.has_value()) {
      lost = got.disconnected();
      break;
    }
    std::visit(
        [&](auto& u) {
          using U = std::decay_t<decltype(u)>;
          if constexpr (std::is_same_v<U, SocialUpdate::Friends>) {
            friends = std::move(u.list);
            friends_state = FriendsState::Loaded{};
          } else if constexpr (std::is_same_v<U, SocialUpdate::Requests>) {
            friend_requests = std::move(u.list);
          } else if constexpr (std::is_same_v<U, SocialUpdate::Balance>) {
            currency_balance = u.balance;
          } else if constexpr (std::is_same_v<U, SocialUpdate::FriendsFailed>) {
            // A failed refresh does not replace a list that was loaded before; the error shows
            // only when there is none.
            if (!std::holds_alternative<FriendsState::Loaded>(friends_state))
              friends_state = FriendsState::Failed{user_error_message(u.text, "")};
          } else {
            // The remaining alternative is the result of a friend action. An expired session gets
            // no status text, since the player is sent to the login page instead.
            if (u.is_error && u.session_expired()) {
              expired = true;
            } else {
              friends_status = u.is_error ? "Ошибка: " + user_error_message(u.http_status, u.text, "") : u.text;
              friends_status_time = frame.time;
            }
            // The lists are fetched again after a failed action too, not only after one that
            // worked.
            follow_up = true;
          }
        },
        static_cast<SocialUpdate::variant&>(*got.value));
  }
  if (follow_up) {
    // Freed first, because spawn_social_refresh does nothing while the slot is occupied.
    social_rx.reset();
    spawn_social_refresh();
  } else if (lost) {
    social_rx.reset();
  }
  if (expired) {
    sign_out_for_good();
    page = Page::Login;
  }

  // The line lives only on the Friends page and for kFriendsStatusSeconds. While it shows, a frame
  // is requested every 500 ms so that it disappears without any input.
  if (friends_status) {
    if (page != Page::Friends)
      friends_status.reset();
    else if (frame.time - friends_status_time > kFriendsStatusSeconds)
      friends_status.reset();
    else
      repaint_after(500ms);
  }

  // Due on the first pass with a session and then at each interval. spawn_social_refresh records
  // the time, which also paces the heartbeat sent beside it.
  if (session && !social_rx && (!last_social_refresh || now() - *last_social_refresh >= kSocialRefreshInterval)) {
    spawn_social_refresh();
    // Presence names the game's own instance, not a selection made since.
    (void)spawn_presence_heartbeat(config.backend_url, session->token,
                                   presence_report(game_process.has_value(), activity_instance));
  }
}

// ---------------------------------------------------------------------------
// Top-up

void App::poll_topup() {
  if (!topup_rx) return;
  auto got = topup_rx.try_recv();
  if (got.status == RecvStatus::Empty) return;
  // Cleared for each outcome, before the branches below, so that an early return cannot leave the
  // form pending.
  topup_pending = false;
  topup_rx.reset();
  if (!got.has_value()) {
    // The request's worker ended without an answer; the form must not wait for ever.
    topup_message = "Ошибка: запрос оплаты прервался";
    return;
  }
  if (!*got.value) {
    topup_message = "Ошибка: " + got.value->error();
    return;
  }
  // The reference points into got, not into the receiver, so freeing topup_rx above does not
  // affect it.
  const std::string& url = (*got.value)->confirmation_url;
  // The address comes from the server and is handed to the system's opener, so anything that is
  // not a web address is refused first.
  if (!is_web_url(url)) {
    topup_message = "Ошибка: сервер прислал неверную ссылку на оплату";
    return;
  }
  topup_message = "Открываю оплату (" + topup_amount + " руб)…";
  if (!env.open_url) return;
  if (auto opened = env.open_url(url); !opened)
    topup_message = "Ошибка: не удалось открыть страницу оплаты (" + opened.error().text() + ")";
}

}  // namespace ozo
