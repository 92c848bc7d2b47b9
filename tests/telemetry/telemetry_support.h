// Shared pieces of the telemetry tests: a machine whose figures the test
// sets, a clock whose sleeps call back, and a session in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include "core/clock.h"
#include "platform/system_info.h"
#include "support/temp_dir.h"
#include "support/text_files.h"
#include "telemetry/telemetry.h"

namespace ozo::test {

// A machine made of plain public fields. Most overrides hand back the matching field, and an empty
// optional plays a figure that the system can't supply.
class FakeSystemInfo final : public SystemInfo {
 public:
  // Guards the figures that may change while another thread reads them. self, host, kernel,
  // release, mid, adapters and environment are read without it, so set those before the object is
  // shared. A test changing a guarded field during a run must take the lock itself.
  std::mutex mu;
  std::optional<CpuTimes> cpu;
  std::optional<MemoryInfo> mem;
  std::vector<ProcessorInfo> cpus;
  std::map<std::uint32_t, ProcessInfo> procs;
  std::uint32_t self = 100;
  std::optional<std::filesystem::path> exe;
  std::vector<MountEntry> mount_list;
  std::map<std::string, VolumeSpace> spaces;
  std::string host = "host-1";
  std::string kernel = "6.1.0-test";
  std::optional<OsRelease> release = OsRelease{"Debian GNU/Linux", "12"};
  std::optional<std::string> mid;
  std::vector<NetAdapter> adapters;
  std::map<std::string, std::string> environment;

  std::optional<CpuTimes> cpu_times() override { std::lock_guard l(mu); return cpu; }
  std::optional<MemoryInfo> memory() override { std::lock_guard l(mu); return mem; }
  std::vector<ProcessorInfo> processors() override { std::lock_guard l(mu); return cpus; }
  std::optional<ProcessInfo> process(std::uint32_t pid) override {
    std::lock_guard l(mu);
    // A pid without an entry gives nullopt, so erasing the entry plays a process that has ended.
    auto it = procs.find(pid);
    if (it == procs.end()) return std::nullopt;
    return it->second;
  }
  std::uint32_t self_pid() override { return self; }
  std::optional<std::filesystem::path> executable_path() override { std::lock_guard l(mu); return exe; }
  std::vector<MountEntry> mounts() override { std::lock_guard l(mu); return mount_list; }
  std::optional<VolumeSpace> volume_space(const std::filesystem::path& p) override {
    std::lock_guard l(mu);
    // The path must match a key exactly. An entry for "/data" does not answer for "/data/x".
    auto it = spaces.find(p.string());
    if (it == spaces.end()) return std::nullopt;
    return it->second;
  }
  std::string host_name() override { return host; }
  std::string kernel_release() override { return kernel; }
  std::optional<OsRelease> os_release() override { return release; }
  std::optional<std::string> machine_id() override { return mid; }
  std::vector<NetAdapter> net_adapters() override { return adapters; }
  std::optional<std::string> env(const char* name) override {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  }

  // Moves the machine's counters on by `total` ticks of which `idle` idle.
  void advance_cpu(std::uint64_t total, std::uint64_t idle) {
    // cpu must hold a value here, since it is dereferenced unchecked. The total includes the idle
    // ticks: advance_cpu(100, 25) means 75 busy ticks out of 100.
    std::lock_guard l(mu);
    cpu->total += total;
    cpu->idle += idle;
  }
};

inline constexpr std::uint64_t MiB = 1ull << 20;
inline constexpr std::uint64_t GiB = 1ull << 30;

inline std::vector<std::string> lines_of(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::istringstream in(read_text(p));
  // getline drops the line ends, and a final newline adds no empty entry: "a\nb\n" gives two
  // lines.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

inline std::shared_ptr<FakeSystemInfo> fake_machine() {
  auto sys = std::make_shared<FakeSystemInfo>();
  sys->cpu = CpuTimes{1000, 800};
  // The extra 1023 bytes keep the first figure from being a whole number of KiB, so that rounding
  // shows up in results.
  sys->mem = MemoryInfo{16 * GiB + 1023, 6 * GiB};
  // The last field runs "0:0", "0:1", "0:0", "0:1": four processors that share two distinct ids.
  for (int i = 0; i < 4; ++i) sys->cpus.push_back(ProcessorInfo{"Test CPU 3000", 2995, "0:" + std::to_string(i % 2)});
  // The key 100 is the default of self, so the launcher's own process is found without further
  // setup.
  sys->procs[100] = ProcessInfo{'R', 50, 10, 200 * MiB};
  sys->exe = "/opt/games/ozo/ozo-launcher";
  return sys;
}

// Fake time whose sleeps call the test back, so a loop can be stopped after
// N passes.
class HookClock final : public Clock {
 public:
  // Receives the running number of the sleep, starting at 1.
  std::function<void(int)> on_sleep;
  MonoTime now() const override { return inner_.now(); }
  WallTime wall_now() const override { return inner_.wall_now(); }
  void sleep_for(std::chrono::nanoseconds d) const override {
    inner_.sleep_for(d);
    // The duration is recorded before the hook runs, so the hook already finds the current sleep
    // in the list.
    slept.push_back(d);
    // The count moves only while a hook is set. Sleeps made earlier appear in slept but not in the
    // number passed on.
    if (on_sleep) on_sleep(++sleeps_);
  }
  mutable std::vector<std::chrono::nanoseconds> slept;
  void advance(std::chrono::nanoseconds d) { inner_.advance(d); }

 private:
  mutable FakeClock inner_;
  // Mutable, like slept, because Clock declares sleep_for const.
  mutable int sleeps_ = 0;
};

struct SessionFixture : ::testing::Test {
  TempDir data;
  std::shared_ptr<FakeSystemInfo> sys = fake_machine();
  std::shared_ptr<HookClock> clock = std::make_shared<HookClock>();
  std::string backend_url = "http://127.0.0.1:1";

  // Runs after the fake clock and machine are in place and just before the state is created, so an
  // override may change any setting.
  virtual void tune(TelemetryEnv&) {}

  // Fields such as backend_url are read at this call. Change them before it, as later changes do
  // not pass through here.
  std::shared_ptr<TelemetryState> make_state() {
    TelemetryEnv env;
    env.clock = clock;
    env.system = sys;
    tune(env);
    return create_telemetry_state(backend_url, data.path(), "pending", env);
  }
};

}  // namespace ozo::test
