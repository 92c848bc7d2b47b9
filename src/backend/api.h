// Client settings of every backend request, and the shared request helpers.
// Each worker builds its own client from these settings; no client is shared
// between workers.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/http.h"

namespace ozo {

// "ozo-launcher/<version>"
std::string launcher_user_agent();

namespace client_settings {
// Account, currency, friends and presence requests (`http_client`, `api_client`).
http::ClientOptions account();
http::ClientOptions endpoint_race();
// Login, registration and session validation.
http::ClientOptions auth();
http::ClientOptions device_report();
http::ClientOptions instance_list();
http::ClientOptions instance_access();
// Start-up reachability probe.
http::ClientOptions reachability();
}  // namespace client_settings

// Account settings; a build failure reads "http client: {e}".
Result<http::Client> http_client();

// Same settings; a build failure is the library's text alone.
Result<http::Client> api_client();

// POSTs `body` as compact JSON to base + path with the bearer token. Success
// for any 2xx, whose body is not read. Otherwise the error is the client's
// failure text, or "{status}: {body}" (body empty when it cannot be read).
Result<void> api_post_json(std::string_view base, std::string_view path, std::string_view token,
                           const nlohmann::ordered_json& body);

}  // namespace ozo
