#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <thread>

#include "platform/captured_process.h"
#include "platform/detached_process.h"
#include "platform/win_text.h"

namespace ozo {

namespace {

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset(HANDLE v = nullptr) {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = v;
  }
};

// Reads the pipe to its end; what goes past `cap` is read and dropped.
void drain(HANDLE pipe, std::string& out, std::size_t cap) {
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(pipe, buf, sizeof buf, &n, nullptr) || n == 0) return;
    if (out.size() < cap) out.append(buf, std::min<std::size_t>(n, cap - out.size()));
  }
}

}  // namespace

Result<CapturedRun> run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit,
                                 std::size_t max_capture, const std::vector<std::string>& child_env) {
  if (argv.empty() || argv[0].empty()) return fail(win::error_text(ERROR_FILE_NOT_FOUND));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle out_r, out_w, err_r, err_w;
  if (!CreatePipe(&out_r.h, &out_w.h, &inherit, 0) || !CreatePipe(&err_r.h, &err_w.h, &inherit, 0))
    return fail(win::last_error_text());
  SetHandleInformation(out_r.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_r.h, HANDLE_FLAG_INHERIT, 0);
  Handle in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (in.h == INVALID_HANDLE_VALUE) return fail(win::last_error_text());

  // Everything the program starts goes with it at the time limit.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.h) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  HANDLE inherited[] = {in.h, out_w.h, err_w.h};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                 nullptr))
    return fail(win::last_error_text());
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.h;
  si.StartupInfo.hStdOutput = out_w.h;
  si.StartupInfo.hStdError = err_w.h;
  si.lpAttributeList = attributes;
  std::wstring command = win::command_line(argv);
  // Our environment with the given entries in place of their names.
  std::wstring block;
  if (!child_env.empty()) {
    std::vector<std::pair<std::string, std::string>> overrides;
    for (const auto& entry : child_env) {
      const auto eq = entry.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      overrides.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    for (const auto& entry : environment_with(overrides)) {
      block += win::wide(entry);
      block.push_back(L'\0');
    }
    block.push_back(L'\0');
  }
  PROCESS_INFORMATION pi{};
  // No application name: a bare program name is looked up as the system does.
  const BOOL ok = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT |
                                     CREATE_UNICODE_ENVIRONMENT,
                                 block.empty() ? nullptr : block.data(), nullptr, &si.StartupInfo, &pi);
  const DWORD start_error = ok ? 0 : GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (!ok) return fail(win::error_text(start_error));
  Handle process(pi.hProcess), thread(pi.hThread);
  if (job.h) AssignProcessToJobObject(job.h, process.h);
  ResumeThread(thread.h);
  // Our copies of the write ends go, so the readers see the end of output.
  out_w.reset();
  err_w.reset();
  in.reset();

  CapturedRun run;
  std::thread err_reader([&] { drain(err_r.h, run.err, max_capture); });
  std::thread out_reader([&] { drain(out_r.h, run.out, max_capture); });
  const auto ms = static_cast<DWORD>(std::min<long long>(std::max<long long>(time_limit.count(), 0), 0x7FFFFFFF));
  if (WaitForSingleObject(process.h, ms) == WAIT_TIMEOUT) {
    run.timed_out = true;
    if (job.h)
      TerminateJobObject(job.h, 1);
    else
      TerminateProcess(process.h, 1);
    WaitForSingleObject(process.h, INFINITE);
  }
  // Grandchildren may still hold the pipes: the job's end closes them.
  if (job.h) TerminateJobObject(job.h, 1);
  out_reader.join();
  err_reader.join();
  DWORD code = 0;
  if (!run.timed_out && GetExitCodeProcess(process.h, &code)) run.exit_code = static_cast<int>(code);
  return run;
}

}  // namespace ozo
