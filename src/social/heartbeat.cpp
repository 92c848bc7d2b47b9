/*
 * Tells the backend what the player is doing, in two independent ways. A presence report is a
 * single POST on a detached thread, with its outcome dropped. The play session is a loop on its
 * own thread: it announces the session, then sends heartbeats until the job's flag or
 * stop_requested() ends it, and logs through the job's sink.
 */
#include "social/heartbeat.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "backend/api.h"
#include "core/json.h"
#include "core/thread.h"

namespace ozo {

using namespace std::chrono_literals;

namespace {

// ordered_json keeps insertion order, so these lines fix the order of the keys. presence_body and
// the heartbeat request both build on this.
nlohmann::ordered_json presence_json(const PresenceReport& report) {
  nlohmann::ordered_json body;
  body["instance_id"] = report.instance_id;
  body["status"] = report.status;
  return body;
}

// "403 Forbidden"; a code without a standard phrase keeps a placeholder.
std::string status_line_text(int status) {
  std::string_view phrase = http::reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

// The client's outermost message only.
std::string outer_text(const Error& e) { return e.chain().empty() ? std::string() : e.chain().front(); }

constexpr int kWaitSeconds = 30;

}  // namespace

PresenceReport presence_report(bool following_game, const std::optional<std::string>& game_instance_id) {
  if (following_game) return {"playing", game_instance_id.value_or(std::string())};
  return {"in_launcher", std::string()};
}

// Returns an empty string when the JSON cannot be written.
std::string presence_body(const PresenceReport& report) {
  auto text = json::dump_compact(presence_json(report));
  return text ? *text : std::string();
}

void friends_heartbeat_thread(std::string base_url, std::string token, PresenceReport report) {
  auto client = http_client();
  if (!client) return;
  http::Request request;
  request.method = http::Method::Post;
  request.url = http::join_url(base_url, "/api/friends/heartbeat");
  request.bearer_token = std::move(token);
  request.body = presence_json(report);
  (void)client->send(request);
}

bool spawn_presence_heartbeat(std::string base_url, std::string token, PresenceReport report) {
  // The lambda is mutable so that it can move its captured strings on; it is meant to run once.
  return spawn_named("", [base_url = std::move(base_url), token = std::move(token), report = std::move(report)]() mutable {
    friends_heartbeat_thread(std::move(base_url), std::move(token), std::move(report));
  });
}

void stderr_line(std::string_view line) {
  // A string_view need not end in a null character, so the length is passed to the format.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

http::ClientOptions play_session_client_options() { return {.connect_timeout = 8s, .request_timeout = 8s}; }

void play_session_thread(PlaySessionJob job) {
  // Calling an empty std::function throws, so a job without a sink just logs nothing.
  auto log = [&](std::string_view line) {
    if (job.log) job.log(line);
  };
  // Relaxed order is enough because the flag only says stop and publishes no other data.
  auto stopped = [&] { return (job.stop && job.stop->load(std::memory_order_relaxed)) || stop_requested(); };
  if (!job.clock) job.clock = system_clock();

  auto client = http::Client::create(play_session_client_options());
  if (!client) {
    log("play-session: build http client failed: " + outer_text(client.error()));
    return;
  }
  auto post = [&](std::string_view path) {
    http::Request request;
    request.method = http::Method::Post;
    request.url = http::join_url(job.base_url, path);
    request.bearer_token = job.token;
    return client->send(request);
  };

  // A failed announcement does not end the thread. The loop still runs, and a heartbeat answered
  // with 404 opens the session later.
  if (auto start = post("/api/launcher/play-session"); !start) {
    log("play-session start error: " + outer_text(start.error().error));
  } else if (start->success()) {
    log("play-session started");
  } else {
    log("play-session start: HTTP " + status_line_text(start->status()));
  }

  while (!stopped()) {
    // The 30 s wait is cut into 1 s sleeps so that a stop is noticed after about a second. The
    // first heartbeat comes one full wait after the announcement. A request already under way is
    // not interrupted and can delay the stop until it finishes or times out.
    for (int i = 0; i < kWaitSeconds; ++i) {
      job.clock->sleep_for(1s);
      if (stopped()) return;
    }
    auto beat = post("/api/launcher/play-heartbeat");
    if (!beat) {
      log("play-session heartbeat error: " + outer_text(beat.error().error));
    } else if (beat->status() == 404) {
      // The backend forgot the session (restart, expiry): open it again.
      (void)post("/api/launcher/play-session");
    } else if (!beat->success()) {
      log("play-session heartbeat: HTTP " + status_line_text(beat->status()));
    }
  }
}

// On failure spawn_named leaves its reason in `why`, which becomes the error.
Result<void> spawn_play_session(PlaySessionJob job) {
  std::string why;
  if (!spawn_named("ozo-play-session", [job = std::move(job)]() mutable { play_session_thread(std::move(job)); },
                   &why))
    return fail(why);
  return {};
}

}  // namespace ozo
