// Login, registration and session validation: one request per worker, one
// `AuthResult` per request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.h"
#include "core/http.h"
#include "core/json.h"

namespace ozo {

// The backend's sign-in reply (object, or an array of 3 or 4 strings).
struct LoginResponse {
  std::string token;
  std::string uuid;
  std::string minecraft_username;
  std::string display_username;
  bool operator==(const LoginResponse&) const = default;
};
json::Status read_json(const json::Value& v, LoginResponse& out);

// The error body that comes with a failure status.
struct ServerError {
  std::string error;
};
json::Status read_json(const json::Value& v, ServerError& out);

// Which flow the pending result belongs to.
enum class AuthMode { Login, Register, RestoreSession };

// A failed request: the text for the user and, when the backend answered, its
// status (absent for transport failures and a lost worker).
struct AuthFailure {
  std::string text;
  std::optional<int> status;

  // The backend said the credentials or the session are not valid, as
  // opposed to not being reachable or answering badly.
  bool rejected_by_backend() const { return status == 401 || status == 403; }
  bool operator==(const AuthFailure&) const = default;
};

using AuthResult = std::expected<LoginResponse, AuthFailure>;

// Client settings of the three requests, with a cap on the reply body.
http::ClientOptions auth_client_options();
inline constexpr std::size_t kAuthReplyMaxBytes = 1024 * 1024;

// A reply for a status and body. `secret`, when given, is masked in the
// diagnostic lines in case the server echoes it back.
std::expected<LoginResponse, std::string> parse_login_response(std::uint16_t status, std::string_view body,
                                                               std::string_view secret = {});

// Russian hint for a transport failure, classified by its kind first.
std::string network_error_hint(const http::HttpError& error);

// "Не удалось определить адрес … " with the deployment's host and resolvers.
std::string dns_hint();

// The requests, blocking; the threads below run these.
AuthResult login_request(std::string_view username, std::string_view password, std::string_view base_url,
                         const http::ClientOptions& options = auth_client_options());
AuthResult register_request(std::string_view username, std::string_view email, std::string_view password,
                            std::string_view base_url, const http::ClientOptions& options = auth_client_options());
AuthResult validate_session_request(std::string_view base_url, std::string_view token,
                                    const http::ClientOptions& options = auth_client_options());

// Thread bodies: each sends exactly one result (dropped if nobody listens).
void login_thread(Sender<AuthResult> tx, std::string username, std::string password, std::string base_url);
void register_thread(Sender<AuthResult> tx, std::string username, std::string email, std::string password,
                     std::string base_url);
void validate_session_thread(Sender<AuthResult> tx, std::string base_url, std::string token);

// Start the request on its own detached worker and return the receiver. A
// worker that cannot start leaves a disconnected receiver.
Receiver<AuthResult> spawn_login(std::string username, std::string password, std::string base_url);
Receiver<AuthResult> spawn_register(std::string username, std::string email, std::string password,
                                    std::string base_url);
Receiver<AuthResult> spawn_validate_session(std::string base_url, std::string token);

}  // namespace ozo
