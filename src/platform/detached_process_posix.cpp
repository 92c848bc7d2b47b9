#include "platform/detached_process.h"

#include "platform/spawn.h"

extern char** environ;

namespace ozo {

Result<std::uint32_t> spawn_detached(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                     DetachedStreams streams) {
  SpawnRequest request{.argv = argv, .environment = env, .group = SpawnGroup::Session};
  if (streams == DetachedStreams::Inherit) request.streams = {kStreamInherit, kStreamInherit, kStreamInherit};
  auto started = spawn_process(request);
  if (!started) return std::unexpected(std::move(started.error()));
  return started->pid;
}

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : overrides) replaced = replaced || entry.starts_with(name + "=");
    if (!replaced) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
  return out;
}

}  // namespace ozo
