#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <process.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "core/thread.h"

namespace ozo {

namespace {

unsigned __stdcall run_body(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return 0;
}

}  // namespace

// Straight through the C runtime, not std::thread and detach: the thread
// library recycles a thread's record once it is detached after its end,
// while the ended thread's own exit may still write into it, and the next
// thread started with that record found its start argument gone (a crash at
// its first instruction, seen with many short workers on a busy machine).
bool start_detached_system_thread(std::function<void()> body, std::string* why) {
  auto heap = std::make_unique<std::function<void()>>(std::move(body));
  const uintptr_t handle = _beginthreadex(nullptr, 0, &run_body, heap.get(), 0, nullptr);
  if (handle == 0) {
    if (why) *why = std::generic_category().message(errno);
    return false;
  }
  heap.release();  // the thread's now
  CloseHandle(reinterpret_cast<HANDLE>(handle));
  return true;
}

}  // namespace ozo
