/*
 * Starts a program in a session of its own through spawn_process and passes on just its process
 * id, so the caller has no handle to wait on.
 */
#include "platform/detached_process.h"

#include "platform/spawn.h"

namespace ozo {

Result<std::uint32_t> spawn_detached(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                     DetachedStreams streams) {
  SpawnRequest request{.argv = argv, .environment = env, .group = SpawnGroup::Session};
  // Otherwise the streams keep the defaults of SpawnRequest.
  if (streams == DetachedStreams::Inherit) request.streams = {kStreamInherit, kStreamInherit, kStreamInherit};
  auto started = spawn_process(request);
  if (!started) return std::unexpected(std::move(started.error()));
  return started->pid;
}

}  // namespace ozo
