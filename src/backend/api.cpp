/*
 * Keeps the timeouts and user agents for the backend's request kinds in one place and builds
 * clients from them. api_post_json creates a fresh client with the account settings for each call,
 * sends one authorised JSON POST and reduces the reply to success or an error text.
 */
#include "backend/api.h"

#include "ozo/deployment.h"

namespace ozo {

using namespace std::chrono_literals;

std::string launcher_user_agent() { return "ozo-launcher/" + std::string(deployment::kLauncherVersion); }

namespace client_settings {

http::ClientOptions account() { return {.connect_timeout = 5s, .request_timeout = 15s, .user_agent = launcher_user_agent()}; }

// The tightest limits of the set, with a fixed user agent that carries no version.
http::ClientOptions endpoint_race() {
  return {.connect_timeout = 3s, .request_timeout = 4s, .user_agent = "ozo-launcher/endpoint-race"};
}

// Sets no connect timeout of its own, so the default of ClientOptions applies.
http::ClientOptions auth() { return {.request_timeout = 15s, .user_agent = launcher_user_agent()}; }

http::ClientOptions device_report() { return {.request_timeout = 10s}; }

http::ClientOptions instance_list() {
  return {.connect_timeout = 10s, .request_timeout = 20s, .user_agent = launcher_user_agent()};
}

http::ClientOptions instance_access() {
  return {.connect_timeout = 8s, .request_timeout = 12s, .user_agent = launcher_user_agent()};
}

http::ClientOptions reachability() { return {.connect_timeout = 5s, .request_timeout = 10s}; }

}  // namespace client_settings

Result<http::Client> http_client() {
  auto c = http::Client::create(client_settings::account());
  if (!c) return fail(c.error().context("http client"));
  return c;
}

Result<http::Client> api_client() { return http::Client::create(client_settings::account()); }

Result<void> api_post_json(std::string_view base, std::string_view path, std::string_view token,
                           const nlohmann::ordered_json& body) {
  auto client = api_client();
  if (!client) return fail(client.error());
  http::Request req;
  req.method = http::Method::Post;
  req.url = http::join_url(base, path);
  req.bearer_token = std::string(token);
  req.body = body;
  auto res = client->send(req);
  if (!res) return fail(res.error().error);
  if (res->success()) return {};
  auto text = res->text();
  // A 403 with body "no" becomes "403: no". If the body cannot be read, the status still gets
  // through as "403: ".
  return fail(std::to_string(res->status()) + ": " + (text ? *text : std::string()));
}

}  // namespace ozo
