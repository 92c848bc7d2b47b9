/*
 * Reads and deletes the player's skin on the backend. Both requests share one path and one sender,
 * which builds a client for the call and returns the response whatever its status, so each caller
 * judges the status itself: the fetch takes 404 as having no skin, the delete as an error. The
 * client options and the record parser also serve the upload.
 */
#include "account/skin.h"

#include <chrono>
#include <string>
#include <utility>

#include "backend/api.h"

namespace ozo {

namespace {

constexpr std::string_view kSkinPath = "/api/skins/me";

Result<http::Client> skin_client() {
  auto client = http::Client::create(skin_client_options());
  if (!client) return fail(client.error().context("http client"));
  return client;
}

Result<http::Response> send_skin_request(http::Method method, std::string_view base_url, std::string_view token) {
  auto client = skin_client();
  if (!client) return fail(client.error());
  http::Request request;
  request.method = method;
  request.url = http::join_url(base_url, kSkinPath);
  request.bearer_token = std::string(token);
  auto response = client->send(request);
  // The client's failure wraps a plain Error, and only that inner part is passed on.
  if (!response) return fail(std::move(response.error().error));
  return std::move(*response);
}

}  // namespace

json::Status read_json(const json::Value& v, SkinInfo& out) {
  if (!v.is_object()) return json::invalid_type(v, "struct SkinInfo");
  return json::ObjectReader(v)
      .required("model", out.model)
      .required("width", out.width)
      .required("height", out.height)
      .required("uploaded_at", out.uploaded_at)
      .required("url", out.url)
      .finish();
}

Result<SkinInfo> parse_skin_info(std::string_view body) { return json::read<SkinInfo>(body); }

http::ClientOptions skin_client_options() {
  using namespace std::chrono_literals;
  // The 30 s cover the whole exchange, the reply body included.
  return {.request_timeout = 30s, .user_agent = launcher_user_agent(), .total_timeout = 30s};
}

Result<std::optional<SkinInfo>> fetch_skin_info(std::string_view base_url, std::string_view token) {
  auto response = send_skin_request(http::Method::Get, base_url, token);
  if (!response) return fail(std::move(response.error()));
  const int status = response->status();
  // Must come before the general status check, which would make it an error. The empty optional is
  // a success, so callers can tell a player without a skin from a failed request.
  if (status == 404) return std::optional<SkinInfo>();
  if (!http::is_success(status)) return fail(http_status_error(status));
  // Read only after a 2xx, so a refusal is reported by its status and not by trouble with its
  // body.
  auto body = response->text();
  if (!body) return fail(std::move(body.error().error));
  auto skin = parse_skin_info(*body);
  if (!skin) return fail(std::move(skin.error()).context("decoding response body"));
  return std::optional<SkinInfo>(std::move(*skin));
}

Result<void> request_skin_delete(std::string_view base_url, std::string_view token) {
  auto response = send_skin_request(http::Method::Delete, base_url, token);
  if (!response) return fail(std::move(response.error()));
  if (!response->success()) return fail(http_status_error(response->status()));
  return {};
}

// Copies the body whole; a caller that wants a bounded text shortens it first, as upload_skin does
// with capped_body.
Error skin_parse_error_text(const Error& reader_error, std::string_view body) {
  return Error("parse: " + reader_error.text() + "; body=" + std::string(body));
}

}  // namespace ozo
