/*
 * Leaves the deletion to a detached shell that polls this process's id once a second with "kill
 * -0", which sends no signal.
 */
#include <unistd.h>

#include <string>

#include "core/files.h"
#include "platform/cleanup_after_exit.h"
#include "platform/detached_process.h"

namespace ozo {

void remove_after_exit(const std::vector<std::filesystem::path>& leftovers, const std::filesystem::path& root) {
  // The word after the script text becomes $0, so the process id is $1 and the root $2; "shift 2"
  // leaves just the leftovers in "$@".
  std::vector<std::string> argv{"/bin/sh", "-c",
                                "pid=$1; root=$2; shift 2; while kill -0 \"$pid\" 2>/dev/null; do sleep 1; done; "
                                "rm -rf -- \"$@\"; rmdir -- \"$root\" 2>/dev/null; exit 0",
                                "ozo-storage-cleanup", std::to_string(::getpid()), path_utf8(root)};
  for (const auto& p : leftovers) argv.push_back(path_utf8(p));
  (void)spawn_detached(argv, environment_with({}));
}

}  // namespace ozo
