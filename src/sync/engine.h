// The download step of a sync: pre-links what the pool holds, then twelve
// workers fetch batches of small files and single large files while
// "ozo-dl-reporter" sends progress every 150 ms. The first failure stops the
// run and becomes its result.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "core/clock.h"
#include "core/error.h"
#include "sync/manifest.h"
#include "sync/sync_messages.h"

namespace ozo {

inline constexpr unsigned kDownloadWorkers = 12;
inline constexpr std::chrono::milliseconds kReporterTick{150};
inline constexpr std::chrono::seconds kSpeedWindow{3};
inline constexpr std::chrono::seconds kSpeedSamplesKept{6};
inline constexpr std::uint64_t kMaxEtaSecs = 86400;
inline constexpr std::size_t kRecentFiles = 12;

struct EngineOptions {
  // The folder holding the pool; absent: data_dir().
  std::optional<std::filesystem::path> data_dir;
  // Pauses between the attempts of a file; absent: the system clock.
  const Clock* clock = nullptr;
};

// Makes every manifest file present under `pack_dir`. `cancel` is the App's
// flag: besides the workers' own checks, it stops the transfers already
// running within a few tens of milliseconds.
Result<void> download_all_blocking(std::string_view backend_url, std::string_view instance_id,
                                   const std::filesystem::path& pack_dir, const Manifest& manifest,
                                   const SyncSender& events, const std::atomic<bool>& cancel,
                                   const EngineOptions& options = {});

// ---- progress arithmetic ----

using SpeedSample = std::pair<MonoTime, std::uint64_t>;

// Drops samples older than 6 s before `instant`, then appends (instant, count).
void record_progress_sample(std::deque<SpeedSample>& samples, MonoTime instant, std::uint64_t count);

// Bytes per second over the samples of the last 3 s before `now`; 0 below a
// span of 0.5 s or without growth.
std::uint64_t speed_from_samples(const std::deque<SpeedSample>& samples, MonoTime now);

// (total - done) / speed, at most 86400; 0 when done or without speed.
std::uint64_t eta_secs(std::uint64_t bytes_total, std::uint64_t bytes_done, std::uint64_t speed);

}  // namespace ozo
