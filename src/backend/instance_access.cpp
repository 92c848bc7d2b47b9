/*
 * Asks the backend whether one instance may be played and delivers the answer, or an error text,
 * through a channel. spawn_instance_access packs the sender and the request data into an AccessJob
 * for a worker, which passes it to fetch_instance_access. That sends whatever the blocking
 * check_instance_access returns, so a detected failure reaches the receiver as text instead of as
 * silence.
 */
#include "backend/instance_access.h"

#include <utility>

#include "backend/api.h"
#include "backend/instances.h"
#include "core/thread.h"

namespace ozo {

json::Status read_json(const json::Value& v, InstanceAccess& out) {
  return json::ObjectReader(v)
      .field("play_state", out.play_state)
      .field("play_message", out.play_message)
      .field("premiere_at", out.premiere_at)
      .field("bypass", out.bypass)
      .finish();
}

http::ClientOptions instance_access_client_options() {
  http::ClientOptions options = client_settings::instance_access();
  options.max_body_bytes = kAccessReplyMaxBytes;
  return options;
}

Result<InstanceAccess> parse_instance_access(std::string_view body) { return json::read<InstanceAccess>(body); }

std::expected<InstanceAccess, std::string> check_instance_access(std::string_view base_url,
                                                                 std::string_view instance_id,
                                                                 const std::optional<std::string>& token,
                                                                 const http::ClientOptions& options) {
  auto client = http::Client::create(options);
  if (!client) return std::unexpected("HTTP client init: " + client.error().text());
  // An id that could step out of its path segment never reaches the URL.
  auto path = instance_api_path(instance_id, "/access");
  if (!path) return std::unexpected(path.error().text());
  http::Request request;
  request.url = http::join_url(base_url, *path);
  // An absent token and an empty one are treated alike: the request goes out without a bearer
  // token.
  if (token && !token->empty()) request.bearer_token = *token;
  auto response = client->send(request);
  if (!response) return std::unexpected(response.error().error.context("GET " + request.url).text());
  if (!response->success()) return std::unexpected("HTTP " + std::to_string(response->status()));
  // Read only after the status check, so a refused request reports just its status, such as "HTTP
  // 404". Read and parse failures share one context text.
  auto body = response->text();
  if (!body) return std::unexpected(body.error().error.context("parse access json").text());
  auto access = parse_instance_access(*body);
  if (!access) return std::unexpected(access.error().context("parse access json").text());
  return std::move(*access);
}

void fetch_instance_access(const AccessJob& job) {
  // The id travels with the answer, so a receiver can tell which instance a late reply belongs to.
  job.tx.send(AccessReply{job.instance_id, check_instance_access(job.base_url, job.instance_id, job.token)});
}

void instance_access_thread(AccessJob job) { fetch_instance_access(job); }

Receiver<AccessReply> spawn_instance_access(std::string base_url, std::string instance_id,
                                            std::optional<std::string> token) {
  auto [tx, rx] = channel<AccessReply>();
  // The values follow AccessJob's declaration order; base_url and instance_id are both strings, so
  // swapping them would still compile.
  AccessJob job{std::move(tx), std::move(base_url), std::move(instance_id), std::move(token)};
  spawn_named("ozo-access", [job = std::move(job)]() mutable { instance_access_thread(std::move(job)); });
  return std::move(rx);
}

}  // namespace ozo
