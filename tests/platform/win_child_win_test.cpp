#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/detached_process.h"
#include "platform/file.h"
#include "platform/single_instance.h"
#include "platform/win_child.h"
#include "support/scoped_env.h"

namespace ozo::test {

namespace fs = std::filesystem;

fs::path self_exe() {
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return fs::path(buf);
}

std::vector<std::string> child_args() { return {"--gtest_filter=WinChild.PlaysItsRole"}; }

std::vector<std::pair<std::string, std::string>> child_env(const std::string& role, const std::string& arg) {
  // "-1" for both means "not sharded" to GoogleTest, so the one test runs.
  return {{"OZO_WIN_CHILD_ROLE", role},
          {"OZO_WIN_CHILD_ARG", arg},
          {"GTEST_TOTAL_SHARDS", "-1"},
          {"GTEST_SHARD_INDEX", "-1"}};
}

Result<ProcessHandle> start_child(const fs::path& dir, const std::string& role, const std::string& arg) {
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const auto& [name, value] : child_env(role, arg)) env.push_back(std::make_unique<ScopedEnv>(name.c_str(), value));
  auto out = File::open(dir / (role + ".out"), FileOptions::replace());
  auto err = File::open(dir / (role + ".err"), FileOptions::replace());
  if (!out || !err) return fail("cannot open the child's output files");
  return spawn_with_output(self_exe(), child_args(), {}, *out, *err);
}

namespace {

std::vector<std::pair<std::string, int (*)(const std::string&)>>& added_roles() {
  static std::vector<std::pair<std::string, int (*)(const std::string&)>> roles;
  return roles;
}

}  // namespace

ChildRole::ChildRole(const char* name, int (*play)(const std::string& arg)) { added_roles().emplace_back(name, play); }

namespace {

int play(const std::string& role, const std::string& arg) {
  for (const auto& [name, fn] : added_roles())
    if (name == role) return fn(arg);
  if (role == "exit-code") return std::stoi(arg);
  if (role == "sleep") {
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(arg)));
    return 0;
  }
  if (role == "mutex") {
    // 10: acquired, 11: held by another process, 12: failed.
    SingleInstanceLock lock(arg);
    switch (lock.try_acquire().status) {
      case LockStatus::Acquired: return 10;
      case LockStatus::HeldByAnother: return 11;
      case LockStatus::Failed: return 12;
    }
    return 12;
  }
  if (role == "start-detached") {
    // Starts a sleeper that must outlive us, writes its id to `arg`, leaves.
    const auto exe = self_exe().u8string();
    std::vector<std::string> argv = {std::string(exe.begin(), exe.end())};
    for (auto& a : child_args()) argv.push_back(a);
    auto pid = spawn_detached(argv, environment_with(child_env("sleep", "60")));
    if (!pid) return 20;
    std::ofstream(fs::path(arg)) << *pid;
    return 0;
  }
  return 99;
}

}  // namespace

// Not a test of its own: a copy of the program started by a test runs only
// this, in the role its environment names, and ends with the role's code.
TEST(WinChild, PlaysItsRole) {
  const char* role = std::getenv("OZO_WIN_CHILD_ROLE");
  if (!role || !*role) GTEST_SKIP() << "only in a helper process";
  const char* arg = std::getenv("OZO_WIN_CHILD_ARG");
  const int code = play(role, arg ? arg : "");
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace ozo::test
