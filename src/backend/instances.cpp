/*
 * Fetches the backend's instance list as InstanceInfo records and builds the per-instance API
 * paths that the access check and the banner code also use. spawn_fetch_instances starts a worker
 * that makes one blocking fetch_instances call and sends its result, list or error text, as the
 * channel's message.
 */
#include "backend/instances.h"

#include <utility>

#include "backend/api.h"
#include "core/thread.h"
#include "core/web_url.h"
#include "startup/data_dir.h"

namespace ozo {

json::Status read_json(const json::Value& v, InstanceLoader& out) {
  return json::ObjectReader(v).field("type", out.type).field("version", out.version).finish();
}

// Only the id is read with required(), since paths and selection depend on it.
json::Status read_json(const json::Value& v, InstanceInfo& out) {
  return json::ObjectReader(v)
      .required("id", out.id)
      .field("name", out.name)
      .field("description", out.description)
      .field("mc_version", out.mc_version)
      .field("loader", out.loader)
      .field("server_addr", out.server_addr)
      .field("icon", out.icon)
      .field("banner", out.banner)
      .field("default_min_ram_gb", out.default_min_ram_gb)
      .field("default_max_ram_gb", out.default_max_ram_gb)
      .field("order", out.order)
      .field("official", out.official)
      .field("play_state", out.play_state)
      .field("play_message", out.play_message)
      .field("premiere_at", out.premiere_at)
      .finish();
}

Result<std::string> instance_api_path(std::string_view id, std::string_view suffix) {
  // Checked before encoding, so an id that is not plain is refused outright and not merely
  // escaped.
  if (!is_plain_instance_id(id)) return fail(invalid_instance_id_text(id));
  std::string path = "/api/launcher/instances/" + percent_encode(id);
  // The suffix is appended unchanged, so callers pass it already encoded and with its leading "/":
  // id "abc" with "/access" ends in "/instances/abc/access".
  path += suffix;
  return path;
}

http::ClientOptions instance_list_client_options() {
  http::ClientOptions options = client_settings::instance_list();
  options.max_body_bytes = kInstanceListMaxBytes;
  return options;
}

Result<std::vector<InstanceInfo>> parse_instance_list(std::string_view body) {
  return json::read<std::vector<InstanceInfo>>(body);
}

Result<std::vector<InstanceInfo>> fetch_instances_json(http::Response& response) {
  auto body = response.text();
  if (!body) return fail(body.error().error);
  return parse_instance_list(*body);
}

InstanceListResult fetch_instances(std::string_view base_url, const http::ClientOptions& options) {
  auto client = http::Client::create(options);
  if (!client) return std::unexpected("HTTP client init: " + client.error().text());
  http::Request request;
  request.url = http::join_url(base_url, "/api/launcher/instances");
  auto response = client->send(request);
  if (!response) return std::unexpected(response.error().error.context("GET " + request.url).text());
  // Tested before the body is read, so an error page is never parsed as a list.
  if (!response->success()) return std::unexpected("HTTP " + std::to_string(response->status()));
  auto list = fetch_instances_json(*response);
  // Covers a body that could not be read as well as one that did not parse, since
  // fetch_instances_json returns both the same way.
  if (!list) return std::unexpected(list.error().context("parse instances list").text());
  // The Result and the return type differ, so the vector is moved out explicitly to avoid copying
  // the entries.
  return std::move(*list);
}

void fetch_instances_thread(Sender<InstanceListResult> tx, std::string base_url) {
  tx.send(fetch_instances(base_url));
}

Receiver<InstanceListResult> spawn_fetch_instances(std::string base_url) {
  auto [tx, rx] = channel<InstanceListResult>();
  spawn_named("ozo-instances", [tx = std::move(tx), base_url = std::move(base_url)]() mutable {
    fetch_instances_thread(std::move(tx), std::move(base_url));
  });
  return std::move(rx);
}

}  // namespace ozo
