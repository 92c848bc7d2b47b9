// The machine snapshot taken at start-up and the resource sample taken every
// few seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "platform/system_info.h"
#include "telemetry/records.h"
#include "telemetry/telemetry.h"

namespace ozo {

SystemSnapshot collect_system_snapshot(SystemInfo& system, std::string hwid, WallTime now);

// Usage figures are differences between two refreshes, so one sampler lives
// as long as the sampling thread.
class MetricsSampler {
 public:
  explicit MetricsSampler(std::shared_ptr<SystemInfo> system);

  // Refreshes the machine and the two processes and builds one sample.
  MetricsSample sample(std::optional<std::uint32_t> game_pid, std::int64_t at);

 private:
  struct Seen {
    std::uint64_t start_ticks = 0;
    std::uint64_t cpu_ticks = 0;
  };
  // Percent of one logical processor since the last look at this process;
  // nothing when the process is not running.
  std::optional<std::pair<float, std::uint64_t>> process_usage(std::uint32_t pid, std::uint64_t machine_delta,
                                                               std::map<std::uint32_t, Seen>& next);

  std::shared_ptr<SystemInfo> system_;
  std::uint32_t self_pid_;
  std::uint64_t logical_cpus_;
  std::optional<CpuTimes> last_cpu_;
  std::map<std::uint32_t, Seen> last_procs_;
};

// Body of "ozo-telemetry-sampler": a sample now and then one per period,
// until the state is gone.
void telemetry_sampler_loop(std::weak_ptr<TelemetryState> state);

// Moves the pending samples into metrics.jsonl (nothing is touched when there
// are none).
void append_metrics(TelemetryState& state);

namespace detail {
void append_metrics_with(TelemetryState& state, std::optional<std::chrono::milliseconds> patience);
}

}  // namespace ozo
