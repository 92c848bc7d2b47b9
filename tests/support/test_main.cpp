// Every test process runs with its home, XDG folders and data folder inside a
// fresh temporary folder, and without a session bus, so nothing can reach the
// real home or the real keyring. (Under Wine the known folders live in the
// run's own temporary prefix.)
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/thread.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

// Nothing a test starts may outlive it: a worker still running into the next
// test (or the process's end) can touch what its test has destroyed. Each
// test that leaves one is named, and the run fails.
class WorkersEndWithTheirTest : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { before_ = ozo::running_worker_names(); }
  void OnTestEnd(const ::testing::TestInfo& test) override {
    // A worker told to stop may still be leaving its thread.
    std::vector<std::string> left;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
      left = extra();
      if (left.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    std::string names;
    for (const auto& n : left) names += " '" + n + "'";
    std::fprintf(stderr, "[ workers ] %s.%s left running:%s\n", test.test_suite_name(), test.name(), names.c_str());
    std::fflush(stderr);
    leaks.push_back(std::string(test.test_suite_name()) + "." + test.name() + ":" + names);
  }

  std::vector<std::string> leaks;

 private:
  // The workers running now that were not running when the test started.
  std::vector<std::string> extra() const {
    std::vector<std::string> now = ozo::running_worker_names(), before = before_, out;
    std::sort(now.begin(), now.end());
    std::sort(before.begin(), before.end());
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(out));
    return out;
  }

  std::vector<std::string> before_;
};

}  // namespace

int main(int argc, char** argv) {
  using ozo::test::set_env;
  using ozo::test::unset_env;
  std::setlocale(LC_ALL, "");
  static ozo::test::TempDir sandbox("ozo-test-home");
  const auto& root = sandbox.path();
  std::filesystem::create_directories(root / "home");
  set_env("HOME", (root / "home").string());
  set_env("XDG_DATA_HOME", (root / "xdg-data").string());
  set_env("XDG_CONFIG_HOME", (root / "xdg-config").string());
  set_env("XDG_RUNTIME_DIR", (root / "xdg-runtime").string());
  std::filesystem::create_directories(root / "xdg-runtime");
  set_env("OZO_GAME_DATA", (root / "game-data").string());
  unset_env("DBUS_SESSION_BUS_ADDRESS");
  unset_env("DISPLAY");
  unset_env("WAYLAND_DISPLAY");
  unset_env("OZO_INSTALL_ROOT");
  unset_env("OZO_BIN_DIR");
  ::testing::InitGoogleTest(&argc, argv);
  auto* workers = new WorkersEndWithTheirTest;
  ::testing::UnitTest::GetInstance()->listeners().Append(workers);
  int code = RUN_ALL_TESTS();
  if (!workers->leaks.empty()) {
    std::fprintf(stderr, "[ workers ] %zu tests left workers running:\n", workers->leaks.size());
    for (const auto& leak : workers->leaks) std::fprintf(stderr, "[ workers ]   %s\n", leak.c_str());
    code = code ? code : 1;
  }
  // Workers the tests started are asked to end; the process then ends as
  // the launcher's does, without destroying the static objects under them.
  std::vector<std::string> left;
  if (!ozo::stop_workers(std::chrono::seconds(3), &left)) {
    std::fprintf(stderr, "test process: %zu workers still running at exit:", left.size());
    for (const auto& name : left) std::fprintf(stderr, " '%s'", name.c_str());
    std::fprintf(stderr, "\n");
  } else {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  ozo::end_process_now(code);
}
