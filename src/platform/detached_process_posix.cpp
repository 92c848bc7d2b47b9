/*
 * Builds a NAME=VALUE list from this process's environment, with overridden names left out and the
 * overrides appended at the end.
 */
#include "platform/detached_process.h"

extern char** environ;

namespace ozo {

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    // The "=" is part of the match: overriding "PATH" drops "PATH=/bin" but keeps "PATHEXT=x".
    for (const auto& [name, value] : overrides) replaced = replaced || entry.starts_with(name + "=");
    if (!replaced) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
  return out;
}

}  // namespace ozo
