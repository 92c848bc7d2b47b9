/*
 * Builds one telemetry session per process and writes its events and game output to the session
 * folder. init_telemetry fills the slot under g_slot_mu, then gives the background threads and
 * failure hooks weak pointers, while the slot holds the lasting strong one. Writers take a Guard,
 * stop if the state is broken, strip known tokens and append to a file in the session folder. The
 * failure path runs through the same append code, but with a bounded wait, because the failing
 * thread may itself hold the lock.
 */
#include "telemetry/telemetry.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <optional>
#include <system_error>

#include "core/files.h"
#include "core/thread.h"
#include "platform/file.h"
#include "telemetry/sampler.h"
#include "telemetry/upload.h"
#include "core/write_freeze.h"

namespace ozo {

namespace fs = std::filesystem;

// The exception count at entry lets the destructor tell a new exception from one already in
// flight. A Guard taken in a destructor during unwinding starts at 1 and ends at 1, so the state
// stays usable.
TelemetryState::Guard::Guard(TelemetryState& s) : s_(s), exceptions_(std::uncaught_exceptions()) {
  s_.mu_.lock();
  s_.owner_.store(std::this_thread::get_id());
  locked_ = true;
}

TelemetryState::Guard::Guard(TelemetryState& s, std::chrono::milliseconds patience)
    : s_(s), exceptions_(std::uncaught_exceptions()) {
  // Reading owner_ without the lock is enough here: a thread stores only its own id and clears it
  // before unlocking, so a match means this thread holds mu_. Trying to lock a timed_mutex the
  // thread already owns would be undefined behaviour.
  if (s_.owner_.load() == std::this_thread::get_id()) return;
  if (!s_.mu_.try_lock_for(patience)) return;
  s_.owner_.store(std::this_thread::get_id());
  locked_ = true;
}

TelemetryState::Guard::~Guard() {
  if (!locked_) return;
  if (std::uncaught_exceptions() > exceptions_) s_.broken = true;
  // Cleared before the unlock; afterwards the next holder may already have stored its id, and this
  // would erase it.
  s_.owner_.store(std::thread::id());
  s_.mu_.unlock();
}

namespace {

constexpr std::string_view kRedacted = "***REDACTED***";
// Shorter "tokens" would blank out ordinary words.
constexpr std::size_t kMinSecretLength = 8;

// Reads s.secrets, so the caller must hold the lock. The search resumes behind the inserted
// marker: in "token=abcdefgh!" the match at 6 becomes 14 characters and the next search starts at
// 20, on the "!". An empty secret would match everywhere; set_upload_token's minimum length keeps
// those out.
std::string without_secrets(const TelemetryState& s, std::string_view text) {
  std::string out(text);
  for (const auto& secret : s.secrets) {
    for (std::size_t pos = out.find(secret); pos != std::string::npos; pos = out.find(secret, pos + kRedacted.size()))
      out.replace(pos, secret.size(), kRedacted);
  }
  return out;
}

std::mutex g_slot_mu;  // also serialises init_telemetry as a whole
std::shared_ptr<TelemetryState> g_slot;

}  // namespace

namespace detail {

// The permit is asked for before the file is opened and lives until after the file is closed, so
// it covers the whole write. The file is opened anew for each call.
bool append_to_file(const fs::path& path, std::string_view bytes) {
  const auto permit = permit_write(path);
  if (!permit) return false;
  auto file = File::open(path, FileOptions::append_to());
  if (!file) return false;
  return file->write_all(bytes) == 0;
}

// Only msg is redacted; category and level go into the line as given. A lock not obtained in time,
// or a broken state, drops the event silently.
void append_event_at(TelemetryState& state, std::int64_t at, std::string_view category, std::string_view level,
                     std::string_view msg, std::optional<std::chrono::milliseconds> patience) {
  // A Guard can be neither copied nor moved, so the optional builds the chosen kind in place and
  // keeps it until the function returns.
  std::optional<TelemetryState::Guard> guard;
  if (patience) guard.emplace(state, *patience);
  else guard.emplace(state);
  if (!guard->locked() || state.broken) return;
  std::string line = event_line(at, category, level, without_secrets(state, msg));
  line.push_back('\n');
  append_to_file(state.session_dir / "events.jsonl", line);
}

}  // namespace detail

void append_event(TelemetryState& state, std::string_view category, std::string_view level, std::string_view msg) {
  // No patience means waiting as long as it takes, so the calling thread must not already hold a
  // Guard: the mutex is not recursive. The time is read before that wait.
  detail::append_event_at(state, unix_seconds(state.env.clock->wall_now()), category, level, msg, std::nullopt);
}

namespace {

void remove_interrupted_session_writes(const fs::path& telemetry_dir) {
  // Session names sort by their start time. Only the latest session can hold
  // a save cut short: its own start cleared the one before it.
  std::optional<fs::path> latest;
  std::error_code ec;
  // If the folder cannot be opened, as on a first run, ec is set and the loop is skipped.
  for (fs::directory_iterator it(telemetry_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    const std::string name = path_utf8(it->path().filename());
    // is_directory follows links, so the separate symlink test keeps the clean-up from reaching
    // into a folder elsewhere.
    if (!name.starts_with("s") || !it->is_directory(kind) || it->is_symlink(kind)) continue;
    if (!latest || it->path().filename() > latest->filename()) latest = it->path();
  }
  if (!latest) return;
  remove_atomic_write_leftovers(*latest / "system.json");
  remove_atomic_write_leftovers(*latest / ".offsets.json");
}

}  // namespace

std::shared_ptr<TelemetryState> create_telemetry_state(std::string backend_url, fs::path data_dir, std::string hwid,
                                                       TelemetryEnv env) {
  auto state = std::make_shared<TelemetryState>(std::move(env));
  const auto& e = state->env;
  // Must run before the new folder is created, or the new session could be picked as the latest
  // and the previous one's leftovers would stay.
  remove_interrupted_session_writes(data_dir / "telemetry");
  std::string id = session_id_at(e.clock->wall_now());
  fs::path dir = data_dir / "telemetry" / id;
  std::error_code ec;
  fs::create_directories(dir, ec);
  SystemSnapshot snapshot = collect_system_snapshot(*e.system, std::move(hwid), e.clock->wall_now());
  (void)write_file_atomic(dir / "system.json", snapshot_json_indented(snapshot));

  // No other thread has the state yet, but the fields are still filled under their lock. The guard
  // is declared after state, so it unlocks before that pointer goes away.
  TelemetryState::Guard guard(*state);
  state->session_id = std::move(id);
  state->backend_url = std::move(backend_url);
  state->snapshot = std::move(snapshot);
  state->session_dir = std::move(dir);
  return state;
}

std::shared_ptr<TelemetryState> init_telemetry(std::string backend_url, fs::path data_dir, std::string hwid) {
  return init_telemetry(std::move(backend_url), std::move(data_dir), std::move(hwid), TelemetryEnv{});
}

std::shared_ptr<TelemetryState> init_telemetry(std::string backend_url, fs::path data_dir, std::string hwid,
                                               TelemetryEnv env) {
  // Held to the end, so a second caller waits and then gets the finished state. Nothing called
  // from here may use telemetry_state(), which locks the same mutex.
  std::lock_guard slot(g_slot_mu);
  if (g_slot) return g_slot;
  auto state = create_telemetry_state(std::move(backend_url), std::move(data_dir), std::move(hwid), std::move(env));
  std::weak_ptr<TelemetryState> weak = state;
  // The hooks go in before the threads start, so an early failure in one of them can already be
  // recorded.
  install_panic_hooks(weak);
  // A thread that cannot start is simply missing; the launcher runs on.
  (void)spawn_named("ozo-telemetry-sampler", [weak] { telemetry_sampler_loop(weak); });
  (void)spawn_named("ozo-telemetry-uploader", [weak] { telemetry_upload_loop(weak); });
  g_slot = state;
  append_event(*state, "launcher", "info", "telemetry initialized");
  return state;
}

std::shared_ptr<TelemetryState> telemetry_state() {
  std::lock_guard slot(g_slot_mu);
  return g_slot;
}

// Earlier tokens stay in secrets after a change, because later text may still contain them. A
// 7-character token is used for uploads but not redacted; one of 8 is both. The duplicate check
// keeps the list from growing when the same token is set again.
void set_upload_token(TelemetryState& state, std::string token) {
  TelemetryState::Guard guard(state);
  if (state.broken) return;
  if (token.size() >= kMinSecretLength &&
      std::find(state.secrets.begin(), state.secrets.end(), token) == state.secrets.end())
    state.secrets.push_back(token);
  state.upload_token = std::move(token);
}

void set_user_name(TelemetryState& state, std::string name) {
  TelemetryState::Guard guard(state);
  if (state.broken) return;
  state.user_name = std::move(name);
}

void set_game_pid(TelemetryState& state, std::uint32_t pid) {
  {
    // This scope must end before append_event takes its own Guard; nested, the thread would wait
    // for itself.
    TelemetryState::Guard guard(state);
    if (!state.broken) state.game_pid = pid;
  }
  append_event(state, "minecraft", "info", "mc process started: pid=Some(" + std::to_string(pid) + ")");
}

void set_upload_token(std::string token) {
  if (auto s = telemetry_state()) set_upload_token(*s, std::move(token));
}

void set_user_name(std::string name) {
  if (auto s = telemetry_state()) set_user_name(*s, std::move(name));
}

void set_game_pid(std::uint32_t pid) {
  if (auto s = telemetry_state()) set_game_pid(*s, pid);
}

void append_game_log_line(TelemetryState& state, std::string_view line) {
  auto at = static_cast<std::uint64_t>(unix_seconds(state.env.clock->wall_now()));
  TelemetryState::Guard guard(state);
  if (state.broken) return;
  // Redacted once, before the line reaches either the file or the ring, so both hold the same
  // text. The ring gets the line even when the append fails.
  std::string clean = without_secrets(state, line);
  detail::append_to_file(state.session_dir / "minecraft.log", "[" + std::to_string(at) + "] " + clean + "\n");
  // Dropping the oldest before adding keeps the size within the limit: with 5000 lines held, the
  // next one pushes out the first.
  if (state.game_log_lines.size() >= kGameLogRing) state.game_log_lines.pop_front();
  state.game_log_lines.push_back(GameLogLine{std::move(clean), at});
}

std::string panic_report(const PanicInfo& info) {
  std::string out = "panicked at " + info.location;
  if (info.message) out += ":\n" + *info.message;
  return out;
}

void record_panic(const std::weak_ptr<TelemetryState>& weak, const PanicInfo& info) {
  auto state = weak.lock();
  if (!state) return;
  // Each of the two steps gets the full patience; they do not share it.
  auto patience = state->env.panic_lock_patience;
  detail::append_event_at(*state, unix_seconds(state->env.clock->wall_now()), "panic", "error", panic_report(info),
                          patience);
  detail::append_metrics_with(*state, patience);
}

namespace {

std::string thread_location() {
  const std::string& name = current_thread_name();
  return "thread '" + (name.empty() ? std::string("<unnamed>") : name) + "'";
}

std::mutex g_hook_mu;
std::weak_ptr<TelemetryState> g_terminate_state;
std::terminate_handler g_previous_terminate = nullptr;
bool g_terminate_installed = false;

// Only the first entry records anything. A second terminating thread, or a failure during
// recording, goes straight to the previous handler.
[[noreturn]] void on_terminate() {
  static std::atomic<bool> entered{false};
  std::terminate_handler previous = nullptr;
  if (!entered.exchange(true)) {
    std::weak_ptr<TelemetryState> weak;
    {
      // Tries the lock without waiting, so a terminating process does not hang on it. If that
      // fails, weak stays empty and nothing is recorded.
      std::unique_lock lock(g_hook_mu, std::try_to_lock);
      if (lock.owns_lock()) {
        weak = g_terminate_state;
        previous = g_previous_terminate;
      }
    }
    PanicInfo info{thread_location(), std::nullopt};
    // Rethrowing is the way to reach the exception's text; both handlers keep it from leaving this
    // block.
    if (auto ep = std::current_exception()) {
      try {
        std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        info.message = e.what();
      } catch (...) {
        info.message = "unknown exception";
      }
    } else {
      info.message = "terminate called without an active exception";
    }
    // An exception escaping from the recording would keep the previous handler from being called.
    try {
      record_panic(weak, info);
    } catch (...) {
    }
  } else {
    previous = g_previous_terminate;
  }
  if (previous) previous();
  std::abort();
}

}  // namespace

void install_panic_hooks(std::weak_ptr<TelemetryState> state) {
  // The previous hook is stored before anyone can call the new one.
  auto previous = std::make_shared<std::pair<std::mutex, PanicHook>>();
  // Held while the hooks are swapped: a thread that fails at once blocks in the new hook until the
  // old one is stored.
  std::lock_guard hold(previous->first);
  previous->second = set_panic_hook([state, previous](std::string_view thread_name, std::string_view what) {
    record_panic(state, PanicInfo{"thread '" + std::string(thread_name) + "'", std::string(what)});
    // Copied out so that the old hook runs without the lock held.
    PanicHook chained;
    {
      std::lock_guard lock(previous->first);
      chained = previous->second;
    }
    if (chained) chained(thread_name, what);
  });

  std::lock_guard lock(g_hook_mu);
  g_terminate_state = std::move(state);
  // Installing twice would make on_terminate its own previous handler, and it would call itself
  // without end. A repeated call only redirects the state it records to.
  if (!g_terminate_installed) {
    g_previous_terminate = std::set_terminate(on_terminate);
    g_terminate_installed = true;
  }
}

}  // namespace ozo
