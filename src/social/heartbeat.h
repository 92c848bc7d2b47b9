// What the backend hears about the player: a presence report next to each
// social refresh, and the play session kept alive while a game runs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/http.h"

namespace ozo {

// ---------------------------------------------------------------------------
// Presence

struct PresenceReport {
  std::string status;       // "playing" or "in_launcher"
  std::string instance_id;  // empty when unknown or not playing
  bool operator==(const PresenceReport&) const = default;
};

// "playing" with the followed game's instance (empty when none) while a game
// runs, else "in_launcher" with no instance.
PresenceReport presence_report(bool following_game, const std::optional<std::string>& game_instance_id);

// {"instance_id":"…","status":"…"}, compact, in that order.
std::string presence_body(const PresenceReport& report);

// One POST {base}/api/friends/heartbeat through `http_client`; every outcome
// is dropped, nothing is written anywhere.
void friends_heartbeat_thread(std::string base_url, std::string token, PresenceReport report);

// Runs one report on an unnamed detached thread; false when it cannot start.
bool spawn_presence_heartbeat(std::string base_url, std::string token, PresenceReport report);

// ---------------------------------------------------------------------------
// Play session

using StopFlag = std::shared_ptr<std::atomic<bool>>;
inline StopFlag make_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }

// Receives each diagnostic line without its newline.
using LineSink = std::function<void(std::string_view line)>;
// Writes the line to standard error.
void stderr_line(std::string_view line);

// Its own client: connect 8 s, 8 s per request, no user agent.
http::ClientOptions play_session_client_options();

struct PlaySessionJob {
  std::string base_url;
  std::string token;
  StopFlag stop;
  std::shared_ptr<Clock> clock = system_clock();
  LineSink log = stderr_line;
};

// Announces the session (POST /api/launcher/play-session), then every 30 s
// of 1 s sleeps posts /api/launcher/play-heartbeat until the flag is set; a
// heartbeat answered 404 re-announces the session once, silently. The flag is
// read after every sleep and after every heartbeat; nothing is sent on the
// way out.
void play_session_thread(PlaySessionJob job);

// Starts "ozo-play-session"; the system's text when the thread cannot start.
Result<void> spawn_play_session(PlaySessionJob job);

}  // namespace ozo
