/*
 * Builds a NAME=VALUE list in UTF-8 from the process's UTF-16 environment block, with overridden
 * names left out and the overrides appended at the end.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cctype>
#include <cwchar>

#include "platform/detached_process.h"
#include "platform/win_text.h"

namespace ozo {

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides) {
  // Names are compared without case, as Windows does.
  auto same_name = [](std::string_view entry, std::string_view name) {
    // The length test keeps the index in range, and the "=" must follow the name at once: "Path=x"
    // matches "PATH", "PATHEXT=x" does not.
    if (entry.size() <= name.size() || entry[name.size()] != '=') return false;
    for (std::size_t i = 0; i < name.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(entry[i])) != std::tolower(static_cast<unsigned char>(name[i])))
        return false;
    return true;
  };
  std::vector<std::string> out;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // The block is a run of NUL-ended strings closed by an empty one; the + 1 steps over each
    // terminator.
    for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
      std::string entry = win::narrow(e);
      bool replaced = false;
      for (const auto& [name, value] : overrides) replaced = replaced || same_name(entry, name);
      if (!replaced) out.push_back(std::move(entry));
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
  return out;
}

}  // namespace ozo
