/*
 * Performs login, registration and session validation against the backend and turns each outcome
 * into a LoginResponse or a text for the user. A spawn function starts a worker whose thread body
 * runs the blocking request and sends its result through a channel. The three requests differ in
 * path and payload, then share run_auth_request, which sends and hands the reply to
 * parse_login_response. Transport failures go to network_error_hint instead and carry no status.
 */
#include "backend/auth.h"

#include <cstdio>
#include <functional>
#include <utility>

#include "core/user_error.h"
#include "core/utf8_text.h"
#include "core/web_url.h"
#include "backend/api.h"
#include "core/thread.h"
#include "ozo/deployment.h"

namespace ozo {
namespace {

// Every occurrence of `secret` (as sent, and as a JSON string would carry
// it) replaced by "***".
std::string mask_secret(std::string_view text, std::string_view secret) {
  std::string out(text);
  // An empty secret would match at every position, and the replacement loop would never end.
  if (secret.empty()) return out;
  // In JSON the secret a"b is written a\"b, so both spellings are searched. The replace handler
  // keeps invalid UTF-8 from throwing here.
  std::string escaped = nlohmann::json(std::string(secret)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // dump() puts quotes around the string; they are cut off because the secret may sit inside a
  // longer string.
  escaped = escaped.substr(1, escaped.size() - 2);
  for (const std::string& needle : {std::string(secret), escaped}) {
    if (needle.empty()) continue;
    // The search resumes behind the three asterisks just written. Otherwise a secret of "*" would
    // match its own mask again and again.
    for (std::size_t at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 3))
      out.replace(at, needle.size(), "***");
  }
  return out;
}

void print_line(const std::string& line) {
  // Text and newline go out in one write, so lines from parallel workers are less likely to be
  // mixed.
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

std::string trimmed(std::string_view s) { return std::string(trim_unicode(s)); }

// Failures before an answer leave the status empty; once the backend has answered, a failure
// carries its status. AuthFailure::rejected_by_backend relies on that difference.
AuthResult run_auth_request(const http::Request& request, const http::ClientOptions& options,
                            std::string_view secret) {
  auto client = http::Client::create(options);
  if (!client) return std::unexpected(AuthFailure{"HTTP client init: " + client.error().text(), std::nullopt});
  auto response = client->send(request);
  if (!response) return std::unexpected(AuthFailure{network_error_hint(response.error()), std::nullopt});
  int status = response->status();
  auto body = response->text();
  // An unreadable body counts as empty, and the status then decides: a 200 ends as a JSON error, a
  // 401 as wrong credentials.
  auto parsed = parse_login_response(static_cast<std::uint16_t>(status), body ? *body : std::string(), secret);
  if (!parsed) return std::unexpected(AuthFailure{std::move(parsed.error()), status});
  return std::move(*parsed);
}

http::Request auth_post(std::string_view base_url, std::string_view path) {
  http::Request request;
  request.method = http::Method::Post;
  request.url = http::join_url(base_url, path);
  return request;
}

Receiver<AuthResult> spawn_auth(std::string name, std::function<void(Sender<AuthResult>)> body) {
  auto [tx, rx] = channel<AuthResult>();
  // The sender is moved into the worker, so the receiver sees a disconnect if the worker ends
  // without a result. The lambda is mutable because it moves the sender on, which means it can run
  // once.
  spawn_named(std::move(name), [tx = std::move(tx), body = std::move(body)]() mutable { body(std::move(tx)); });
  return std::move(rx);
}

}  // namespace

json::Status read_json(const json::Value& v, LoginResponse& out) {
  return json::ObjectReader(v, json::ObjectReader::Form::ObjectOrArray)
      .required("token", out.token)
      .required("uuid", out.uuid)
      .required("minecraft_username", out.minecraft_username)
      .field("display_username", out.display_username)
      .finish();
}

json::Status read_json(const json::Value& v, ServerError& out) {
  return json::ObjectReader(v).required("error", out.error).finish();
}

http::ClientOptions auth_client_options() {
  http::ClientOptions options = client_settings::auth();
  // Bounds how much of a reply is held in memory: 1024 * 1024 bytes, or 1 MiB.
  options.max_body_bytes = kAuthReplyMaxBytes;
  return options;
}

std::expected<LoginResponse, std::string> parse_login_response(std::uint16_t status, std::string_view body,
                                                               std::string_view secret) {
  // A success status alone is not enough: the body must also hold the required fields, or the
  // result is an error.
  if (http::is_success(status)) {
    auto reply = json::read<LoginResponse>(body);
    if (!reply) return std::unexpected("Bad response JSON: " + reply.error().text());
    return std::move(*reply);
  }
  // A non-blank message from the server wins over the local texts, whatever the failure status. A
  // body of another shape or a blank message falls through to them.
  if (auto server = json::read<ServerError>(body); server && !trim_unicode(server->error).empty())
    return std::unexpected(std::move(server->error));
  // Masked before either use below, since the body goes to stderr for a 401 and into the user's
  // message for other statuses.
  std::string shown_body = mask_secret(body, secret);
  if (status == 401) {
    print_line("[auth] HTTP 401 от сервера авторизации; body (для диагностики): " + trimmed(shown_body));
    return std::unexpected("Неверный логин или пароль");
  }
  return std::unexpected(user_error_message(status, "HTTP " + std::to_string(status) + " (auth)", shown_body));
}

std::string dns_hint() {
  // The host is the configured one, else the host of the backend URL, else that whole URL when it
  // cannot be split.
  std::string host(deployment::kDnsHintHost);
  if (host.empty()) {
    auto backend = url_host_port(deployment::kBackendUrl);
    host = backend ? backend->host : std::string(deployment::kBackendUrl);
  }
  std::string resolvers;
  std::string_view list = deployment::kDnsResolvers;
  // Turns the comma list into readable text: "a, b,,c" becomes "a / b / c". Blank items are
  // skipped, so no stray separators appear.
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = trim_unicode(list.substr(0, comma));
    if (!item.empty()) {
      if (!resolvers.empty()) resolvers += " / ";
      resolvers += item;
    }
    // Without a further comma, substr above has already taken the rest, and remove_prefix must not
    // run with npos.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return "Не удалось определить адрес " + host + ". Проблема с DNS у провайдера — попробуй сменить DNS на " +
         resolvers + ".";
}

std::string network_error_hint(const http::HttpError& error) {
  const auto& chain = error.error.chain();
  // The outer error comes first, then its causes: a chain of a, b and c reads "a | b → c". Both
  // the keyword search and the generic messages use this text.
  std::string full = chain.empty() ? std::string() : chain.front();
  full += " | ";
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (i > 1) full += " → ";
    full += chain[i];
  }
  std::string lower = lower_unicode(full);
  auto mentions = [&](std::initializer_list<std::string_view> words) {
    for (auto w : words)
      if (lower.find(w) != std::string::npos) return true;
    return false;
  };

  using http::ErrorKind;
  switch (error.kind) {
    case ErrorKind::Timeout:
      return "Превышено время ожидания. Проверь интернет / попробуй ещё раз.";
    case ErrorKind::NameResolution:
    case ErrorKind::Connect:
    case ErrorKind::Tls:
      // A failed lookup or handshake can arrive as a plain Connect error, so the text is searched
      // as well as the kind. DNS is tested before TLS, so a text that mentions both gets the DNS
      // hint.
      if (error.kind == ErrorKind::NameResolution || mentions({"dns", "name resolution"})) return dns_hint();
      if (error.kind == ErrorKind::Tls || mentions({"certificate", "tls", "ssl"}))
        return "Ошибка TLS-сертификата. Проверь что время на компьютере правильное; если не помогло — антивирус "
               "может перехватывать соединения.";
      return "Не удалось подключиться к серверу. Возможно интернет недоступен или провайдер блокирует соединение.";
    case ErrorKind::Send:
      return "Сетевая ошибка: " + full +
             ". Возможные причины: антивирус блокирует, файрвол, или провайдер режет HTTPS.";
    default:
      return "Ошибка сети: " + full;
  }
}

AuthResult login_request(std::string_view username, std::string_view password, std::string_view base_url,
                         const http::ClientOptions& options) {
  http::Request request = auth_post(base_url, "/api/auth/login");
  nlohmann::ordered_json body;
  body["username"] = std::string(username);
  body["password"] = std::string(password);
  request.body = std::move(body);
  // The password is passed along as the secret to mask, in case the reply repeats it.
  return run_auth_request(request, options, password);
}

AuthResult register_request(std::string_view username, std::string_view email, std::string_view password,
                            std::string_view base_url, const http::ClientOptions& options) {
  http::Request request = auth_post(base_url, "/api/auth/register");
  nlohmann::ordered_json body;
  body["username"] = std::string(username);
  body["email"] = std::string(email);
  body["password"] = std::string(password);
  request.body = std::move(body);
  return run_auth_request(request, options, password);
}

AuthResult validate_session_request(std::string_view base_url, std::string_view token,
                                    const http::ClientOptions& options) {
  http::Request request = auth_post(base_url, "/api/auth/validate");
  // The token travels as the bearer token and the request has no JSON body. It is also the secret
  // to mask.
  request.bearer_token = std::string(token);
  return run_auth_request(request, options, token);
}

void login_thread(Sender<AuthResult> tx, std::string username, std::string password, std::string base_url) {
  // No options are given, so the declaration's default, auth_client_options(), supplies the
  // timeout and the reply cap.
  tx.send(login_request(username, password, base_url));
}

void register_thread(Sender<AuthResult> tx, std::string username, std::string email, std::string password,
                     std::string base_url) {
  tx.send(register_request(username, email, password, base_url));
}

void validate_session_thread(Sender<AuthResult> tx, std::string base_url, std::string token) {
  tx.send(validate_session_request(base_url, token));
}

Receiver<AuthResult> spawn_login(std::string username, std::string password, std::string base_url) {
  // Captured by value because the worker can outlive the caller's strings; mutable lets the copies
  // be moved on to the thread body.
  return spawn_auth("ozo-auth-login", [=](Sender<AuthResult> tx) mutable {
    login_thread(std::move(tx), std::move(username), std::move(password), std::move(base_url));
  });
}

Receiver<AuthResult> spawn_register(std::string username, std::string email, std::string password,
                                    std::string base_url) {
  return spawn_auth("ozo-auth-register", [=](Sender<AuthResult> tx) mutable {
    register_thread(std::move(tx), std::move(username), std::move(email), std::move(password), std::move(base_url));
  });
}

// The base URL comes first here but last in spawn_login and spawn_register. All arguments are
// strings, so the compiler would not notice a swap.
Receiver<AuthResult> spawn_validate_session(std::string base_url, std::string token) {
  return spawn_auth("ozo-auth-validate", [=](Sender<AuthResult> tx) mutable {
    validate_session_thread(std::move(tx), std::move(base_url), std::move(token));
  });
}

}  // namespace ozo
