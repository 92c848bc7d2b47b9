// One launcher per user session: an exclusive flock on a lock file named
// after the instance name (a named mutex on Windows), held for the life of
// the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace ozo {

inline constexpr std::string_view kSingleInstanceName = "OZO-Launcher-SingleInstance";

enum class LockStatus { Acquired, HeldByAnother, Failed };

struct LockAttempt {
  LockStatus status = LockStatus::Failed;
  std::string error;  // set when Failed
};

// $XDG_RUNTIME_DIR when it is a folder of ours, else private_lock_dir("/tmp").
Result<std::filesystem::path> single_instance_lock_dir();

// <parent>/ozo-launcher-<uid>, created with mode 0700. Refused when it is a
// symbolic link, not a folder, or owned by another user.
Result<std::filesystem::path> private_lock_dir(const std::filesystem::path& parent);

// The standard-error line of a lock that could not be made at all (the
// launcher then starts as the only instance), line end included. On Windows
// it names the mutex call that returned no handle.
std::string lock_failure_line(const std::string& error);

class SingleInstanceLock {
 public:
  // The lock folder is resolved on each attempt.
  explicit SingleInstanceLock(std::string name = std::string(kSingleInstanceName));
  // A fixed lock folder.
  SingleInstanceLock(std::string name, std::filesystem::path dir);
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // Acquired also when this object already holds the lock.
  LockAttempt try_acquire();
  bool held() const { return handle_ != -1; }

 private:
  std::string name_;
  std::filesystem::path dir_;  // empty: resolve on each attempt
  std::intptr_t handle_ = -1;  // the lock file's descriptor, or the mutex HANDLE
};

}  // namespace ozo
