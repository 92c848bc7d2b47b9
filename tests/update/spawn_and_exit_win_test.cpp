// The old core's last act on Windows, in helper copies of this program: a
// start of the staged build with no console and no arguments, then the end
// of the process with code 0; and the update restart's choice between the
// host program and the staged build, started for real.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cwctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/app_harness.h"
#include "app/frame_update.h"
#include "core/files.h"
#include "platform/win_child.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update/install_dir.h"
#include "support/wait_for.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the started program saw of itself, one line:
// "<argument count> <console: 0 or 1> <own path>".
struct StartReport {
  int args = -1;
  int console = -1;
  std::string exe;
};

std::optional<StartReport> read_report(const fs::path& file) {
  test::wait_for([&] { return fs::exists(file); }, 30s, 50ms);
  std::ifstream in(file);
  StartReport r;
  if (!(in >> r.args >> r.console)) return std::nullopt;
  std::getline(in >> std::ws, r.exe);
  return r;
}

const test::ChildRole kReportStart("report-start", [](const std::string& report) {
  int argc = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) LocalFree(argv);
  std::wstring exe(32768, L'\0');
  exe.resize(GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
  const std::string text =
      std::to_string(argc - 1) + " " + (GetConsoleWindow() ? "1" : "0") + " " + path_utf8(fs::path(exe)) + "\n";
  const fs::path tmp = fs::path(report + ".tmp");
  std::ofstream(tmp, std::ios::binary) << text;
  std::error_code ec;
  fs::rename(tmp, report, ec);
  return 0;
});

// Makes the next program this process starts play "report-start" into
// `report`: it inherits the environment, and the filter picks the role's
// test, since the hand-off passes no arguments.
void started_program_reports_to(const std::string& report) {
  test::set_env("OZO_WIN_CHILD_ROLE", "report-start");
  test::set_env("OZO_WIN_CHILD_ARG", report);
  test::set_env("GTEST_FILTER", "WinChild.PlaysItsRole");
}

// arg: "<program>|<report file>".
const test::ChildRole kSpawnAndExit("spawn-and-exit", [](const std::string& arg) {
  const auto bar = arg.find('|');
  started_program_reports_to(arg.substr(bar + 1));
  spawn_and_exit(fs::path(arg.substr(0, bar)));
  return 40;  // never reached
});

// arg: "<install folder>|<staged version>|<report file>"; this copy plays
// the running core 0.1.36 of that folder.
const test::ChildRole kRestartForUpdate("restart-for-update", [](const std::string& arg) {
  std::istringstream in(arg);
  std::string bin, version, report;
  std::getline(in, bin, '|');
  std::getline(in, version, '|');
  std::getline(in, report, '|');
  test::AppHarness h;
  auto app = h.app("http://127.0.0.1:9");
  app->staged_version = version;
  started_program_reports_to(report);
  FrameSystem system = system_frame_system();
  system.current_exe = [bin]() -> Result<fs::path> { return fs::path(bin) / "core-0.1.36" / "launcher-core.exe"; };
  restart_for_update(*app, system);
  return 41;  // never reached
});

// The same path as Windows spells it: separators and letter case aside (the
// copies are hard links of one file, so a file-identity test cannot tell
// them apart).
bool same_path(const fs::path& a, const fs::path& b) {
  auto spelled = [](const fs::path& p) {
    std::wstring t = p.lexically_normal().wstring();
    for (wchar_t& c : t) c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(c));
    return t;
  };
  return spelled(a) == spelled(b);
}

// A start-able copy of this program at `at`.
void place_program(const fs::path& at) {
  fs::create_directories(at.parent_path());
  std::error_code ec;
  fs::create_hard_link(test::self_exe(), at, ec);
  if (ec) fs::copy_file(test::self_exe(), at, fs::copy_options::overwrite_existing);
}

int run_child(const fs::path& dir, const std::string& role, const std::string& arg) {
  auto child = test::start_child(dir, role, arg);
  EXPECT_TRUE(child.has_value()) << child.error().text();
  if (!child) return -1;
  if (!child->wait_ended(60s)) {
    child->kill();
    ADD_FAILURE() << role << " did not end";
    return -1;
  }
  auto exit = child->wait();
  EXPECT_TRUE(exit.has_value());
  return exit && exit->code ? *exit->code : -1;
}

TEST(SpawnAndExitWin, StartsTheStagedBuildWithoutConsoleOrArgumentsAndEndsWithZero) {
  test::TempDir dir("ozo-handoff");
  const fs::path core = dir / "bin" / "core-0.1.40" / "launcher-core.exe";
  place_program(core);
  const fs::path report = dir / "started.txt";

  EXPECT_EQ(run_child(dir.path(), "spawn-and-exit", path_utf8(core) + "|" + path_utf8(report)), 0);
  const auto seen = read_report(report);
  ASSERT_TRUE(seen) << "the staged build did not start";
  EXPECT_EQ(seen->args, 0);
  EXPECT_EQ(seen->console, 0) << "a detached start has no console";
  EXPECT_TRUE(same_path(fs::path(seen->exe), core)) << seen->exe;
}

TEST(SpawnAndExitWin, EndsWithZeroWhenTheProgramIsMissing) {
  test::TempDir dir("ozo-handoff");
  const fs::path report = dir / "started.txt";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_child(dir.path(), "spawn-and-exit", path_utf8(dir / "no-such" / "launcher-core.exe") + "|" +
                                                         path_utf8(report)),
            0);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  EXPECT_FALSE(fs::exists(report));
}

TEST(SpawnAndExitWin, UpdateRestartStartsTheHostElseTheStagedBuild) {
  struct Case {
    bool host;
    std::string expected;  // relative to the install folder
  };
  for (const Case& c : {Case{true, "OZOLauncher.exe"}, Case{false, "core-0.1.40/launcher-core.exe"}}) {
    SCOPED_TRACE(c.expected);
    test::TempDir dir("ozo-restart");
    const fs::path bin = dir / "bin";
    place_program(bin / "core-0.1.40" / "launcher-core.exe");
    if (c.host) place_program(bin / "OZOLauncher.exe");
    const fs::path report = dir / "started.txt";

    EXPECT_EQ(run_child(dir.path(), "restart-for-update", path_utf8(bin) + "|0.1.40|" + path_utf8(report)), 0);
    const auto seen = read_report(report);
    ASSERT_TRUE(seen) << "nothing started";
    EXPECT_TRUE(same_path(fs::path(seen->exe), bin / c.expected)) << seen->exe;
    EXPECT_EQ(seen->args, 0);
    EXPECT_EQ(seen->console, 0);
  }
}

}  // namespace
}  // namespace ozo
