// One telemetry session per run: a folder telemetry/<session id>/ in the data
// folder with system.json, events.jsonl, metrics.jsonl and minecraft.log,
// whose new tails an uploader sends to the backend while a player is signed
// in. Nothing here reports failure to its caller: telemetry must never get in
// the way of the launcher.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "platform/system_info.h"
#include "telemetry/records.h"

namespace ozo {

// What a session reads the world through; tests swap in fakes and short
// periods.
struct TelemetryEnv {
  std::shared_ptr<Clock> clock = system_clock();
  std::shared_ptr<SystemInfo> system = current_system_info();
  std::chrono::nanoseconds sample_period = std::chrono::seconds(5);
  std::chrono::nanoseconds first_upload_delay = std::chrono::seconds(90);
  std::chrono::nanoseconds upload_period = std::chrono::seconds(300);
  // Most bytes one upload reads from one log; the rest goes next time.
  std::uint64_t max_tail_bytes = 4u << 20;
  // How long a failing thread waits for the state lock before giving up on
  // recording its failure.
  std::chrono::milliseconds panic_lock_patience{2000};
};

struct GameLogLine {
  std::string line;
  std::uint64_t at = 0;
};

inline constexpr std::size_t kGameLogRing = 5000;

class TelemetryState {
 public:
  explicit TelemetryState(TelemetryEnv env) : env(std::move(env)) {}
  TelemetryState(const TelemetryState&) = delete;
  TelemetryState& operator=(const TelemetryState&) = delete;

  const TelemetryEnv env;

  // Everything below is guarded by the state lock (take a Guard).
  std::string session_id;
  std::string backend_url;  // as configured at start-up, not the raced one
  SystemSnapshot snapshot;
  std::filesystem::path session_dir;
  std::vector<MetricsSample> samples;  // taken, not yet in metrics.jsonl
  std::optional<std::string> upload_token;
  std::optional<std::string> user_name;
  std::optional<std::uint32_t> game_pid;
  std::deque<GameLogLine> game_log_lines;  // newest last, at most kGameLogRing
  std::vector<std::string> secrets;        // every token seen; never written to a file
  // Set for good when an exception unwinds through a Guard: the fields may be
  // half updated, so everything stops touching them.
  bool broken = false;

  // Holds the state lock. An exception that leaves the scope while the lock
  // is held marks the state broken.
  class Guard {
   public:
    explicit Guard(TelemetryState& s);
    // For a thread that is failing: gives up after `patience`, or at once
    // when this thread already holds the lock (it would wait for itself).
    Guard(TelemetryState& s, std::chrono::milliseconds patience);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    bool locked() const { return locked_; }

   private:
    TelemetryState& s_;
    int exceptions_;
    bool locked_ = false;
  };

 private:
  std::timed_mutex mu_;
  std::atomic<std::thread::id> owner_{};
};

// Steps of the start-up that need no process-wide slot: names the session,
// creates its folder and writes system.json. Starts nothing.
std::shared_ptr<TelemetryState> create_telemetry_state(std::string backend_url, std::filesystem::path data_dir,
                                                       std::string hwid, TelemetryEnv env = {});

// Once per process: creates the session, installs the panic hooks (named
// threads and std::terminate, both chained to what was there), starts the
// sampler and uploader threads and records "telemetry initialized". Later
// calls return the first state and change nothing.
std::shared_ptr<TelemetryState> init_telemetry(std::string backend_url, std::filesystem::path data_dir,
                                               std::string hwid);
std::shared_ptr<TelemetryState> init_telemetry(std::string backend_url, std::filesystem::path data_dir,
                                               std::string hwid, TelemetryEnv env);

// The process's state, or null before init_telemetry.
std::shared_ptr<TelemetryState> telemetry_state();

void append_event(TelemetryState& state, std::string_view category, std::string_view level, std::string_view msg);

// Through the process's state; nothing happens before init_telemetry.
void set_upload_token(std::string token);
void set_user_name(std::string name);
void set_game_pid(std::uint32_t pid);
void set_upload_token(TelemetryState& state, std::string token);
void set_user_name(TelemetryState& state, std::string name);
void set_game_pid(TelemetryState& state, std::uint32_t pid);

// One line of the game's output (without its line end): appended to
// minecraft.log as "[<unix seconds>] <line>" and kept in game_log_lines.
void append_game_log_line(TelemetryState& state, std::string_view line);

// Where a thread failed and why. C++ exceptions carry no source position, so
// the location names the thread.
struct PanicInfo {
  std::string location;
  std::optional<std::string> message;
};

// "panicked at <location>", then ":\n<message>" when there is one.
std::string panic_report(const PanicInfo& info);

// Records the failure as a "panic"/"error" event and flushes the pending
// samples; never waits for ever on the state lock.
void record_panic(const std::weak_ptr<TelemetryState>& state, const PanicInfo& info);

// Hooks record_panic into spawn_named's panic hook and std::terminate, each
// chained to the handler installed before.
void install_panic_hooks(std::weak_ptr<TelemetryState> state);

namespace detail {
// Shared by append_event and the panic path.
void append_event_at(TelemetryState& state, std::int64_t at, std::string_view category, std::string_view level,
                     std::string_view msg, std::optional<std::chrono::milliseconds> patience);
// Appends bytes to a session file, creating it; false when that failed.
bool append_to_file(const std::filesystem::path& path, std::string_view bytes);
}  // namespace detail

}  // namespace ozo
