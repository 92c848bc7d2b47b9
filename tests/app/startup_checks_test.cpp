/*
 * Covers the three startup checks, first one by one and then as the worker that runs them in a
 * row. Each check gets a controlled counterpart: a fake backend for reachability, a FakeMachine
 * for the device fingerprint and a small program placed first on PATH for Java. A check reports
 * its result as a StartupEvent, and a bad answer gives a warning, not a stop. The worker tests
 * then compare the whole stream of events and make sure the run continues after its receiver has
 * gone.
 */
#include "app/startup_checks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "core/files.h"
#include "launch/run_support.h"
#include "platform/words.h"
#include "support/scoped_env.h"
#include "support/fake_backend.h"
#include "support/system_traits.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeBackend;
using test::ScopedEnv;
using test::TempDir;

// A machine whose every figure the test sets.
class FakeMachine final : public SystemInfo {
 public:
  std::vector<MountEntry> mount_list;
  std::map<std::string, std::string> labels;  // device -> label; absent: not a disk volume
  std::map<std::string, std::uint64_t> totals;  // mount point -> total bytes; absent: unreadable
  std::string host;
  std::string kernel;
  std::vector<NetAdapter> adapters;
  std::optional<std::uint32_t> serial;
  std::optional<std::string> mid;

  std::optional<CpuTimes> cpu_times() override { return std::nullopt; }
  std::optional<MemoryInfo> memory() override { return std::nullopt; }
  std::vector<ProcessorInfo> processors() override { return {}; }
  std::optional<ProcessInfo> process(std::uint32_t) override { return std::nullopt; }
  std::uint32_t self_pid() override { return 1; }
  std::optional<std::filesystem::path> executable_path() override { return std::nullopt; }
  std::vector<MountEntry> mounts() override { return mount_list; }
  std::optional<VolumeSpace> volume_space(const std::filesystem::path& p) override {
    // Looks paths up as UTF-8 with forward slashes, so the same keys work on Windows too. The copy
    // turns the char8_t string into the plain one that the map uses.
    const auto generic = p.generic_u8string();
    auto it = totals.find(std::string(generic.begin(), generic.end()));
    if (it == totals.end()) return std::nullopt;
    return VolumeSpace{it->second, it->second / 2};
  }
  std::string host_name() override { return host; }
  std::string kernel_release() override { return kernel; }
  std::optional<OsRelease> os_release() override { return std::nullopt; }
  std::optional<std::string> machine_id() override { return mid; }
  std::vector<NetAdapter> net_adapters() override { return adapters; }
  std::optional<std::string> env(const char*) override { return std::nullopt; }
  // An empty label differs from none: a volume with an empty label still gets its disk line, while
  // one without a label gets no line.
  std::optional<std::string> volume_label(const std::string& device) override {
    auto it = labels.find(device);
    if (it == labels.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::uint32_t> root_volume_serial() override { return serial; }
  std::set<std::string> removable;
  bool removable_device(const std::string& device) override { return removable.contains(device); }
};

// Each mount stands for a rule of the fingerprint. /proc and the loop device have sizes but no
// label, /mnt/empty has a size of zero and /mnt/gone has no readable size, so none of these four
// gives a disk line.
std::shared_ptr<FakeMachine> workstation() {
  auto m = std::make_shared<FakeMachine>();
  m->host = "Workstation-7";
  m->kernel = "6.1.0-18-amd64";
  m->mount_list = {
      {"proc", "/proc", "proc"},
      {"/dev/nvme0n1p2", "/", "ext4"},
      {"/dev/sdb1", u8"/media/Данные", "ext4"},
      {"/dev/sdb1", u8"/media/Данные", "ext4"},  // listed twice: one volume, one path
      {"/dev/sdb1", "/srv/bind", "ext4"},      // a second path of the same volume
      {"/dev/loop3", "/snap/core/1", "squashfs"},
      {"/dev/nvme0n1p1", "/boot/efi", "vfat"},
      {"/dev/sdc1", "/mnt/empty", "ext4"},
      {"/dev/sdd1", "/mnt/gone", "ext4"},
      {"/dev/sde1", "/mnt/odd", "vfat"},
  };
  // The last label holds a byte that is not valid UTF-8. The literal is split because b, a and d
  // are hex digits and would otherwise be read as part of the escape.
  m->labels = {{"/dev/nvme0n1p2", ""},  {"/dev/sdb1", "Данные"}, {"/dev/nvme0n1p1", "EFI"},
               {"/dev/sdc1", "Empty"},  {"/dev/sdd1", "Gone"},   {"/dev/sde1", "\xff" "bad"}};
  m->totals = {{"/", 500107862016},      {"/media/Данные", 1000204886016}, {"/srv/bind", 1000204886016},
               {"/snap/core/1", 65536},  {"/boot/efi", 536870912},         {"/mnt/empty", 0},
               {"/mnt/odd", 1000},       {"/proc", 4096}};
  // Only enp3s0 appears in the expected lines: the all-zero address of lo is passed over, and
  // wlan0 comes after an adapter that already served.
  m->adapters = {{"lo", {0, 0, 0, 0, 0, 0}},
                 {"enp3s0", {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
                 {"wlan0", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}}};
  // Short enough to show the padding: it must print as eight digits, 0000BEEF.
  m->serial = 0xBEEF;
  m->mid = "3d1219c7c4c5404aaa1f6d2a48adfda4";
  return m;
}

// The digests of the fixed machines, whose "os=" line names this system.
#ifdef _WIN32
constexpr const char* kWorkstationHwid = "e3948b547ba6491a65a92e296bf3c2f96356f2cfce228b586fecc03a5142f6e7";
constexpr const char* kBareHwid = "8363be60873f4f049f7fc7c9b86ea5dade5bb5d9717e495c481754509beec643";
#else
constexpr const char* kWorkstationHwid = "bbee14938af71aa617a48791d0d3a0bf6dc395f3f3eb9de47631646e1027a969";
constexpr const char* kBareHwid = "d3d30bf76519c6c622025499c8a0ba6922d7e3d083bae8ac9f151a11df9f3456";
#endif
const std::string kOsLine = "os=" + std::string(kOsName);

TEST(DeviceFingerprint, ExactLinesAndDigestOfAFixedMachine) {
  auto m = workstation();
  // Disk lines are sorted by their bytes, not kept in mount order: E (0x45) comes before the bar
  // (0x7C), then the Cyrillic label (from 0xD0), then the replacement character (from 0xEF). The
  // label Данные appears twice because its volume has two distinct paths; the repeated mount of
  // the same path adds nothing.
  const std::vector<std::string> expected = {
      "host=Workstation-7",
      kOsLine,
      "kernel=6.1",
      "disk=EFI|536870912",
      "disk=|500107862016",
      "disk=Данные|1000204886016",
      "disk=Данные|1000204886016",
      "disk=\xEF\xBF\xBD" "bad|1000",
      "mac=0A:1B:2C:3D:4E:5F",
      "volserial=0000BEEF",
      "machineguid=3d1219c7c4c5404aaa1f6d2a48adfda4",
  };
  EXPECT_EQ(fingerprint_lines(*m), expected);
  // The digest depends on every line above, so a change to one line's format or order gives every
  // device a new fingerprint. Comparing the lines first shows which one moved.
  EXPECT_EQ(compute_hwid(*m), kWorkstationHwid);

  // The order the system lists its volumes in does not matter.
  std::reverse(m->mount_list.begin(), m->mount_list.end());
  EXPECT_EQ(compute_hwid(*m), kWorkstationHwid);
}

TEST(DeviceFingerprint, RemovableDisksDoNotCount) {
  auto m = workstation();
  const std::string before = compute_hwid(*m);
  m->mount_list.push_back({"/dev/sdf1", "/media/USB", "vfat"});
  m->labels["/dev/sdf1"] = "STICK";
  m->totals["/media/USB"] = 32'000'000'000;
  // Only this flag differs between the two comparisons below, so the changed digest can come from
  // nothing else.
  m->removable = {"/dev/sdf1"};
  EXPECT_EQ(compute_hwid(*m), before);
  m->removable.clear();
  EXPECT_NE(compute_hwid(*m), before) << "a fixed disk does count";
}

TEST(DeviceFingerprint, MissingValuesLeaveEmptyOrNoLines) {
  FakeMachine bare;
  bare.adapters = {{"lo", {0, 0, 0, 0, 0, 0}}};
  // 0xC3 opens a two-byte UTF-8 sequence, but the bracket cannot continue it.
  bare.mid = "\xC3(";  // not text: no line rather than a mangled one
  // The host and kernel lines stay even when their values are empty, while disks, adapters, serial
  // and machine id leave no line at all.
  EXPECT_EQ(fingerprint_lines(bare), (std::vector<std::string>{"host=", kOsLine, "kernel="}));
  const std::string hwid = compute_hwid(bare);
  EXPECT_EQ(hwid, kBareHwid);
  EXPECT_EQ(hwid.size(), 64u);
}

TEST(DeviceFingerprint, KernelSeries) {
  // Whatever follows the second number is cut, be it a patch level or a suffix. Text without two
  // numbers comes back whole.
  const std::pair<const char*, const char*> cases[] = {
      {"6.1.0-18-amd64", "6.1"}, {"6.18.44-fc-v2771", "6.18"}, {"5.15.0-91-generic", "5.15"},
      {"6.8", "6.8"},            {"6.9-rc1", "6.9"},            {"6", "6"},
      {"odd", "odd"},            {"", ""},
  };
  for (const auto& [release, series] : cases) EXPECT_EQ(kernel_series(release), series) << release;
}

// The real machine's values are unknown here, so only the shape of the result is checked, and that
// two readings agree.
TEST(DeviceFingerprint, ThisMachineGivesAStableDigest) {
  auto sys = current_system_info();
  auto lines = fingerprint_lines(*sys);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], kOsLine);
  const std::string hwid = compute_hwid(*sys);
  EXPECT_EQ(hwid.size(), 64u);
  EXPECT_EQ(hwid.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(compute_hwid(*sys), hwid);
}

TEST(CheckStates, StoreReturnsThePreviousStateAndLookupCopies) {
  CheckStates states;
  EXPECT_FALSE(lookup_check_state(states, CheckKind::JavaRuntime));
  // The first store has nothing to replace and so returns nothing; the next one returns the
  // Pending state it replaced.
  EXPECT_FALSE(store_check_state(states, CheckKind::JavaRuntime, CheckState::Pending{}));
  auto prev = store_check_state(states, CheckKind::JavaRuntime, CheckState::Warned{"x"});
  ASSERT_TRUE(prev);
  EXPECT_EQ(*prev, CheckState(CheckState::Pending{}));
  auto now = lookup_check_state(states, CheckKind::JavaRuntime);
  ASSERT_TRUE(now);
  // A warning ends a check just as a pass does; only the text tells the player that something was
  // wrong.
  EXPECT_TRUE(now->is_final());
  EXPECT_EQ(*now, CheckState(CheckState::Warned{"x"}));
  EXPECT_FALSE(CheckState(CheckState::Running{}).is_final());
  EXPECT_TRUE(CheckState(CheckState::Passed{}).is_final());
}

// ---- reachability against the fake backend ----

TEST(ReachabilityCheck, StatusDecidesPassedOrWarned) {
  struct Case {
    std::optional<int> status;  // none: no route at all
    StartupEvent expected;
  };
  using Passed = StartupEvent::StepPassed;
  using Warned = StartupEvent::StepWarned;
  constexpr auto k = CheckKind::ServerReachability;
  const Case cases[] = {
      {200, Passed{k, std::nullopt}},
      {204, Passed{k, std::nullopt}},
      {503, Warned{k, "сеть недоступна: HTTP 503"}},
      {std::nullopt, Warned{k, "сеть недоступна: HTTP 404"}},
  };
  for (const auto& c : cases) {
    // A new backend for each row, so the request count below covers that row alone.
    FakeBackend be;
    if (c.status) be.route("HEAD", "/api/launcher/launcher.exe.sha256", Answer::status_only(*c.status));
    // The base address ends in two slashes. Both must be dropped, or the request would not be
    // recorded under the exact path looked up below.
    EXPECT_EQ(check_server_reachability(be.base_url() + "//"), c.expected) << c.status.value_or(0);
    auto reqs = be.requests_to("/api/launcher/launcher.exe.sha256");
    // Stops here if the count is wrong, since the next lines index the first request.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "HEAD");
    EXPECT_FALSE(reqs[0].header("User-Agent"));
  }
}

// Nothing listens on the port, so the request fails before any HTTP status exists. The warning
// holds the method and the address without the system's error text, which would differ between
// platforms.
TEST(ReachabilityCheck, FailedRequestNamesTheUrlOnly) {
  const std::string base = "http://127.0.0.1:" + std::to_string(test::closed_port());
  EXPECT_EQ(check_server_reachability(base + "/"),
            StartupEvent(StartupEvent::StepWarned{CheckKind::ServerReachability,
                                                  "сеть недоступна: HEAD " + base + "/api/launcher/launcher.exe.sha256"}));
}

// ---- the Java probe against fake `java` programs ----

// A `java` on PATH (before the system's own folders) that runs `steps`.
struct FakeJava {
  // Declared before path so that it is destroyed after it: the environment change ends while the
  // folder still exists.
  TempDir dir;
  std::optional<ScopedEnv> path;

  explicit FakeJava(const std::vector<test::ProgramStep>& steps) {
    test::write_program(dir / "java", steps);
    on_path(dir.path());
  }
  void on_path(const std::filesystem::path& folder) {
#ifdef _WIN32
    constexpr char kSeparator = ';';
#else
    constexpr char kSeparator = ':';
#endif
    const char* p = std::getenv("PATH");
    path.reset();
    // The fake's folder comes first, so it wins over an installed Java. The old entries stay
    // behind it because the shell scripts below need tools such as sleep and dirname.
    path.emplace("PATH", path_utf8(folder) + kSeparator + (p ? p : "/usr/bin:/bin"));
  }
};

TEST(JavaCheck, FakeJavaOnPath) {
  using Passed = StartupEvent::StepPassed;
  using Warned = StartupEvent::StepWarned;
  using test::step::err;
  constexpr auto k = CheckKind::JavaRuntime;
  struct Case {
    const char* name;
    std::vector<test::ProgramStep> steps;
    StartupEvent expected;
  };
  // The version is the first line of standard error, trimmed of blanks and the carriage return,
  // with invalid bytes replaced. Silence with exit code 0 still passes, with an empty text. Three
  // million bytes on standard output are more than a pipe normally holds, so a probe that left
  // them unread would hang, as would one that gave the program an input that never ends.
  const Case cases[] = {
      {"version", {err("openjdk version \"17.0.2\" 2022-01-18\nOpenJDK Runtime Environment\n")},
       Passed{k, "openjdk version \"17.0.2\" 2022-01-18"}},
      {"crlf and blanks", {err("  java version \"1.8.0_381\"\r\nJava(TM) SE\r\n")}, Passed{k, "java version \"1.8.0_381\""}},
      {"silent", {test::step::exit(0)}, Passed{k, std::string()}},
      {"not utf-8", {err("java \377\n")}, Passed{k, "java \xEF\xBF\xBD"}},
      {"floods stdout", {test::step::out(std::string(3'000'000, 'x')), err("openjdk 21\n")}, Passed{k, "openjdk 21"}},
      {"reads stdin", {test::step::read_input(), err("openjdk 11\n")}, Passed{k, "openjdk 11"}},
      {"exits 1", {err("Error: could not create the JVM\n"), test::step::exit(1)}, Warned{k, "java -version: exit 1"}},
  };
  // What the answers read as, not the time limit (HangingJavaIsCutOff has
  // that): a program's start under Wine on a busy machine has taken over the
  // launcher's 15 s.
  constexpr auto kPatient = std::chrono::minutes(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one row, so the next row does not find this program.
    FakeJava java(c.steps);
    EXPECT_EQ(check_java_runtime(kPatient), c.expected);
  }
  // It is asked for its version and nothing else.
  TempDir records;
  FakeJava java({test::step::record_args(records / "args"), err("openjdk 17\n")});
  EXPECT_EQ(check_java_runtime(kPatient), StartupEvent(Passed{k, "openjdk 17"}));
  // The record holds the number of arguments, then each one on its own line.
  EXPECT_EQ(test::read_text(records / "args"), "1\n-version\n");
}

#ifndef _WIN32
TEST(JavaCheck, AKilledJavaIsTold) {
  // Without steps this only prepares the folder and PATH; the script below then takes the
  // program's place.
  FakeJava java({});
  // $$ is the shell's own process id, so the program dies by a signal and has no exit code to
  // report.
  test::write_script(java.dir / "java", "kill -9 $$\n");
  EXPECT_EQ(check_java_runtime(), StartupEvent(StartupEvent::StepWarned{CheckKind::JavaRuntime, "java -version: signal 9"}));
}
#endif

TEST(JavaCheck, MissingOrNotRunnableJava) {
  // The system's own words where the test knows them; on Windows, its text.
  auto expect_warned = [](const StartupEvent& ev, const std::string& posix_text) {
    // Guards the std::get below. Inside a lambda, ASSERT leaves only the lambda, so the test
    // itself goes on.
    ASSERT_TRUE(std::holds_alternative<StartupEvent::StepWarned>(ev));
    const std::string& text = std::get<StartupEvent::StepWarned>(ev).text;
    if (test::kPermissionBits) {
      EXPECT_EQ(text, "не найден java: " + posix_text);
    } else {
      // The prefix takes 24 bytes in UTF-8: 4 and 12 for the two Russian words, 2 for the spaces
      // after them and 6 for the rest. A longer text means that a reason follows it.
      EXPECT_TRUE(text.starts_with("не найден java: ") && text.size() > 24) << text;
    }
  };
  TempDir empty;
  {
    // Replaces PATH entirely instead of adding to it, so that an installed Java cannot be found.
    ScopedEnv path("PATH", path_utf8(empty.path()));
    expect_warned(check_java_runtime(), "No such file or directory");
  }
  const auto java = empty / ("java" + std::string(kExeSuffix));
  test::write_text(java, "not a program");
  // Without the execute bit the file is found but cannot be started, which must give a different
  // reason from a missing one.
  ASSERT_EQ(set_file_mode(java, 0644), 0);
  ScopedEnv path("PATH", path_utf8(empty.path()));
  expect_warned(check_java_runtime(), "Permission denied");
}

TEST(JavaCheck, HangingJavaIsCutOff) {
  FakeJava java({test::step::sleep(60s)});
  auto t0 = std::chrono::steady_clock::now();
  auto ev = check_java_runtime(300ms);
  // The bound lies well above the 300 ms limit, to allow for a slow machine. It scales with
  // kTimeScale for slower runs.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s * test::kTimeScale);
  EXPECT_EQ(ev, StartupEvent(StartupEvent::StepWarned{CheckKind::JavaRuntime, "java -version: нет ответа за 300 мс"}));
}

#ifndef _WIN32
TEST(JavaCheck, HangingJavaIsCutOffWithEverythingItStarted) {
  FakeJava java({});
  // The shell starts a sleep in the background, writes its process id next to the script and
  // waits. Ending only the shell would leave that sleep running.
  test::write_script(java.dir / "java", "sleep 60 &\necho $! > \"$(dirname \"$0\")/child\"\nwait\n");
  auto ev = check_java_runtime(300ms);
  EXPECT_EQ(ev, StartupEvent(StartupEvent::StepWarned{CheckKind::JavaRuntime, "java -version: нет ответа за 300 мс"}));

  // The sleep it started went with it (gone, or a zombie awaiting its reaper).
  std::uint32_t child = 0;
  std::ifstream(java.dir / "child") >> child;
  // The id stays 0 if the script did not get as far as writing it; the check after this would then
  // prove nothing.
  ASSERT_NE(child, 0u);
  auto sys = current_system_info();
  // A killed process may take a moment to disappear, so its state is polled for up to two seconds.
  EXPECT_TRUE(test::wait_for([&] {
    auto p = sys->process(child);
    return !p || !p->running();
  }, 2s));
}
#endif

// ---- the worker as a whole ----

TEST(StartupChecksThread, SendsEachCheckInOrderThenDisconnects) {
  // The first check is made to fail with a 503, so the events also show that a warning does not
  // hold up the later checks.
  FakeBackend be;
  be.route("HEAD", "/api/launcher/launcher.exe.sha256", Answer::status_only(503));
  FakeJava java({test::step::err("openjdk version \"17\"\n")});

  // The fixed machine makes the digest known in advance. The loop below ends when recv returns
  // nothing, which happens once the worker has let go of its sender.
  auto rx = spawn_startup_checks(be.base_url(), {.system = workstation()});
  std::vector<StartupEvent> events;
  while (auto ev = rx.recv()) events.push_back(std::move(*ev));

  using E = StartupEvent;
  // The Fingerprint event carries the full digest for the program's use, while the step's text
  // shows only its first 12 characters and an ellipsis.
  const std::vector<StartupEvent> expected = {
      E::StepStarted{CheckKind::ServerReachability, "Проверяем доступность сервера…"},
      E::StepWarned{CheckKind::ServerReachability, "сеть недоступна: HTTP 503"},
      E::StepStarted{CheckKind::DeviceFingerprint, "Собираем отпечаток устройства…"},
      E::Fingerprint{kWorkstationHwid},
      E::StepPassed{CheckKind::DeviceFingerprint, std::string(kWorkstationHwid).substr(0, 12) + "…"},
      E::StepStarted{CheckKind::JavaRuntime, "Ищем Java Runtime…"},
      E::StepPassed{CheckKind::JavaRuntime, "openjdk version \"17\""},
  };
  EXPECT_EQ(events, expected);
}

TEST(StartupChecksThread, RunsToItsEndWhenTheReceiverIsGone) {
  FakeBackend be;
  be.route("HEAD", "/api/launcher/launcher.exe.sha256", Answer::status_only(200));
  TempDir records;
  // Java is the last of the three checks, so the file this program writes proves that the run got
  // to its end. What the program answers does not matter here.
  FakeJava java({test::step::record_args(records / "ran")});
  auto [tx, rx] = channel<StartupEvent>();
  // Drops the receiver before the first event is sent, so every send goes to a closed channel.
  rx.reset();
  // Called directly on this thread, so all the checks are over when it returns and no waiting is
  // needed.
  splash_checks_thread(tx, be.base_url(), {.system = workstation()});
  EXPECT_TRUE(std::filesystem::exists(records / "ran"));
}

}  // namespace
}  // namespace ozo
