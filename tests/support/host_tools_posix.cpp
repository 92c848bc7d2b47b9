/*
 * Runs a host program without a shell, silencing its output and waiting for its exit code, and
 * looks for executables on PATH.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/release_fixtures.h"

extern char** environ;

namespace ozo::test {

int run_tool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The spawn call wants writable, null-terminated strings, so the pointers lead into this copy,
  // which must outlive the call.
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  // A signal may interrupt the wait; trying again avoids leaving the child unreaped.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child killed by a signal gives -1, just like one that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_tool(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::stringstream ss(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (!dir.empty() && ::access((std::filesystem::path(dir) / std::string(name)).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace ozo::test
