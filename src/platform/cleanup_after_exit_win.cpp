#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string>

#include "core/files.h"
#include "platform/cleanup_after_exit.h"
#include "platform/detached_process.h"

namespace ozo {

namespace {

constexpr const char* kScriptName = "ozo-storage-move-cleanup.bat";

// Windows' own spelling: every "/" a "\".
std::string backslashed(const std::filesystem::path& p) {
  std::string text = path_utf8(p);
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

}  // namespace

void remove_after_exit(const std::vector<std::filesystem::path>& leftovers, const std::filesystem::path& root) {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return;
  const std::filesystem::path script = dir / kScriptName;
  // The paths arrive as variables of the script's environment: their values
  // are expanded once and never parsed as commands, whatever "%" or "&" a
  // folder's name holds.
  std::vector<std::pair<std::string, std::string>> vars{{"OZO_CLEANUP_ROOT", backslashed(root)}};
  const std::string pid = std::to_string(GetCurrentProcessId());
  std::string text =
      "@echo off\r\n"
      ":waitpid\r\n"
      "tasklist /FI \"PID eq " + pid + "\" 2>nul | find \"" + pid + "\" >nul\r\n"
      "if not errorlevel 1 (\r\n"
      "ping 127.0.0.1 -n 2 > nul\r\n"
      "goto waitpid\r\n"
      ")\r\n";
  for (std::size_t i = 0; i < leftovers.size(); ++i) {
    const std::string name = "OZO_CLEANUP_" + std::to_string(i + 1);
    vars.emplace_back(name, backslashed(leftovers[i]));
    text += "rmdir /s /q \"%" + name + "%\" 2>nul\r\n";
  }
  text += "rmdir \"%OZO_CLEANUP_ROOT%\" 2>nul\r\n";
  text += "del \"%~f0\"\r\n";
  if (!write_file_atomic(script, text)) return;
  (void)spawn_detached({path_utf8(script)}, environment_with(vars));
}

}  // namespace ozo
