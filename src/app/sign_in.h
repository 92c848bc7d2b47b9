// Submission of the login and registration forms and the routing of a failed
// sign-in back to the form it came from. UI-thread state and functions; the
// screens draw the forms and call these.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backend/auth.h"
#include "core/channel.h"

namespace ozo {

struct LoginForm {
  std::string username;
  std::string password;
  std::optional<std::string> error;
  bool remember = false;
  bool busy = false;
};

// Overwrites a typed password and gives its memory back, so it does not
// linger in the heap once the form no longer needs it.
void forget_secret(std::string& secret);

struct RegisterForm {
  std::string username;
  std::string email;
  std::string password;
  std::string password_repeat;
  std::optional<std::string> error;
  bool busy = false;
};

// The sign-in fields of the App (it derives from this, so they keep their
// names there).
struct SignInState {
  LoginForm login_form;
  RegisterForm register_form;
  Receiver<AuthResult> auth_rx;  // empty slot: a default (null) receiver
  std::optional<AuthMode> auth_mode;
};

// Forgets every typed password of both cards; names and e-mail stay.
void forget_typed_passwords(SignInState& state);

// First failing local check, or none. `username` is already trimmed.
std::optional<std::string> login_input_error(std::string_view username, std::string_view password);
// `username` and `email` are already trimmed.
std::optional<std::string> registration_input_error(std::string_view username, std::string_view email,
                                                    std::string_view password, std::string_view repeat);

// How a request is started; tests swap in their own. Defaults: spawn_login,
// spawn_register.
struct AuthStarters {
  std::function<Receiver<AuthResult>(std::string username, std::string password, std::string base_url)> login =
      spawn_login;
  std::function<Receiver<AuthResult>(std::string username, std::string email, std::string password,
                                     std::string base_url)>
      register_account = spawn_register;
};

void submit_login(SignInState& state, std::string_view backend_base, const AuthStarters& start = {});
void submit_register(SignInState& state, std::string_view backend_base, const AuthStarters& start = {});

// What forgetting a restored session touches besides the forms.
struct ForgetSession {
  // delete_session_token, then remove_legacy_session_token.
  std::function<void()> forget_token;
  // The App's persist_config (it may write a save-failure text into the
  // status line, which is cleared right after).
  std::function<void()> persist_config;
};
ForgetSession system_forget_session(std::function<void()> persist_config);

// The failure text when the auth worker ends without a result.
inline constexpr std::string_view kAuthWorkerDisconnected = "Auth worker disconnected";

// Routes a failed result by `auth_mode`: the registration or login form shows
// it; a failed restore is silent and forgets the stored token, but only when
// the backend rejected it (401/403); a restore that could not reach the
// backend keeps the token for the next start.
void auth_failed(SignInState& state, std::string& status_text, const AuthFailure& failure,
                 const ForgetSession& forget);

}  // namespace ozo
