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
// Beside the script: exists exactly as long as this process runs.
constexpr const wchar_t* kAliveName = L"ozo-storage-move-cleanup.lock";

// Windows' own spelling: every "/" a "\".
std::string backslashed(const std::filesystem::path& p) {
  std::string text = path_utf8(p);
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

// A file that lives exactly as long as this process: opened delete-on-close
// and never closed, so the system removes it when the process ends, however
// it ends. The script waits for it to go as well as for the process id:
// tasklist may be missing or a stub (Wine's prints nothing), and a process
// id can be reused.
bool mark_alive(const std::filesystem::path& dir) {
  static HANDLE alive = INVALID_HANDLE_VALUE;
  if (alive != INVALID_HANDLE_VALUE) return true;
  alive = CreateFileW((dir / kAliveName).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  return alive != INVALID_HANDLE_VALUE;
}

// The script line that removes the folder named by the variable `name`.
// Expanded values are not parsed as commands, but some command interpreters
// (Wine's) expand them once more: a value with "%" is read through delayed
// expansion instead, which such interpreters spoil only for a "!".
std::string removal(const std::string& command, const std::string& name, const std::string& value) {
  if (value.find('%') != std::string::npos && value.find('!') == std::string::npos)
    return "setlocal EnableDelayedExpansion\r\n" + command + " \"!" + name + "!\" 2>nul\r\nendlocal\r\n";
  return command + " \"%" + name + "%\" 2>nul\r\n";
}

}  // namespace

void remove_after_exit(const std::vector<std::filesystem::path>& leftovers, const std::filesystem::path& root) {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return;
  const std::filesystem::path script = dir / kScriptName;
  if (!mark_alive(dir)) return;
  // The paths arrive as variables of the script's environment: their values
  // are expanded once and never parsed as commands, whatever "&" or "^" a
  // folder's name holds.
  const std::string root_text = backslashed(root);
  std::vector<std::pair<std::string, std::string>> vars{{"OZO_CLEANUP_ROOT", root_text}};
  const std::string pid = std::to_string(GetCurrentProcessId());
  std::string text =
      "@echo off\r\n"
      ":waitpid\r\n"
      "tasklist /FI \"PID eq " + pid + "\" 2>nul | find \"" + pid + "\" >nul\r\n"
      "if not errorlevel 1 (\r\n"
      "ping 127.0.0.1 -n 2 > nul\r\n"
      "goto waitpid\r\n"
      ")\r\n"
      "if exist \"%~dp0ozo-storage-move-cleanup.lock\" (\r\n"
      "ping 127.0.0.1 -n 2 > nul\r\n"
      "goto waitpid\r\n"
      ")\r\n";
  for (std::size_t i = 0; i < leftovers.size(); ++i) {
    const std::string name = "OZO_CLEANUP_" + std::to_string(i + 1);
    const std::string value = backslashed(leftovers[i]);
    vars.emplace_back(name, value);
    text += removal("rmdir /s /q", name, value);
  }
  text += removal("rmdir", "OZO_CLEANUP_ROOT", root_text);
  text += "del \"%~f0\"\r\n";
  if (!write_file_atomic(script, text)) return;
  (void)spawn_detached({path_utf8(script)}, environment_with(vars));
}

}  // namespace ozo
