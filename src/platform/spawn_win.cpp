/*
 * Prepares the application path, command line, environment block, streams and flags for one
 * CreateProcessW call, then cleans up and hands out the pid. Either three inheritable stream
 * handles are passed by way of an attribute list, or none is and the program is detached from the
 * console. Those handles are made here and closed here whether or not the start succeeds, so the
 * caller's own stay open. A program that joins a job is created suspended, assigned and then
 * resumed, in that order.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cerrno>
#include <cwctype>

#include "core/files.h"
#include "platform/spawn.h"
#include "platform/win_text.h"

namespace ozo {

namespace {

// Only s is folded, so the suffix must be given in lower case: "Run.BAT" matches L".bat".
bool ends_with_ascii_ci(std::wstring_view s, std::wstring_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (std::towlower(s[s.size() - suffix.size() + i]) != suffix[i]) return false;
  return true;
}

std::wstring system_shell() {
  wchar_t dir[MAX_PATH] = {};
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  // On success n is the length without the terminator. Zero is a failure and MAX_PATH or more
  // means the buffer was too small; both take the fixed path.
  return (n > 0 && n < MAX_PATH ? std::wstring(dir, n) : std::wstring(L"C:\\Windows\\System32")) + L"\\cmd.exe";
}

// An inheritable handle for one standard stream: a copy of ours, or the null
// device. Nothing when the system refuses.
HANDLE stream_handle(std::intptr_t stream, int index) {
  if (stream == kStreamNull) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileW(L"NUL", index == 0 ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr);
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not null, while the caller
    // tests for null alone.
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
  }
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(stream), GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

}  // namespace

Result<Spawned> spawn_process(const SpawnRequest& request) {
  if (request.argv.empty() || request.argv[0].empty()) return fail(errno_text(ENOENT));
  // Left empty, this makes CreateProcessW take the program from the command line and search for
  // it.
  std::wstring application = request.search_path ? std::wstring() : win::wide(request.argv[0]);
  std::wstring command = win::command_line(request.argv);
  if (ends_with_ascii_ci(application, L".bat") || ends_with_ascii_ci(application, L".cmd")) {
    // A batch file runs in the command interpreter, whose own parsing of
    // arguments is no place for outside text: the script takes none.
    if (request.argv.size() != 1) return fail(errno_text(EINVAL));
    // The /d switch skips AutoRun commands, and the outer quotes are the pair that /c strips,
    // which leaves the quoted path intact.
    command = L"cmd.exe /d /c \"" + win::quote_argument(application) + L"\"";
    application = system_shell();
  }
  std::wstring block;
  // Each entry ends in a NUL and the block in one more: A=1 and B=2 become A=1\0B=2\0\0.
  if (request.environment) {
    for (const auto& entry : *request.environment) {
      block += win::wide(entry);
      block.push_back(L'\0');
    }
    block.push_back(L'\0');
  }

  // Streams of the launcher's own are not handed on: such a program leaves
  // our console instead (DETACHED_PROCESS).
  const bool own_streams = request.streams[0] == kStreamInherit;
  HANDLE streams[3] = {};
  auto close_streams = [&] {
    for (HANDLE h : streams)
      if (h) CloseHandle(h);
  };
  std::vector<unsigned char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  if (!own_streams) {
    for (int i = 0; i < 3; ++i) {
      streams[i] = stream_handle(request.streams[static_cast<std::size_t>(i)], i);
      if (!streams[i]) {
        auto text = win::last_error_text();
        close_streams();
        return fail(text);
      }
    }
    // Only the three streams are inherited, never another handle of ours.
    SIZE_T size = 0;
    // This call is expected to fail; it is made for the size it reports.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage.resize(size);
    attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    // The list keeps a pointer to the streams array, not a copy, so the array must outlive the
    // CreateProcessW call.
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, streams, sizeof streams, nullptr,
                                   nullptr)) {
      auto text = win::last_error_text();
      close_streams();
      return fail(text);
    }
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = streams[0];
    si.StartupInfo.hStdOutput = streams[1];
    si.StartupInfo.hStdError = streams[2];
    si.lpAttributeList = attributes;
  }

  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (own_streams ? DETACHED_PROCESS : CREATE_NO_WINDOW);
  if (attributes) flags |= EXTENDED_STARTUPINFO_PRESENT;
  if (request.group == SpawnGroup::Session) flags |= CREATE_NEW_PROCESS_GROUP;
  // Suspended until it is in its job, so that nothing it starts escapes.
  const bool join = request.group == SpawnGroup::Own && request.job != 0;
  if (join) flags |= CREATE_SUSPENDED;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, hence the mutable buffer. Inheritance has to
  // be on for the handle list to take effect.
  const BOOL ok = CreateProcessW(application.empty() ? nullptr : application.c_str(), command.data(), nullptr, nullptr,
                                 attributes ? TRUE : FALSE, flags, block.empty() ? nullptr : block.data(),
                                 request.working_dir.empty() ? nullptr : request.working_dir.c_str(), &si.StartupInfo,
                                 &pi);
  // Saved before the cleanup below, whose calls may replace the last error.
  const DWORD error = ok ? 0 : GetLastError();
  if (attributes) DeleteProcThreadAttributeList(attributes);
  close_streams();
  if (!ok) return fail(win::error_text(error));
  if (join) {
    AssignProcessToJobObject(reinterpret_cast<HANDLE>(request.job), pi.hProcess);
    ResumeThread(pi.hThread);
  }
  CloseHandle(pi.hThread);
  if (!request.keep_process) {
    CloseHandle(pi.hProcess);
    return Spawned{pi.dwProcessId, 0};
  }
  return Spawned{pi.dwProcessId, reinterpret_cast<std::intptr_t>(pi.hProcess)};
}

}  // namespace ozo
