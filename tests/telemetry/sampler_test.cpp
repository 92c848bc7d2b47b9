/*
 * Tests the path of machine figures from a fake system into snapshots, periodic samples and
 * finally the metrics log. The sampler turns running counters into percentages by comparing two
 * readings, so the tests advance the counters between calls. The loop stores its samples in the
 * shared telemetry state, and append_metrics moves them from there into the session's file. The
 * loop tests run on the test's own thread, driven by a hook in the fake clock's sleep, and end
 * when that hook drops the state.
 */
#include "telemetry/sampler.h"

#include <gtest/gtest.h>

#include "platform/words.h"
#include "support/system_traits.h"
#include "telemetry/telemetry_support.h"

namespace ozo {
namespace {

using test::fake_machine;
using test::FakeSystemInfo;
using test::GiB;
using test::kPathsAreBytes;
using test::MiB;
using test::read_text;
using test::SessionFixture;

TEST(SystemSnapshotCollect, FillsEveryFieldFromTheMachine) {
  auto sys = fake_machine();
  sys->mount_list = {{"/dev/sda1", "/", "ext4"},
                     {"/dev/sdb1", "/opt/games", "ext4"},
                     {"/dev/sdc1", "/opt/gamesX", "ext4"},
                     {"proc", "/proc", "proc"}};
  // The launcher lies under both "/" and "/opt/games", which have 10 and 500 GiB free, so 500 is
  // expected. The 900 GiB on "/opt/gamesX" must not count, though the path matches as plain text.
  sys->spaces = {{"/", {100 * GiB, 10 * GiB}},
                 {"/opt/games", {1000 * GiB, 500 * GiB + 5}},
                 {"/opt/gamesX", {1000 * GiB, 900 * GiB}}};
  sys->environment = {{"LANG", "ru_RU.UTF-8"}, {"LC_ALL", "C"}};

  auto s = collect_system_snapshot(*sys, "pending", WallTime(std::chrono::seconds(1700000123)));
  EXPECT_EQ(s.os_name, "Debian GNU/Linux");
  EXPECT_EQ(s.os_version, "12 (6.1.0-test)");
  EXPECT_EQ(s.kernel_version, "6.1.0-test");
  EXPECT_EQ(s.host_name, "host-1");
  EXPECT_EQ(s.cpu_brand, "Test CPU 3000");
  EXPECT_EQ(s.cpu_cores_physical, 2u);
  EXPECT_EQ(s.cpu_cores_logical, 4u);
  EXPECT_EQ(s.cpu_freq_mhz, 2995u);
  EXPECT_EQ(s.ram_total_mb, 16384u);
  EXPECT_EQ(s.ram_available_mb, 6144u);
  EXPECT_EQ(s.launcher_version, "0.1.36");
  EXPECT_EQ(s.launcher_exe_path, "/opt/games/ozo/ozo-launcher");
  EXPECT_EQ(s.locale, "ru_RU.UTF-8");
  EXPECT_EQ(s.disk_free_gb, 500u);  // "/opt/gamesX" is not a leading part of /opt/games/ozo
  EXPECT_TRUE(s.displays.empty());
  EXPECT_TRUE(s.gpus.empty());
  EXPECT_EQ(s.hwid, "pending");
  EXPECT_EQ(s.collected_at, 1700000123);

  // The largest free space among matching volumes wins.
  sys->spaces["/"] = {100 * GiB, 800 * GiB};
  // "/" now wins with 800 GiB although "/opt/games" is the closer mount: the choice goes by free
  // space, not by depth.
  EXPECT_EQ(collect_system_snapshot(*sys, "h", WallTime()).disk_free_gb, 800u);
}

// A missing figure must give a placeholder and leave the rest of the snapshot filled.
TEST(SystemSnapshotCollect, FallbacksWhenFiguresAreMissing) {
  FakeSystemInfo sys;
  sys.release.reset();
  sys.cpus = {{"A", 1000, std::nullopt}, {"A", 1000, std::nullopt}};
  sys.mount_list = {{"server:/share", "/mnt/net", "nfs"}};
  sys.spaces = {{"/mnt/net", {GiB, GiB}}};
  auto s = collect_system_snapshot(sys, "x", WallTime(std::chrono::seconds(-10)));
  // Without release data the name falls back to the platform constant and the version to "0",
  // still followed by the kernel version.
  EXPECT_EQ(s.os_name, kOsName);
  EXPECT_EQ(s.os_version, "0 (6.1.0-test)");
  EXPECT_EQ(s.cpu_cores_physical, 2u);  // no topology: the logical count
  EXPECT_EQ(s.ram_total_mb, 0u);
  EXPECT_EQ(s.launcher_exe_path, "");
  EXPECT_EQ(s.disk_free_gb, 0u);  // folder "." lies on no listed volume
  EXPECT_EQ(s.locale, "unknown");
  // The time passed in lies 10 seconds before 1970 and is clamped to 0.
  EXPECT_EQ(s.collected_at, 0);

  // With no processors listed, the brand must come out empty instead of being read from a first
  // entry that does not exist.
  sys.cpus.clear();
  auto t = collect_system_snapshot(sys, "x", WallTime());
  EXPECT_EQ(t.cpu_brand, "");
  EXPECT_EQ(t.cpu_cores_logical, 0u);
  EXPECT_EQ(t.cpu_cores_physical, 0u);
  if (test::kPathsAreBytes) {
    // A name that is no UTF-8 (Windows names are UTF-16: none to make).
    sys.exe = std::filesystem::path("/tmp/bad\xff/ozo");
    EXPECT_EQ(collect_system_snapshot(sys, "x", WallTime()).launcher_exe_path, "/tmp/bad\xEF\xBF\xBD/ozo");
  }
}

TEST(SystemSnapshotCollect, LocaleFromLangThenLcAll) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* locale;
  };
  // LANG is taken first, even when it is set but empty. A value that is not valid UTF-8 is skipped
  // as if unset, so LC_ALL is used next, and "unknown" comes last.
  const Case cases[] = {
      {{{"LANG", "ru_RU.UTF-8"}, {"LC_ALL", "de_DE.UTF-8"}}, "ru_RU.UTF-8"},
      {{{"LC_ALL", "de_DE.UTF-8"}}, "de_DE.UTF-8"},
      {{}, "unknown"},
      {{{"LANG", ""}, {"LC_ALL", "C"}}, ""},  // an empty value counts
      {{{"LANG", "bad\xff"}, {"LC_ALL", "C"}}, "C"},
      {{{"LANG", "bad\xff"}}, "unknown"},
  };
  for (const auto& c : cases) {
    FakeSystemInfo sys;
    sys.environment = c.env;
    EXPECT_EQ(collect_system_snapshot(sys, "", WallTime()).locale, c.locale);
  }
}

TEST(MetricsSamplerTest, UsageIsTheDifferenceBetweenRefreshes) {
  auto sys = fake_machine();
  // The constructor takes the first reading, so the first sample already covers the time since
  // then.
  MetricsSampler sampler(sys);

  // Of 400 new ticks 100 are idle, which gives 300 / 400 = 75 percent.
  sys->advance_cpu(400, 100);
  sys->procs[100].cpu_ticks += 40;
  auto s = sampler.sample(4242, 1700000000);
  EXPECT_EQ(s.at, 1700000000);
  EXPECT_EQ(s.cpu_total_pct, 75.0f);
  EXPECT_EQ(s.ram_free_mb, 6144u);
  // Used memory is the total minus what is available: 16384 - 6144 = 10240.
  EXPECT_EQ(s.ram_used_mb, 10240u);
  // Process usage is relative to one processor: 400 ticks over 4 processors are 100 each, and 40
  // of those make 40 percent.
  EXPECT_EQ(s.launcher_cpu_pct, 40.0f);  // 40 of 400 ticks on 4 processors
  EXPECT_EQ(s.launcher_ram_mb, 200u);
  EXPECT_FALSE(s.mc_cpu_pct);  // no process 4242
  EXPECT_FALSE(s.mc_ram_mb);

  // The game appears: usage starts at 0, then follows its ticks.
  sys->procs[4242] = ProcessInfo{'S', 1000, 99, 3 * GiB};
  sys->advance_cpu(400, 400);
  s = sampler.sample(4242, 1);
  EXPECT_EQ(s.cpu_total_pct, 0.0f);
  // There is no earlier reading for this process, so its whole past must not be counted as usage
  // within one interval.
  EXPECT_EQ(s.mc_cpu_pct, 0.0f);
  EXPECT_EQ(s.mc_ram_mb, 3072u);
  sys->advance_cpu(400, 0);
  sys->procs[4242].cpu_ticks += 200;
  s = sampler.sample(4242, 2);
  EXPECT_EQ(s.cpu_total_pct, 100.0f);
  // 200 ticks against 100 per processor: a process busy on two processors goes beyond 100 percent.
  EXPECT_EQ(s.mc_cpu_pct, 200.0f);

  // A reused id is a new process: no usage carried over.
  sys->procs[4242] = ProcessInfo{'S', 5000, 777, GiB};
  // Keeping the old baseline would subtract the counters of two unrelated processes.
  sys->advance_cpu(400, 0);
  EXPECT_EQ(sampler.sample(4242, 3).mc_cpu_pct, 0.0f);

  // The game has exited: a zombie, then nothing.
  sys->procs[4242].state = 'Z';
  // A zombie still has an entry under its id, so checking that the id exists would not be enough.
  EXPECT_FALSE(sampler.sample(4242, 4).mc_ram_mb);
  sys->procs.erase(4242);
  auto gone = sampler.sample(4242, 5);
  EXPECT_FALSE(gone.mc_cpu_pct);
  EXPECT_FALSE(gone.mc_ram_mb);
  EXPECT_TRUE(metrics_line(gone).ends_with(",\"mc_cpu_pct\":null,\"mc_ram_mb\":null}")) << metrics_line(gone);
}

// With no ticks between two readings the percentage would be a division by zero; the expected
// answer is 0.
TEST(MetricsSamplerTest, StalledOrBrokenCountersGiveZero) {
  auto sys = fake_machine();
  MetricsSampler sampler(sys);
  // Nothing advanced.
  auto s = sampler.sample(std::nullopt, 0);
  EXPECT_EQ(s.cpu_total_pct, 0.0f);
  EXPECT_EQ(s.launcher_cpu_pct, 0.0f);
  // Counters that run backwards (a counter reset) never give garbage.
  sys->cpu = CpuTimes{500, 900};
  s = sampler.sample(std::nullopt, 0);
  EXPECT_EQ(s.cpu_total_pct, 0.0f);
  // Unreadable machine figures and a missing own process.
  sys->cpu.reset();
  sys->mem.reset();
  sys->procs.clear();
  s = sampler.sample(std::nullopt, 0);
  EXPECT_EQ(s.cpu_total_pct, 0.0f);
  EXPECT_EQ(s.ram_free_mb, 0u);
  EXPECT_EQ(s.launcher_ram_mb, 0u);
}

using SamplerLoop = SessionFixture;

// The hook runs on each sleep with its running number. Since the loop samples before it sleeps,
// sleep 3 comes after the third sample, and the times are 0, 5 and 10 seconds from the start.
TEST_F(SamplerLoop, SamplesAtOnceThenEveryPeriodUntilTheStateIsGone) {
  auto state = make_state();
  {
    // The guard's scope ends before the loop starts, because the loop stores samples in the same
    // state on this same thread.
    TelemetryState::Guard g(*state);
    state->game_pid = 4242;
  }
  sys->procs[4242] = ProcessInfo{'S', 0, 1, 512 * MiB};
  std::vector<MetricsSample> seen;
  // Captures state by reference, so that the hook can release the test's own pointer.
  clock->on_sleep = [&](int n) {
    sys->advance_cpu(100, 50);
    if (n == 3) {
      TelemetryState::Guard g(*state);
      seen = state->samples;
    }
    // Dropped only after the block above has released its guard, since the guard refers to the
    // state being destroyed. The loop must hold no strong pointer while it sleeps, or it would
    // never end.
    if (n == 3) state.reset();
  };
  std::weak_ptr<TelemetryState> weak = state;
  telemetry_sampler_loop(weak);  // returns once the state is dropped
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].at, 1700000000);
  EXPECT_EQ(seen[1].at, 1700000005);
  EXPECT_EQ(seen[2].at, 1700000010);
  // Each sleep adds 100 ticks, 50 of them idle.
  EXPECT_EQ(seen[1].cpu_total_pct, 50.0f);
  EXPECT_EQ(seen[2].mc_ram_mb, 512u);
}

TEST_F(SamplerLoop, BrokenStateStoresNothing) {
  auto state = make_state();
  state->broken = true;
  // Starts at a value that cannot pass, so the test fails if the hook never reaches its check.
  std::size_t pending = 99;
  clock->on_sleep = [&](int n) {
    // Waits for the second sleep, giving the loop two rounds in which it could have stored
    // something.
    if (n < 2) return;
    pending = state->samples.size();
    state.reset();
  };
  telemetry_sampler_loop(std::weak_ptr<TelemetryState>(state));
  EXPECT_EQ(pending, 0u);
}

using AppendMetrics = SessionFixture;

TEST_F(AppendMetrics, MovesPendingSamplesIntoTheLogInOrder) {
  auto state = make_state();
  auto file = state->session_dir / "metrics.jsonl";
  append_metrics(*state);
  EXPECT_FALSE(std::filesystem::exists(file));  // nothing pending, nothing touched

  MetricsSample a, b;
  a.at = 1;
  b.at = 2;
  b.mc_ram_mb = 7;
  // Filled directly, so the test depends on neither the loop nor the clock.
  state->samples = {a, b};
  append_metrics(*state);
  EXPECT_TRUE(state->samples.empty());
  EXPECT_EQ(read_text(file), metrics_line(a) + "\n" + metrics_line(b) + "\n");

  state->samples = {b};
  append_metrics(*state);
  // The second call adds to the end; the lines already written stay as they were.
  EXPECT_EQ(read_text(file), metrics_line(a) + "\n" + metrics_line(b) + "\n" + metrics_line(b) + "\n");
}

TEST_F(AppendMetrics, UnwritableFolderOrBrokenStateLosesSamplesQuietly) {
  auto state = make_state();
  state->samples = {MetricsSample{}};
  // Points to a folder that does not exist. append_metrics must not create it, and the samples are
  // dropped although nothing was written, so they cannot pile up.
  state->session_dir = data.path() / "gone";
  append_metrics(*state);
  EXPECT_TRUE(state->samples.empty());
  EXPECT_FALSE(std::filesystem::exists(data.path() / "gone"));

  // A broken state behaves differently: the call leaves it alone, so the pending sample stays and
  // no file appears.
  auto other = make_state();
  other->samples = {MetricsSample{}};
  other->broken = true;
  append_metrics(*other);
  EXPECT_EQ(other->samples.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(other->session_dir / "metrics.jsonl"));
}

}  // namespace
}  // namespace ozo
