/*
 * Checks the login and registration forms, starts the matching request and sends a failure back to
 * where it belongs. A submit function validates trimmed copies of the fields; if they pass, it
 * marks the form busy, stores the receiver in auth_rx and records the kind of request in
 * auth_mode. auth_failed later relies on that auth_mode to choose between the registration form, a
 * silent session restore and the login form. Typed passwords stay in the forms until
 * forget_typed_passwords wipes them.
 */
#include "app/sign_in.h"

#include <algorithm>
#include <utility>

#include "core/utf8_text.h"
#include "backend/token_store.h"
#include "platform/secure_memory.h"

namespace ozo {
namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// local@domain with a "." somewhere in the domain; exactly one "@".
bool email_shape_ok(std::string_view email) {
  std::size_t at = email.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view domain = email.substr(at + 1);
  return domain.find('@') == std::string_view::npos && domain.find('.') != std::string_view::npos;
}

}  // namespace

void forget_secret(std::string& secret) {
  // Within the capacity nothing is reallocated, so the old bytes are the
  // ones overwritten.
  secret.resize(secret.capacity());
  // The size now equals the capacity, so bytes left over from an earlier, longer text are wiped
  // too. This must come before the string is cleared and shrunk, since shrinking may release the
  // buffer.
  secure_zero(secret.data(), secret.size());
  secret.clear();
  secret.shrink_to_fit();
}

void forget_typed_passwords(SignInState& state) {
  forget_secret(state.login_form.password);
  forget_secret(state.register_form.password);
  forget_secret(state.register_form.password_repeat);
}

std::optional<std::string> login_input_error(std::string_view username, std::string_view password) {
  if (username.empty()) return "Введите имя пользователя";
  if (password.empty()) return "Введите пароль";
  return std::nullopt;
}

std::optional<std::string> registration_input_error(std::string_view username, std::string_view email,
                                                    std::string_view password, std::string_view repeat) {
  // Counts characters, not bytes: a name of ten Cyrillic letters takes 20 bytes, yet it passes the
  // length rule and is refused by the character rule below.
  std::size_t name_length = count_code_points(username);
  if (name_length < 3 || name_length > 16) return "Имя пользователя: 3–16 символов";
  if (!std::all_of(username.begin(), username.end(), is_name_char)) return "Имя пользователя: только [a-zA-Z0-9_]";
  // The e-mail is optional; only one that was entered has its form checked.
  if (!email.empty() && !email_shape_ok(email)) return "Email: неверный формат";
  if (count_code_points(password) < 8) return "Пароль: минимум 8 символов";
  if (password != repeat) return "Пароли не совпадают";
  return std::nullopt;
}

void submit_login(SignInState& state, std::string_view backend_base, const AuthStarters& start) {
  LoginForm& form = state.login_form;
  // Only this copy is trimmed; the field keeps the text as typed. The password is passed on
  // untrimmed, because blanks may belong to it.
  std::string username(trim_unicode(form.username));
  // On a failed check no request starts, and auth_rx and auth_mode keep their values.
  if (auto problem = login_input_error(username, form.password)) {
    form.error = std::move(*problem);
    return;
  }
  form.busy = true;
  form.error.reset();
  // The password is copied rather than moved, so the form still holds it while the request runs.
  state.auth_rx = start.login(std::move(username), form.password, std::string(backend_base));
  state.auth_mode = AuthMode::Login;
}

void submit_register(SignInState& state, std::string_view backend_base, const AuthStarters& start) {
  RegisterForm& form = state.register_form;
  std::string username(trim_unicode(form.username));
  std::string email(trim_unicode(form.email));
  if (auto problem = registration_input_error(username, email, form.password, form.password_repeat)) {
    form.error = std::move(*problem);
    return;
  }
  form.busy = true;
  form.error.reset();
  state.auth_rx = start.register_account(std::move(username), std::move(email), form.password,
                                         std::string(backend_base));
  state.auth_mode = AuthMode::Register;
}

ForgetSession system_forget_session(std::function<void()> persist_config) {
  return ForgetSession{
      .forget_token =
          [] {
            delete_session_token();
            remove_legacy_session_token();
          },
      .persist_config = std::move(persist_config),
  };
}

void auth_failed(SignInState& state, std::string& status_text, const AuthFailure& failure,
                 const ForgetSession& forget) {
  if (state.auth_mode == AuthMode::Register) {
    state.register_form.busy = false;
    state.register_form.error = failure.text;
    return;
  }
  if (state.auth_mode == AuthMode::RestoreSession) {
    // An unreachable backend says nothing about the token, so only a rejection discards it. Both
    // callbacks are tested first because calling an empty std::function throws.
    if (failure.rejected_by_backend()) {
      if (forget.forget_token) forget.forget_token();
      if (forget.persist_config) forget.persist_config();
    }
    status_text.clear();
    state.login_form.busy = false;
    return;
  }
  // Reached for a login, and also when auth_mode is empty, so such a failure is still shown.
  state.login_form.busy = false;
  state.login_form.error = failure.text;
}

}  // namespace ozo
