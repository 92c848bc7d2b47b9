// The start-up checks shown by the splash, the worker that runs three of
// them (backend reachability, device fingerprint, Java runtime), and the
// device identifier `hwid`.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "platform/system_info.h"

namespace ozo {

// In pipeline order.
enum class CheckKind : std::uint8_t {
  ServerReachability,
  DeviceFingerprint,
  JavaRuntime,
  UpdateCheck,
  SessionCheck,
  ProjectList,
};

inline constexpr std::array<CheckKind, 6> kCheckOrder = {
    CheckKind::ServerReachability, CheckKind::DeviceFingerprint, CheckKind::JavaRuntime,
    CheckKind::UpdateCheck,        CheckKind::SessionCheck,      CheckKind::ProjectList,
};

// The splash's step line while the check runs ("Ищем Java Runtime…").
std::string_view check_running_text(CheckKind kind);

namespace check_states {
struct Pending {
  bool operator==(const Pending&) const = default;
};
struct Running {
  bool operator==(const Running&) const = default;
};
struct Passed {
  std::optional<std::string> detail;
  bool operator==(const Passed&) const = default;
};
struct Warned {
  std::string text;
  bool operator==(const Warned&) const = default;
};
}  // namespace check_states

// Passed and Warned are final: once there, a check stays.
struct CheckState : std::variant<check_states::Pending, check_states::Running, check_states::Passed, check_states::Warned> {
  using Pending = check_states::Pending;
  using Running = check_states::Running;
  using Passed = check_states::Passed;
  using Warned = check_states::Warned;
  using variant::variant;

  bool is_final() const { return std::holds_alternative<Passed>(*this) || std::holds_alternative<Warned>(*this); }
};

using CheckStates = std::map<CheckKind, CheckState>;

// Puts the state of `kind` and returns the one it replaced, if any.
std::optional<CheckState> store_check_state(CheckStates& states, CheckKind kind, CheckState state);
std::optional<CheckState> lookup_check_state(const CheckStates& states, CheckKind kind);

namespace startup_events {
struct StepStarted {
  CheckKind kind;
  std::string text;
  bool operator==(const StepStarted&) const = default;
};
struct StepPassed {
  CheckKind kind;
  std::optional<std::string> detail;
  bool operator==(const StepPassed&) const = default;
};
struct StepWarned {
  CheckKind kind;
  std::string text;
  bool operator==(const StepWarned&) const = default;
};
struct Fingerprint {
  std::string hwid;
  bool operator==(const Fingerprint&) const = default;
};
}  // namespace startup_events

// A message of the checks worker.
struct StartupEvent
    : std::variant<startup_events::StepStarted, startup_events::StepPassed, startup_events::StepWarned,
                   startup_events::Fingerprint> {
  using StepStarted = startup_events::StepStarted;
  using StepPassed = startup_events::StepPassed;
  using StepWarned = startup_events::StepWarned;
  using Fingerprint = startup_events::Fingerprint;
  using variant::variant;
};

// The fingerprint lines of this machine, in the order the backend expects:
// host=, os=, kernel=, disk= (sorted), mac=, volserial=, machineguid=. Lines
// whose value is unknown are left empty (host, kernel) or out (the rest).
// "kernel=" holds the kernel series, see `kernel_series`.
std::vector<std::string> fingerprint_lines(SystemInfo& system);

// "6.1" of "6.1.0-18-amd64": like an OS build number it stays the same
// across the patch updates that change the full release text, so the hwid
// does not move with every kernel package. Text of another form is kept.
std::string kernel_series(std::string_view release);

// Lower-case hex SHA-256 of the lines joined with "\n".
std::string hwid_from_lines(const std::vector<std::string>& lines);
std::string compute_hwid(SystemInfo& system);

inline constexpr std::chrono::milliseconds kJavaProbeLimit{15'000};

// One check each; the result is its final event.
StartupEvent check_server_reachability(std::string_view backend_base);
StartupEvent check_java_runtime(std::chrono::milliseconds time_limit = kJavaProbeLimit);

struct StartupCheckOptions {
  std::shared_ptr<SystemInfo> system;  // null: this machine
  std::chrono::milliseconds java_time_limit = kJavaProbeLimit;
};

// The worker's body: reachability, fingerprint, Java, each as StepStarted
// then its final event (plus Fingerprint with the hwid). Sends never wait; a
// receiver that is gone only drops them. Returns when the three are done.
void splash_checks_thread(Sender<StartupEvent> tx, std::string backend_base, StartupCheckOptions options = {});

// Starts the worker on its own thread and returns its channel. When the
// thread cannot start, the channel reads as disconnected.
Receiver<StartupEvent> spawn_startup_checks(std::string backend_base, StartupCheckOptions options = {});

}  // namespace ozo
