#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <cwctype>
#include <utility>

#include "core/thread.h"
#include "platform/process.h"
#include "platform/win_text.h"

namespace ozo {

namespace {

HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

Result<ProcessExit> exit_of(HANDLE h) {
  DWORD code = 0;
  if (!GetExitCodeProcess(h, &code)) return fail(win::last_error_text());
  ProcessExit e;
  e.code = static_cast<int>(code);
  return e;
}

bool is_file(const std::filesystem::path& p) {
  const DWORD attrs = GetFileAttributesW(p.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// `program` as it is, or with ".exe" when it names no extension.
std::optional<std::filesystem::path> executable_in(const std::filesystem::path& dir,
                                                   const std::filesystem::path& program) {
  auto candidate = dir / program;
  if (is_file(candidate)) return candidate;
  if (!program.has_extension()) {
    candidate += L".exe";
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// An inheritable copy of `h` for a child's standard stream.
HANDLE inheritable(HANDLE h) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

HANDLE open_null_input() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

}  // namespace

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), pid_(std::exchange(other.pid_, 0)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNone) CloseHandle(handle_of(handle_));
    handle_ = std::exchange(other.handle_, kNone);
    pid_ = std::exchange(other.pid_, 0);
  }
  return *this;
}

ProcessHandle::~ProcessHandle() {
  if (handle_ != kNone) CloseHandle(handle_of(handle_));
}

Result<ProcessHandle> ProcessHandle::open(std::uint32_t pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid);
  if (!h) return fail(win::last_error_text());
  return ProcessHandle(reinterpret_cast<std::intptr_t>(h), pid);
}

Result<ProcessHandle> ProcessHandle::duplicate() const {
  if (handle_ == kNone) return fail("no process");
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle_of(handle_), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return fail(win::last_error_text());
  return ProcessHandle(reinterpret_cast<std::intptr_t>(copy), pid_);
}

bool ProcessHandle::wait_ended(std::chrono::milliseconds timeout) const {
  if (handle_ == kNone) return false;
  const DWORD ms = timeout.count() < 0 ? INFINITE : static_cast<DWORD>(std::min<long long>(timeout.count(), 0x7FFFFFFF));
  return WaitForSingleObject(handle_of(handle_), ms) == WAIT_OBJECT_0;
}

Result<std::optional<ProcessExit>> ProcessHandle::try_wait() {
  if (handle_ == kNone) return fail("no game process");
  const DWORD r = WaitForSingleObject(handle_of(handle_), 0);
  if (r == WAIT_TIMEOUT) return std::optional<ProcessExit>{};
  if (r != WAIT_OBJECT_0) return fail(win::last_error_text());
  auto e = exit_of(handle_of(handle_));
  if (!e) return std::unexpected(std::move(e.error()));
  return std::optional<ProcessExit>(*e);
}

Result<ProcessExit> ProcessHandle::wait() {
  if (handle_ == kNone) return fail("no game process");
  if (WaitForSingleObject(handle_of(handle_), INFINITE) != WAIT_OBJECT_0) return fail(win::last_error_text());
  return exit_of(handle_of(handle_));
}

void ProcessHandle::kill() {
  if (handle_ != kNone) TerminateProcess(handle_of(handle_), 1);
}

Result<ProcessHandle> spawn_with_output(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        const std::filesystem::path& working_dir, File& out, File& err) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(win::narrow(program.wstring()));
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring command = win::command_line(argv);

  HANDLE in_h = open_null_input();
  HANDLE out_h = inheritable(handle_of(out.native()));
  HANDLE err_h = inheritable(handle_of(err.native()));
  auto close_streams = [&] {
    for (HANDLE h : {in_h, out_h, err_h})
      if (h) CloseHandle(h);
  };
  if (!in_h || !out_h || !err_h) {
    auto text = win::last_error_text();
    close_streams();
    return fail(text);
  }

  // Only the three streams are inherited, never another handle of ours.
  HANDLE inherited[] = {in_h, out_h, err_h};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                 nullptr)) {
    auto text = win::last_error_text();
    close_streams();
    return fail(text);
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in_h;
  si.StartupInfo.hStdOutput = out_h;
  si.StartupInfo.hStdError = err_h;
  si.lpAttributeList = attributes;
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr,
                                 working_dir.empty() ? nullptr : working_dir.c_str(), &si.StartupInfo, &pi);
  const DWORD e = ok ? 0 : GetLastError();
  DeleteProcThreadAttributeList(attributes);
  close_streams();
  if (!ok) return fail(win::error_text(e));
  CloseHandle(pi.hThread);
  return ProcessHandle(reinterpret_cast<std::intptr_t>(pi.hProcess), pi.dwProcessId);
}

std::optional<std::filesystem::path> find_program(const std::filesystem::path& program) {
  std::wstring self(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (n > 0 && n < self.size()) {
    self.resize(n);
    if (auto found = executable_in(std::filesystem::path(self).parent_path(), program)) return found;
  }
  const DWORD len = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (len == 0) return std::nullopt;
  std::wstring path(len, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), len));
  std::wstring_view rest = path;
  while (true) {
    auto semi = rest.find(L';');
    std::filesystem::path dir(rest.substr(0, semi));
    // An empty or relative entry means the working folder; never search it implicitly.
    if (!dir.empty() && dir.is_absolute()) {
      if (auto found = executable_in(dir, program)) return found;
    }
    if (semi == std::wstring_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

Result<void> shell_open(std::string_view text) {
  // The shell may take its time with an unknown handler: a thread of its own
  // keeps the caller free, as a detached xdg-open does.
  std::wstring target = win::wide(text);
  bool started = spawn_named("ozo-open-url", [target] {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (r <= 32) std::fprintf(stderr, "open_url: ShellExecuteW failed (%lld)\n", static_cast<long long>(r));
    if (SUCCEEDED(com)) CoUninitialize();
  });
  if (!started) return fail("open_url: no thread for the shell");
  return {};
}

Result<void> run_handler(std::string_view handler, std::string_view text) {
  std::wstring command = win::command_line({std::string(handler), std::string(text)});
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No application name: the handler is looked up as the system does.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                      nullptr, nullptr, &si, &pi))
    return fail(win::last_error_text());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

Result<std::filesystem::path> current_executable() {
  std::wstring self(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (n == 0 || n >= self.size()) return fail(win::last_error_text());
  self.resize(n);
  return std::filesystem::path(self);
}

std::optional<std::string> environment_value(std::string_view name) {
  const std::wstring wide_name = win::wide(name);
  SetLastError(ERROR_SUCCESS);
  DWORD len = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (len == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(len, L'\0');
  // The value may change between the two calls: ask again until it fits.
  for (;;) {
    const DWORD got = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (got < value.size()) {
      value.resize(got);
      return win::narrow(value);
    }
    value.resize(got);
  }
}

}  // namespace ozo
