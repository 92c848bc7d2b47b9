/*
 * Runs three start-up checks in turn on a worker thread and reports them as events, and derives
 * the device identifier from facts about the machine. Each check sends a started event and then a
 * passed or warned one; a failed check becomes a warning and does not stop those after it. The
 * fingerprint step gathers lines of text, hashes them and also sends the full hash as an event of
 * its own. The Java check waits for the first frame. The state functions at the top keep one
 * current state per check.
 */
#include "app/startup_checks.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "backend/api.h"
#include "core/files.h"
#include "core/first_frame.h"
#include "core/http.h"
#include "core/thread.h"
#include "core/utf8_text.h"
#include "platform/captured_process.h"
#include "platform/words.h"
#include "telemetry/records.h"
#include "update/text.h"
#include "update/verify.h"

namespace ozo {

std::string_view check_running_text(CheckKind kind) {
  switch (kind) {
    case CheckKind::ServerReachability: return "Проверяем доступность сервера…";
    case CheckKind::DeviceFingerprint: return "Собираем отпечаток устройства…";
    case CheckKind::JavaRuntime: return "Ищем Java Runtime…";
    case CheckKind::UpdateCheck: return "Проверяем обновления…";
    case CheckKind::SessionCheck: return "Восстанавливаем сессию…";
    case CheckKind::ProjectList: return "Загружаем список проектов…";
  }
  // Reached only by a value outside the enumeration. With no default case, a compiler can warn
  // when a new kind lacks its text.
  return {};
}

std::optional<CheckState> store_check_state(CheckStates& states, CheckKind kind, CheckState state) {
  auto it = states.find(kind);
  if (it == states.end()) {
    states.emplace(kind, std::move(state));
    return std::nullopt;
  }
  // Puts the new state in and hands back the old one in a single step, so a caller can tell what
  // changed. A final state is replaced like any other; keeping it is up to the caller.
  return std::exchange(it->second, std::move(state));
}

std::optional<CheckState> lookup_check_state(const CheckStates& states, CheckKind kind) {
  auto it = states.find(kind);
  if (it == states.end()) return std::nullopt;
  return it->second;
}

// ---- device fingerprint ----

std::string kernel_series(std::string_view release) {
  std::size_t end = 0, dots = 0;
  while (end < release.size()) {
    char c = release[end];
    // For "6.1.0-18-amd64" the second dot stops the scan at index 3, which leaves "6.1". The dot
    // count rises only on a dot, because the left side of the test is evaluated first.
    if (c == '.' && ++dots == 2) break;
    if (c != '.' && (c < '0' || c > '9')) break;
    ++end;
  }
  std::string_view series = release.substr(0, end);
  // Without a major and minor number the whole text is returned: "6" has no dot, and "6.-x" would
  // leave "6." with a dot at its end.
  if (series.empty() || series.front() == '.' || series.back() == '.' || dots == 0) return std::string(release);
  return std::string(series);
}

// These lines are hashed as they stand, so a change to their order, prefixes or formatting gives
// every machine a new identifier.
std::vector<std::string> fingerprint_lines(SystemInfo& system) {
  std::vector<std::string> lines;
  lines.push_back("host=" + valid_utf8_lossy(system.host_name()));
  lines.push_back("os=" + std::string(kOsName));
  lines.push_back("kernel=" + valid_utf8_lossy(kernel_series(system.kernel_release())));

  // One entry per disk volume and mount path; bind mounts listed twice
  // under the same path count once.
  std::vector<std::string> disks;
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& m : system.mounts()) {
    // The key is the pair of device and path: the same device mounted at a second path is a new
    // pair and gives another disk line.
    if (!seen.insert({m.device, path_utf8(m.mount_point)}).second) continue;
    auto label = system.volume_label(m.device);
    if (!label) continue;
    // A plugged-in stick must not change the machine's identity.
    if (system.removable_device(m.device)) continue;
    auto space = system.volume_space(m.mount_point);
    // A volume of unknown or zero size is left out.
    if (!space || space->total_bytes == 0) continue;
    disks.push_back(valid_utf8_lossy(*label) + "|" + std::to_string(space->total_bytes));
  }
  // Sorted so that the order in which the system lists its mounts does not alter the hash.
  std::sort(disks.begin(), disks.end());
  for (auto& d : disks) lines.push_back("disk=" + d);

  for (const auto& a : system.net_adapters()) {
    // An all-zero address, as a loopback interface has, identifies nothing. The first other
    // adapter is used and the loop ends there, so the order of net_adapters decides which one
    // counts.
    if (std::all_of(a.mac.begin(), a.mac.end(), [](std::uint8_t b) { return b == 0; })) continue;
    // Six pairs of digits, five colons and the terminating null make 18.
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", a.mac[0], a.mac[1], a.mac[2], a.mac[3], a.mac[4],
                  a.mac[5]);
    lines.push_back(std::string("mac=") + buf);
    break;
  }

  if (auto serial = system.root_volume_serial()) {
    // Eight hex digits and the terminating null; smaller serials are padded with zeros, so the
    // line has a fixed width.
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", *serial);
    lines.push_back(std::string("volserial=") + buf);
  }

  // An id that is not clean text gives no line rather than a guessed one.
  if (auto id = system.machine_id(); id && is_valid_utf8(*id)) lines.push_back("machineguid=" + *id);
  return lines;
}

std::string hwid_from_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The break goes between lines only; one at the end would change the hash.
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return sha256_hex(text);
}

std::string compute_hwid(SystemInfo& system) { return hwid_from_lines(fingerprint_lines(system)); }

// ---- the three worker checks ----

StartupEvent check_server_reachability(std::string_view backend_base) {
  using Warned = StartupEvent::StepWarned;
  constexpr auto kind = CheckKind::ServerReachability;
  const std::string prefix = "сеть недоступна: ";
  auto client = http::Client::create(client_settings::reachability());
  if (!client) return Warned{kind, prefix + client.error().text()};
  http::Request req;
  // HEAD asks for the status and headers alone, so the file itself is not transferred.
  req.method = http::Method::Head;
  req.url = http::join_url(backend_base, "/api/launcher/launcher.exe.sha256");
  auto res = client->send(req);
  if (!res) return Warned{kind, prefix + "HEAD " + req.url};
  // A server that answers with an error status is warned about too, with its code; the case above
  // is a request that got no response.
  if (!res->success()) return Warned{kind, prefix + "HTTP " + std::to_string(res->status())};
  return StartupEvent::StepPassed{kind, std::nullopt};
}

namespace {

std::string limit_text(std::chrono::milliseconds limit) {
  // 15000 ms reads as 15 seconds, while 1500 ms is not a whole number of seconds and stays in
  // milliseconds.
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " с";
  return std::to_string(limit.count()) + " мс";
}

}  // namespace

StartupEvent check_java_runtime(std::chrono::milliseconds time_limit) {
  using Warned = StartupEvent::StepWarned;
  constexpr auto kind = CheckKind::JavaRuntime;
  auto run = run_captured({"java", "-version"}, time_limit);
  if (!run) return Warned{kind, "не найден java: " + run.error().text()};
  // A Java that never answers must not hold the splash forever.
  if (run->timed_out) return Warned{kind, "java -version: нет ответа за " + limit_text(time_limit)};
  // Tested after the time limit, so a run that both timed out and ended by a signal is reported as
  // a timeout.
  if (run->signal) return Warned{kind, "java -version: signal " + std::to_string(*run->signal)};
  if (!run->exit_code) return Warned{kind, "java -version: no exit status"};
  if (*run->exit_code != 0) return Warned{kind, "java -version: exit " + std::to_string(*run->exit_code)};
  // Java prints its version to the error stream, not to standard output. The first line becomes
  // the detail shown; if there is no line break, the whole text is taken.
  std::string err = valid_utf8_lossy(run->err);
  std::string_view first(err);
  first = first.substr(0, first.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  return StartupEvent::StepPassed{kind, std::string(trim_blanks(first))};
}

void splash_checks_thread(Sender<StartupEvent> tx, std::string backend_base, StartupCheckOptions options) {
  auto started = [&](CheckKind kind) {
    tx.send(StartupEvent::StepStarted{kind, std::string(check_running_text(kind))});
  };

  started(CheckKind::ServerReachability);
  tx.send(check_server_reachability(backend_base));

  started(CheckKind::DeviceFingerprint);
  // A caller can supply its own SystemInfo, which makes the fingerprint independent of the real
  // machine.
  auto system = options.system ? options.system : current_system_info();
  std::string hwid = compute_hwid(*system);
  // Cut out before the next line moves the hash away. Only its first 12 digits go into the step's
  // detail.
  std::string shown = hwid.substr(0, 12) + "…";
  // Sent before the step passes, so a receiver that sees the step finished already has the
  // identifier.
  tx.send(StartupEvent::Fingerprint{std::move(hwid)});
  tx.send(StartupEvent::StepPassed{CheckKind::DeviceFingerprint, std::move(shown)});

  // A JVM's start takes the processor for a while: after the first frame.
  wait_for_first_frame();
  started(CheckKind::JavaRuntime);
  tx.send(check_java_runtime(options.java_time_limit));
}

Receiver<StartupEvent> spawn_startup_checks(std::string backend_base, StartupCheckOptions options) {
  auto [tx, rx] = channel<StartupEvent>();
  // A thread that cannot start drops its copy of the sender with the body,
  // so the receiver then reads as disconnected.
  spawn_named("ozo-startup-checks", [tx = std::move(tx), base = std::move(backend_base),
                                     options = std::move(options)]() mutable {
    splash_checks_thread(std::move(tx), std::move(base), std::move(options));
  });
  // A structured binding is not moved implicitly on return, so the move has to be written out.
  return std::move(rx);
}

}  // namespace ozo
