/*
 * Follows processes through Windows process HANDLEs and starts them through spawn_process. A
 * ProcessHandle owns one HANDLE, which becomes signalled when the process ends; the exit code is
 * read only after that. Links and folders go to ShellExecuteW on a thread of their own, while a
 * named handler is started like any other program. The remaining functions look up executables and
 * environment values, converting between the system's UTF-16 and our UTF-8.
 */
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
#include "platform/spawn.h"
#include "platform/win_text.h"

namespace ozo {

namespace {

HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Call it only once the process has ended: a running one reports STILL_ACTIVE (259) as if it were
// its exit code. The signal stays empty on Windows, and large codes turn negative, so 0xC0000005
// becomes -1073741819.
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
  // "tool" is tried as "tool" and then "tool.exe". "tool.v2" already counts as having an
  // extension, so only the exact name is tried.
  if (!program.has_extension()) {
    candidate += L".exe";
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), pid_(std::exchange(other.pid_, 0)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    // The handle owned so far is closed before the new one is taken over; the self-assignment test
    // keeps that from closing the very handle being assigned.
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
  // SYNCHRONIZE is for the waits, the query right for the exit code and PROCESS_TERMINATE for
  // kill. If the system refuses one of them, the whole open fails.
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid);
  if (!h) return fail(win::last_error_text());
  return ProcessHandle(reinterpret_cast<std::intptr_t>(h), pid);
}

Result<ProcessHandle> ProcessHandle::duplicate() const {
  if (handle_ == kNone) return fail("no process");
  HANDLE copy = nullptr;
  // DUPLICATE_SAME_ACCESS copies the rights of the original, so the 0 passed as access mask is
  // ignored. The copy is not inheritable and is closed on its own.
  if (!DuplicateHandle(GetCurrentProcess(), handle_of(handle_), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return fail(win::last_error_text());
  return ProcessHandle(reinterpret_cast<std::intptr_t>(copy), pid_);
}

bool ProcessHandle::wait_ended(std::chrono::milliseconds timeout) const {
  if (handle_ == kNone) return false;
  // INFINITE is 0xFFFFFFFF, so a long timeout must not reach or wrap past it. The cap turns
  // 5,000,000,000 ms into 2,147,483,647 ms, about 24 days.
  const DWORD ms = timeout.count() < 0 ? INFINITE : static_cast<DWORD>(std::min<long long>(timeout.count(), 0x7FFFFFFF));
  return WaitForSingleObject(handle_of(handle_), ms) == WAIT_OBJECT_0;
}

Result<std::optional<ProcessExit>> ProcessHandle::try_wait() {
  if (handle_ == kNone) return fail("no game process");
  // A zero timeout only asks for the state: WAIT_TIMEOUT means still running. Nothing is reaped on
  // Windows, so the exit can be read again for as long as the handle is open.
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
  // The ended process reports exit code 1, the value given here. The call does not wait for the
  // end; use wait for that.
  if (handle_ != kNone) TerminateProcess(handle_of(handle_), 1);
}

Result<ProcessHandle> spawn_with_output(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        const std::filesystem::path& working_dir, File& out, File& err) {
  SpawnRequest request;
  request.argv.push_back(win::narrow(program.wstring()));
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.working_dir = working_dir;
  request.streams = {kStreamNull, out.native(), err.native()};
  // The result's process handle is needed below, where the ProcessHandle takes it over and closes
  // it later.
  request.keep_process = true;
  auto started = spawn_process(request);
  if (!started) return std::unexpected(std::move(started.error()));
  return ProcessHandle(started->process, started->pid);
}

std::optional<std::filesystem::path> find_program(const std::filesystem::path& program) {
  std::wstring self(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  // A result equal to the buffer size means the path was cut off; the folder beside the executable
  // is then skipped and only PATH is searched.
  if (n > 0 && n < self.size()) {
    self.resize(n);
    if (auto found = executable_in(std::filesystem::path(self).parent_path(), program)) return found;
  }
  const DWORD len = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (len == 0) return std::nullopt;
  std::wstring path(len, L'\0');
  // The first call counted the terminating null and this one does not, so the resize drops it:
  // "C:\a" gives 5, then 4.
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
  // The lambda takes a copy of the wide string, since the text behind the caller's view may be
  // gone before the thread runs. The caller hears only of a thread that did not start; a failure
  // of the shell goes to standard error.
  bool started = spawn_named("ozo-open-url", [target] {
    // ShellExecuteW may hand the work to COM-based shell extensions, which need COM set up on this
    // thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with a value above 32; lower values are error codes.
    if (r <= 32) std::fprintf(stderr, "open_url: ShellExecuteW failed (%lld)\n", static_cast<long long>(r));
    // Only a successful CoInitializeEx may be balanced by CoUninitialize.
    if (SUCCEEDED(com)) CoUninitialize();
  });
  if (!started) return fail("open_url: no thread for the shell");
  return {};
}

Result<void> run_handler(std::string_view handler, std::string_view text) {
  auto started = spawn_process(
      {.argv = {std::string(handler), std::string(text)}, .search_path = true, .group = SpawnGroup::Session});
  if (!started) return std::unexpected(std::move(started.error()));
  return {};
}

Result<std::filesystem::path> current_executable() {
  std::wstring self(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  // 0 is a failure and the full buffer size a cut-off path; a partial path is not returned.
  if (n == 0 || n >= self.size()) return fail(win::last_error_text());
  self.resize(n);
  return std::filesystem::path(self);
}

std::optional<std::string> environment_value(std::string_view name) {
  const std::wstring wide_name = win::wide(name);
  // A length of 0 can go with a variable that is set but empty. Clearing the last error first
  // keeps an old ERROR_ENVVAR_NOT_FOUND from making such a variable look unset.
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
    // When the value fits, the result is its length without the null; otherwise it is the size
    // needed, null included. For "abc" the buffer is 4 and the result 3, so it is done. Had the
    // value grown to 10 characters, the result would be 11, and the buffer grows to 11 for another
    // try.
    if (got < value.size()) {
      value.resize(got);
      return win::narrow(value);
    }
    value.resize(got);
  }
}

}  // namespace ozo
