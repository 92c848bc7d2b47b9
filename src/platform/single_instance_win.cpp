/*
 * Makes the existence of a named mutex the lock, with try_acquire keeping the handle in handle_
 * (-1 while none is held) until the destructor closes it.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/single_instance.h"
#include "platform/win_text.h"

namespace ozo {

SingleInstanceLock::SingleInstanceLock(std::string name) : name_(std::move(name)) {}

// The folder has no meaning for a named mutex.
SingleInstanceLock::SingleInstanceLock(std::string name, std::filesystem::path dir)
    : name_(std::move(name)), dir_(std::move(dir)) {}

SingleInstanceLock::~SingleInstanceLock() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::string lock_failure_line(const std::string&) {
  return "single-instance: CreateMutexW returned NULL, proceeding anyway\n";
}

LockAttempt SingleInstanceLock::try_acquire() {
  if (handle_ != -1) return {LockStatus::Acquired, {}};
  // The session's namespace: one launcher per signed-in user.
  HANDLE h = CreateMutexW(nullptr, FALSE, win::wide("Local\\" + name_).c_str());
  if (!h) return {LockStatus::Failed, "CreateMutexW " + name_ + ": " + win::last_error_text()};
  // CreateMutexW succeeds on an existing name too, so only the last error, read before any other
  // call, tells the two cases apart.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // A handle kept here would keep the name alive after its holder exits.
    CloseHandle(h);
    return {LockStatus::HeldByAnother, {}};
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return {LockStatus::Acquired, {}};
}

}  // namespace ozo
