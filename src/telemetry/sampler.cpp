/*
 * Describes the machine once and then measures processor and memory use again and again. Usage is
 * the difference between two counter readings, so MetricsSampler remembers the previous ones, and
 * its samples must be taken one after another. telemetry_sampler_loop owns the sampler and adds
 * each sample to the shared TelemetryState under its guard; the append functions take the waiting
 * samples out under the same guard and write them to `metrics.jsonl`. Readings that fail leave
 * default values behind and do not stop the loop.
 */
#include "telemetry/sampler.h"

#include <algorithm>
#include <cerrno>
#include <set>

#include "core/files.h"
#include "ozo/deployment.h"
#include "platform/file.h"
#include "platform/words.h"
#include "core/write_freeze.h"
#include "core/thread.h"
#include "core/utf8_text.h"

namespace ozo {

namespace fs = std::filesystem;

namespace {

// Subtraction that stops at zero: minus(5, 7) is 0, where plain unsigned arithmetic would wrap to
// a huge number if a counter went backwards.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Mount point `mount` is a leading part of `folder`, component by component.
bool is_under(const fs::path& folder, const fs::path& mount) {
  // Comparing whole components keeps `/data` from matching `/database`. Empty components are
  // dropped, so a trailing slash makes no difference.
  auto components = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p)
      if (!c.empty()) out.push_back(path_utf8(c));
    return out;
  };
  auto f = components(folder), m = components(mount);
  // A mount with no components would otherwise match every folder.
  if (m.empty() || m.size() > f.size()) return false;
  return std::equal(m.begin(), m.end(), f.begin());
}

// A value that is not valid UTF-8 counts as unset, so the caller falls through to its next choice
// instead of storing repaired text.
std::optional<std::string> valid_env(SystemInfo& system, const char* name) {
  auto v = system.env(name);
  if (v && is_valid_utf8(*v)) return v;
  return std::nullopt;
}

}  // namespace

SystemSnapshot collect_system_snapshot(SystemInfo& system, std::string hwid, WallTime now) {
  SystemSnapshot s;
  auto cpus = system.processors();
  if (!cpus.empty()) {
    s.cpu_brand = valid_utf8_lossy(cpus.front().brand);
    s.cpu_freq_mhz = cpus.front().freq_mhz;
  }
  s.cpu_cores_logical = cpus.size();
  // Cores are counted by distinct (package, core) pairs; without that
  // topology the logical count stands in.
  std::set<std::string> cores;
  // One processor without a key spoils the count, since the rest would give too few cores. Eight
  // logical processors with four distinct keys give 4; if one key is absent, the result is 8.
  bool topology = !cpus.empty();
  for (const auto& c : cpus) {
    if (!c.core_key) topology = false;
    else cores.insert(*c.core_key);
  }
  s.cpu_cores_physical = topology ? cores.size() : s.cpu_cores_logical;

  auto exe = system.executable_path();
  s.launcher_exe_path = exe ? valid_utf8_lossy(path_utf8(*exe)) : std::string();
  fs::path folder = exe && exe->has_parent_path() ? exe->parent_path() : fs::path(".");
  // Every mount above the launcher's folder is considered and the largest free space wins: 20 GiB
  // on `/` and 50 GiB on `/home` give 50 for a launcher under `/home`.
  std::uint64_t best = 0;
  for (const auto& m : system.mounts()) {
    if (!is_under(folder, m.mount_point)) continue;
    if (auto space = system.volume_space(m.mount_point)) best = std::max(best, space->free_bytes);
  }
  // Whole units of 2^30 bytes, rounded down, so anything smaller shows as 0.
  s.disk_free_gb = best >> 30;

  if (auto lang = valid_env(system, "LANG")) s.locale = *lang;
  else if (auto all = valid_env(system, "LC_ALL")) s.locale = *all;
  else s.locale = "unknown";

  auto release = system.os_release();
  std::string kernel = valid_utf8_lossy(system.kernel_release());
  s.os_name = release && !release->name.empty() ? valid_utf8_lossy(release->name) : std::string(kOsName);
  // Without a version id the text starts with `0`; the kernel release follows in brackets either
  // way, as in `12 (6.1.0)`.
  std::string version = release && !release->version_id.empty() ? valid_utf8_lossy(release->version_id) : std::string("0");
  s.os_version = version + " (" + kernel + ")";
  s.kernel_version = kernel;
  s.host_name = valid_utf8_lossy(system.host_name());

  if (auto mem = system.memory()) {
    s.ram_total_mb = mem->total_bytes >> 20;
    s.ram_available_mb = mem->available_bytes >> 20;
  }
  s.launcher_version = std::string(deployment::kLauncherVersion);
  s.hwid = std::move(hwid);
  s.collected_at = unix_seconds(now);
  return s;
}

// Takes the first readings here, so that the first sample already has something to compare with.
// `system` must not be null, and `system_` must be declared before `self_pid_` in the class,
// because it is read to initialise it.
MetricsSampler::MetricsSampler(std::shared_ptr<SystemInfo> system)
    : system_(std::move(system)), self_pid_(system_->self_pid()) {
  // At least 1, because it multiplies each process percentage and a zero would blank them all.
  logical_cpus_ = std::max<std::uint64_t>(1, system_->processors().size());
  last_cpu_ = system_->cpu_times();
  if (auto p = system_->process(self_pid_); p && p->running()) last_procs_[self_pid_] = {p->start_ticks, p->cpu_ticks};
}

// Returns nothing when the process is gone or not running. The share is scaled by the processor
// count: 50 ticks out of a machine total of 400 on 8 processors is 50 / 400 * 100 * 8 = 100, so
// values above 100 are possible.
std::optional<std::pair<float, std::uint64_t>> MetricsSampler::process_usage(std::uint32_t pid,
                                                                             std::uint64_t machine_delta,
                                                                             std::map<std::uint32_t, Seen>& next) {
  auto p = system_->process(pid);
  if (!p || !p->running()) return std::nullopt;
  // Stays 0 for a process seen for the first time, as there is no earlier reading to subtract.
  double pct = 0;
  auto prev = last_procs_.find(pid);
  // A different start time means the id now belongs to another process.
  if (prev != last_procs_.end() && prev->second.start_ticks == p->start_ticks && machine_delta > 0) {
    pct = static_cast<double>(minus(p->cpu_ticks, prev->second.cpu_ticks)) / static_cast<double>(machine_delta) *
          100.0 * static_cast<double>(logical_cpus_);
  }
  // Recorded even when no percentage could be worked out, so that the next sample can.
  next[pid] = {p->start_ticks, p->cpu_ticks};
  return std::pair{static_cast<float>(pct), p->rss_bytes >> 20};
}

MetricsSample MetricsSampler::sample(std::optional<std::uint32_t> game_pid, std::int64_t at) {
  MetricsSample s;
  s.at = at;
  // Stays 0 when either reading is absent, and the percentages then stay 0 too.
  std::uint64_t machine_delta = 0;
  auto cpu = system_->cpu_times();
  if (cpu && last_cpu_) {
    machine_delta = minus(cpu->total, last_cpu_->total);
    // Capped so that the busy part below cannot wrap. A total up by 400 with idle up by 300 gives
    // 25 percent.
    std::uint64_t idle = std::min(minus(cpu->idle, last_cpu_->idle), machine_delta);
    if (machine_delta > 0)
      s.cpu_total_pct = static_cast<float>(100.0 * static_cast<double>(machine_delta - idle) /
                                           static_cast<double>(machine_delta));
  }
  // A failed reading keeps the old baseline, so the next machine difference covers the whole gap.
  if (cpu) last_cpu_ = cpu;

  if (auto mem = system_->memory()) {
    s.ram_free_mb = mem->available_bytes >> 20;
    s.ram_used_mb = minus(mem->total_bytes, mem->available_bytes) >> 20;
  }

  // Holds only the processes found in this sample; replacing the old map with it forgets those
  // that have ended.
  std::map<std::uint32_t, Seen> next;
  if (auto own = process_usage(self_pid_, machine_delta, next)) {
    s.launcher_cpu_pct = own->first;
    s.launcher_ram_mb = own->second;
  }
  // With no game, or one that has ended, both fields stay unset and not zero.
  if (game_pid) {
    if (auto game = process_usage(*game_pid, machine_delta, next)) {
      s.mc_cpu_pct = game->first;
      s.mc_ram_mb = game->second;
    }
  }
  last_procs_ = std::move(next);
  return s;
}

// Ends on a stop request or once the state no longer exists. It takes a weak pointer so that the
// loop alone does not keep the state alive.
void telemetry_sampler_loop(std::weak_ptr<TelemetryState> weak) {
  std::shared_ptr<Clock> clock;
  std::chrono::nanoseconds period{};
  std::optional<MetricsSampler> sampler;
  {
    // This strong reference ends with the block. The clock is copied out because the sleep below
    // happens while no state is held.
    auto state = weak.lock();
    if (!state) return;
    clock = state->env.clock;
    period = state->env.sample_period;
    sampler.emplace(state->env.system);
  }
  while (!stop_requested()) {
    auto state = weak.lock();
    if (!state) return;
    std::optional<std::uint32_t> game_pid;
    {
      // Held only to copy the process id; the slower measuring below runs without the guard.
      TelemetryState::Guard guard(*state);
      if (!state->broken) game_pid = state->game_pid;
    }
    MetricsSample sample = sampler->sample(game_pid, 0);
    // Stamped after measuring, so the time is that of the finished sample.
    sample.at = unix_seconds(clock->wall_now());
    {
      TelemetryState::Guard guard(*state);
      // Checked again because the guard was released during the measurement and the state may have
      // changed.
      if (!state->broken) state->samples.push_back(sample);
    }
    // Must come before the sleep, or the state would be kept alive for a whole period. The guard
    // above has already been released by then.
    state.reset();
    clock->sleep_for(period);
  }
}

namespace detail {

void append_metrics_with(TelemetryState& state, std::optional<std::chrono::milliseconds> patience) {
  std::vector<MetricsSample> pending;
  fs::path dir;
  // Declared outside the locked block so that the permit lasts until the file has been written.
  std::optional<WritePermit> permit;
  {
    std::optional<TelemetryState::Guard> guard;
    // With a patience the wait for the lock is limited. If it runs out, the samples stay in the
    // state for a later flush.
    if (patience) guard.emplace(state, *patience);
    else guard.emplace(state);
    if (!guard->locked() || state.broken) return;
    dir = state.session_dir;
    // While the data folder is being moved the samples wait for the next flush.
    permit = permit_write(dir / "metrics.jsonl");
    if (!permit) return;
    // Done only after the permit is granted, so a refusal leaves the samples where they are.
    // Swapping also keeps the locked time short.
    pending.swap(state.samples);
  }
  if (pending.empty()) return;
  // Written without the lock: each sample has left `samples` exactly once, so
  // a concurrent flush can only interleave lines, never lose them.
  auto file = File::open(dir / "metrics.jsonl", FileOptions::append_to());
  if (!file) return;
  for (const auto& sample : pending) (void)file->write_all(metrics_line(sample) + "\n");
}

}  // namespace detail

// Gives no patience, so the guard is taken without a time limit of its own.
void append_metrics(TelemetryState& state) { detail::append_metrics_with(state, std::nullopt); }

}  // namespace ozo
