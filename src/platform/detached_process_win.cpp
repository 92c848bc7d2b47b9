#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cerrno>
#include <cwctype>

#include "core/files.h"
#include "platform/detached_process.h"
#include "platform/win_text.h"

namespace ozo {

namespace {

bool ends_with_ascii_ci(std::wstring_view s, std::wstring_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (std::towlower(s[s.size() - suffix.size() + i]) != suffix[i]) return false;
  return true;
}

std::wstring system_shell() {
  wchar_t dir[MAX_PATH] = {};
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  return (n > 0 && n < MAX_PATH ? std::wstring(dir, n) : std::wstring(L"C:\\Windows\\System32")) + L"\\cmd.exe";
}

}  // namespace

Result<std::uint32_t> spawn_detached(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                     DetachedStreams streams) {
  if (argv.empty() || argv[0].empty()) return fail(errno_text(ENOENT));
  std::wstring application = win::wide(argv[0]);
  std::wstring command = win::command_line(argv);
  if (ends_with_ascii_ci(application, L".bat") || ends_with_ascii_ci(application, L".cmd")) {
    // A batch file runs in the command interpreter, whose own parsing of
    // arguments is no place for outside text: the script takes none.
    if (argv.size() != 1) return fail(errno_text(EINVAL));
    command = L"cmd.exe /d /c \"" + win::quote_argument(application) + L"\"";
    application = system_shell();
  }
  std::wstring block;
  for (const auto& entry : env) {
    block += win::wide(entry);
    block.push_back(L'\0');
  }
  block.push_back(L'\0');

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // With Discard a console program gets no window; otherwise it leaves our console.
  const DWORD flags = (streams == DetachedStreams::Discard ? CREATE_NO_WINDOW : DETACHED_PROCESS) |
                      CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  if (!CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, FALSE, flags, block.data(), nullptr, &si,
                      &pi))
    return fail(win::last_error_text());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<std::uint32_t>(pi.dwProcessId);
}

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides) {
  // Names are compared without case, as Windows does.
  auto same_name = [](std::string_view entry, std::string_view name) {
    if (entry.size() <= name.size() || entry[name.size()] != '=') return false;
    for (std::size_t i = 0; i < name.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(entry[i])) != std::tolower(static_cast<unsigned char>(name[i])))
        return false;
    return true;
  };
  std::vector<std::string> out;
  if (wchar_t* block = GetEnvironmentStringsW()) {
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
