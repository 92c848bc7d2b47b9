/*
 * Sets the backend and auth addresses from whichever candidate answers its health check first.
 * Each probe runs on its own thread and shares one channel, from which endpoint_race takes a
 * single message. With no answer by the deadline the first candidate is used, or the deployment's
 * backend address when the list is empty.
 */
#include "backend/endpoint_race.h"

#include <cstdio>
#include <thread>

#include "backend/api.h"
#include "core/http.h"
#include "core/thread.h"
#include "ozo/deployment.h"

namespace ozo {

void endpoint_race_probe(Sender<RaceMessage> tx, std::string url) {
  // Taken before the client is built, so the latency includes that setup.
  auto start = std::chrono::steady_clock::now();
  auto client = http::Client::create(client_settings::endpoint_race());
  if (!client) return;
  http::Request req;
  req.method = http::Method::Head;
  req.url = http::join_url(url, "/api/health");
  auto res = client->send(req);
  if (!res || !res->success()) return;
  auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  tx.send(RaceMessage{std::move(url), static_cast<std::uint64_t>(latency.count())});
}

void endpoint_race(Config& config, const std::vector<std::string>& candidates, std::chrono::milliseconds deadline) {
  auto [tx, rx] = channel<RaceMessage>();
  for (const auto& candidate : candidates) {
    // A probe that cannot start, or fails for any reason, does not answer.
    (void)spawn_named("ozo-endpoint-race", [tx = tx, url = candidate]() mutable {
      try {
        endpoint_race_probe(std::move(tx), std::move(url));
      } catch (...) {
      }
    });
  }
  // Leaves only the probes' copies, so no sender remains once they have all finished.
  tx.reset();

  auto got = rx.recv_until(std::chrono::steady_clock::now() + deadline);
  std::string winner = candidates.empty() ? std::string(deployment::kBackendUrl) : candidates.front();
  std::uint64_t latency = 0;
  if (got.has_value()) {
    winner = std::move(got.value->url);
    latency = got.value->latency_ms;
  }
  rx.reset();

  std::string line = "[endpoint-race] picked " + winner + " (latency " + std::to_string(latency) + "ms)\n";
  std::fputs(line.c_str(), stderr);

  std::string trimmed = winner;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  // A winner ending in "/" keeps it here, while auth_url is built from the trimmed form and gets a
  // single "/" before "yggdrasil".
  config.backend_url = winner;
  config.auth_url = trimmed + "/yggdrasil";
}

void endpoint_race(Config& config) {
  endpoint_race(config, {std::string(deployment::kBackendUrl), std::string(deployment::kMirrorUrl)});
}

}  // namespace ozo
