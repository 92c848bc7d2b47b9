// Picks the backend base address at start-up: both candidates are probed at
// once and the first 2xx answer to HEAD /api/health wins.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/channel.h"
#include "startup/config.h"

namespace ozo {

struct RaceMessage {
  std::string url;          // the candidate exactly as given to the probe
  std::uint64_t latency_ms; // probe start to 2xx head
};

inline constexpr std::chrono::milliseconds kEndpointRaceDeadline{5000};

// Races the deployment's backend and mirror addresses; sets
// `config.backend_url` and `config.auth_url` and prints one line to stderr.
void endpoint_race(Config& config);

// The same over `candidates` (the first is the fallback) with `deadline`.
void endpoint_race(Config& config, const std::vector<std::string>& candidates,
                   std::chrono::milliseconds deadline = kEndpointRaceDeadline);

// Probe thread body: sends at most one message, only for a 2xx answer.
void endpoint_race_probe(Sender<RaceMessage> tx, std::string url);

}  // namespace ozo
