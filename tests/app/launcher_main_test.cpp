#include "app/launcher_main.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "launch/stderr_capture.h"
#include "platform/captured_process.h"
#include "platform/file.h"
#include "platform/process.h"
#include "support/scoped_env.h"
#include "support/system_traits.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- waiting for the running launcher ----

TEST(SingleInstanceWait, AnotherHolderThroughoutMeans30TriesAnd29Pauses) {
  FakeClock clock;
  const MonoTime start = clock.now();
  int tries = 0;
  auto role = wait_for_single_instance(
      [&] {
        ++tries;
        return LockAttempt{LockStatus::HeldByAnother, {}};
      },
      clock);
  EXPECT_EQ(role, InstanceRole::Second);
  EXPECT_EQ(tries, 30);
  EXPECT_EQ(clock.now() - start, 2900ms);
}

TEST(SingleInstanceWait, LockFreedDuringTheWaitStartsFromThatTry) {
  FakeClock clock;
  const MonoTime start = clock.now();
  int tries = 0;
  auto role = wait_for_single_instance(
      [&] {
        ++tries;
        return LockAttempt{tries < 12 ? LockStatus::HeldByAnother : LockStatus::Acquired, {}};
      },
      clock);
  EXPECT_EQ(role, InstanceRole::Only);
  EXPECT_EQ(tries, 12);
  EXPECT_EQ(clock.now() - start, 1100ms);
}

TEST(SingleInstanceWait, LockThatCannotBeMadeIsReportedOnceAndStartsAnyway) {
  FakeClock clock;
  int tries = 0;
  test::StderrCapture err;
  auto role = wait_for_single_instance(
      [&] {
        ++tries;
        return LockAttempt{LockStatus::Failed, "open /run/x.lock: Permission denied"};
      },
      clock);
  EXPECT_EQ(role, InstanceRole::Only);
  EXPECT_EQ(tries, 1);
#ifdef _WIN32
  EXPECT_EQ(err.text(), "single-instance: CreateMutexW returned NULL, proceeding anyway\n");
#else
  EXPECT_EQ(err.text(),
            "single-instance: lock failed (open /run/x.lock: Permission denied), proceeding anyway\n");
#endif
}

// ---- old executables ----

struct NamesCase {
  const char* exe;
  std::string_view suffix;
  std::vector<std::string> names;
};

TEST(OldExecutables, NamesFollowTheRunningExecutable) {
  const NamesCase cases[] = {
      // Windows form: the suffix is the last extension.
      {"/opt/ozo/OZOLauncher.exe", ".exe", {"OZOLauncher.old.exe", "OZOLauncher.exe.old", "launcher-core.old.exe"}},
      // The first and third coincide but are not neighbours: both stay.
      {"/b/core-1/launcher-core.exe", ".exe",
       {"launcher-core.old.exe", "launcher-core.exe.old", "launcher-core.old.exe"}},
      {"/b/launcher-core.old.exe", ".exe",
       {"launcher-core.old.old.exe", "launcher-core.old.exe.old", "launcher-core.old.exe"}},
      // No suffix here: the first two are the same name and collapse.
      {"/opt/ozo/ozo-launcher", "", {"ozo-launcher.old", "launcher-core.old"}},
      {"/b/core-1/launcher-core", "", {"launcher-core.old"}},
      {"/b/launcher-core.old", "", {"launcher-core.old.old", "launcher-core.old"}},
      {"/opt/ozo/ozo.launcher", "", {"ozo.launcher.old", "launcher-core.old"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(old_executable_names(c.exe, c.suffix), c.names) << c.exe;
  }
  // A name that is not text counts as empty (Windows names are UTF-16: none to make).
  if (test::kPathsAreBytes)
    EXPECT_EQ(old_executable_names("/opt/ozo/\xff\xfe", ""), (std::vector<std::string>{".old", "launcher-core.old"}));
}

// This system's executable names: "ozo-launcher" here, "ozo-launcher.exe" on Windows.
std::string exe_name(std::string_view stem) { return std::string(stem) + std::string(kExeSuffix); }

void touch(const fs::path& p) { std::ofstream(p) << "old build"; }

TEST(OldExecutables, LeftoversBesideTheProgramAreDeletedAndReported) {
  test::TempDir dir;
  const fs::path exe = dir / exe_name("ozo-launcher");
  const fs::path old_host = dir / exe_name("ozo-launcher.old"), old_core = dir / exe_name("launcher-core.old");
  touch(exe);
  touch(old_host);
  touch(old_core);
  touch(dir / "other.old");
  test::StderrCapture err;
  remove_old_executables(exe);
  const std::string text = err.text();
  EXPECT_TRUE(fs::exists(exe));
  EXPECT_FALSE(fs::exists(old_host));
  EXPECT_FALSE(fs::exists(old_core));
  EXPECT_TRUE(fs::exists(dir / "other.old"));
  EXPECT_EQ(text, "cleanup: удалён устаревший " + old_host.string() + "\ncleanup: удалён устаревший " +
                      old_core.string() + "\n");
}

TEST(OldExecutables, TheRunningProgramIsNeverDeleted) {
  test::TempDir dir;
  const fs::path exe = dir / exe_name("launcher-core.old");
  touch(exe);
  test::StderrCapture err;
  remove_old_executables(exe);
  EXPECT_TRUE(fs::exists(exe));
  EXPECT_EQ(err.text(), "");
}

TEST(OldExecutables, NothingThereMeansNoMessage) {
  test::TempDir dir;
  test::StderrCapture err;
  remove_old_executables(dir / "launcher-core");
  remove_old_executables("launcher-core");  // no folder to look in
  EXPECT_EQ(err.text(), "");
}

TEST(OldExecutables, UndeletableLeftoverIsReportedEachStartAndTheRestGoesOn) {
  test::TempDir dir;
  const fs::path exe = dir / exe_name("ozo-launcher");
  const fs::path old_host = dir / exe_name("ozo-launcher.old"), old_core = dir / exe_name("launcher-core.old");
  touch(exe);
  fs::create_directories(old_host / "inside");  // not a file: unlink refuses
  touch(old_core);
  for (int start = 0; start < 2; ++start) {
    test::StderrCapture err;
    remove_old_executables(exe);
    const std::string text = err.text();
    EXPECT_NE(text.find("cleanup: не удалить " + old_host.string() + " ("), std::string::npos) << text;
    EXPECT_NE(text.find(") — повторим позже\n"), std::string::npos) << text;
  }
  EXPECT_TRUE(fs::exists(old_host));
  EXPECT_FALSE(fs::exists(old_core));
}

// ---- the real program as a second process ----

#ifdef OZO_LAUNCHER_EXE

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST(SingleInstanceProcess, SecondStartWaitsAbout3SecondsAndExitsZeroTouchingNothing) {
  test::TempDir data;
  test::ScopedEnv game_data("OZO_GAME_DATA", data.path().string());
  test::ScopedEnv display("DISPLAY", std::nullopt);
  SingleInstanceLock first;
  ASSERT_EQ(first.try_acquire().status, LockStatus::Acquired);

  const auto start = std::chrono::steady_clock::now();
  // The bound is only for a start that never ends: a loaded machine starts
  // processes slowly, so how long the start took past its wait says nothing.
  auto run = run_captured({OZO_LAUNCHER_EXE}, 90s);
  const double took = seconds_since(start);
  ASSERT_TRUE(run) << run.error().text();
  ASSERT_TRUE(run->exit_code) << "ended by signal or time limit";
  EXPECT_EQ(*run->exit_code, 0);
  // It waited for the lock before giving up (30 tries 100 ms apart).
  EXPECT_GE(took, 2.8);
  if (test::kTextModeStreams) std::erase(run->err, '\r');
  EXPECT_EQ(run->err, "ozo-launcher v0.1.36 starting\n");
  // No configuration, no telemetry: the data folder stays empty.
  EXPECT_TRUE(fs::is_empty(data.path()));
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SingleInstanceProcess, FirstEndingDuringTheWaitLetsTheSecondStartNormally) {
  test::TempDir data, outputs;
  test::ScopedEnv game_data("OZO_GAME_DATA", data.path().string());
  // Without a display the start fails once it is past the lock. Under Wine a
  // child still reaches the display its prefix started with, and then opens
  // its window instead.
  test::ScopedEnv display("DISPLAY", std::nullopt);
  // A start that goes on writes its markers into the install folders.
  test::ScopedEnv install_root("OZO_INSTALL_ROOT", (outputs / "install").string());
  test::ScopedEnv bin_dir("OZO_BIN_DIR", (outputs / "install" / "bin").string());
  auto first = std::make_unique<SingleInstanceLock>();
  ASSERT_EQ(first->try_acquire().status, LockStatus::Acquired);

  const fs::path err_file = outputs / "stderr.txt";
  auto out = File::open(outputs / "stdout.txt", FileOptions::replace());
  auto err = File::open(err_file, FileOptions::replace());
  ASSERT_TRUE(out && err);
  auto second = spawn_with_output(OZO_LAUNCHER_EXE, {}, {}, *out, *err);
  ASSERT_TRUE(second) << second.error().text();
  struct Ender {
    ProcessHandle& p;
    ~Ender() {
      if (!p.wait_ended(0ms)) p.kill();
      (void)p.wait();
    }
  } ender{*second};

  // The start line comes right before the first try for the lock: from then
  // on the second start waits, and the lock goes free during that wait.
  const std::string start_line = "ozo-launcher v0.1.36 starting";
  ASSERT_TRUE(test::wait_for([&] { return file_text(err_file).starts_with(start_line); }, 60s)) << file_text(err_file);
  first.reset();

  // It went past the lock, read the configuration and started telemetry.
  // Then it either failed for want of a display and ended, or built its App
  // (whose first step, the endpoint race, reports itself) behind a window.
  // A start that failed and kept running would keep the lock from every
  // later start.
  const auto app_built = [&] { return file_text(err_file).find("[endpoint-race]") != std::string::npos; };
  ASSERT_TRUE(test::wait_for([&] { return second->wait_ended(0ms) || app_built(); }, 60s))
      << "neither ended nor built its App: " << file_text(err_file);
  EXPECT_TRUE(fs::exists(data / "telemetry")) << file_text(err_file);
  if (!second->wait_ended(0ms)) return;  // a window: the Ender ends it
  auto exit = second->wait();
  ASSERT_TRUE(exit) << exit.error().text();
  std::string text = file_text(err_file);
  if (test::kTextModeStreams) std::erase(text, '\r');
  EXPECT_EQ(exit->code, std::optional<int>(1)) << text;
  EXPECT_TRUE(text.starts_with(start_line + "\n")) << text;
  EXPECT_NE(text.find("\nError: "), std::string::npos) << text;
  SingleInstanceLock after;
  EXPECT_EQ(after.try_acquire().status, LockStatus::Acquired);
}

#endif  // OZO_LAUNCHER_EXE

}  // namespace
}  // namespace ozo
