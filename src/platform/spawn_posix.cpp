/*
 * Turns a request into one posix_spawn call: argument and environment arrays, then file actions
 * for streams, folder and descriptors, then signal and group attributes. The arrays borrow the
 * request's strings, so the request must stay unchanged until the spawn returns. Nothing here
 * waits for the child; its pid is handed out, and a failure becomes the text of an errno value.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"

extern char** environ;

namespace ozo {

Result<Spawned> spawn_process(const SpawnRequest& request) {
  if (request.argv.empty() || request.argv[0].empty()) return fail(errno_text(ENOENT));
  std::vector<char*> argv;
  for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (request.environment) {
    for (const auto& e : *request.environment) envp.push_back(const_cast<char*>(e.c_str()));
    // A present but empty list still gets its terminator, so the child starts with no variables
    // rather than ours.
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child runs the file actions in the order they are added, so the streams are set up while
  // their source descriptors are still open and closefrom comes last.
  for (int fd = 0; fd < 3; ++fd) {
    const std::intptr_t stream = request.streams[static_cast<std::size_t>(fd)];
    if (stream == kStreamNull)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    else if (stream != kStreamInherit)
      posix_spawn_file_actions_adddup2(&actions, static_cast<int>(stream), fd);
  }
  if (!request.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.working_dir.c_str());
  // The single-instance lock above all must not live on in the new process.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // Signals as a fresh program expects them, whatever our threads block or
  // ignore.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (request.group == SpawnGroup::Own) {
    // Group 0 makes the child's pid its group id: a child with pid 4200 leads group 4200.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  } else if (request.group == SpawnGroup::Session) {
    flags |= POSIX_SPAWN_SETSID;
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  char** env = request.environment ? envp.data() : environ;
  const int rc = request.search_path ? ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), env)
                                     : ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The spawn calls return the error number, so rc is translated and not errno.
  if (rc != 0) return fail(errno_text(rc));
  return Spawned{static_cast<std::uint32_t>(pid), 0};
}

}  // namespace ozo
