#include "app/open_url.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string>

#include "core/files.h"
#include "core/thread.h"

extern char** environ;

namespace ozo {

namespace {

bool has_control_bytes(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

Result<void> open_url(std::string_view text) { return open_with("xdg-open", text); }

Result<void> open_with(std::string_view handler, std::string_view text) {
  // What reaches the handler starts with a scheme letter or "/", so it can
  // never be taken for one of its options.
  if (has_control_bytes(text)) return fail("open_url: control characters in the address");
  if (!text.starts_with('/')) {
    if (!is_web_url(text)) return fail("open_url: not an http(s) address or an absolute path");
  } else {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(text), ec))
      return fail("open_url: " + std::string(text) + ": " + (ec ? ec.message() : errno_text(ENOENT)));
  }

  std::string arg(text);
  std::string program(handler);
  char* argv[] = {program.data(), arg.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int err = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return fail(errno_text(err));
  // xdg-open ends as soon as it has handed the text on; reap it.
  (void)spawn_named("ozo-open-url", [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  return {};
}

}  // namespace ozo
