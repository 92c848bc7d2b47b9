/*
 * Keeps one launcher per user by holding an flock on a file in a folder that belongs to that user.
 * try_acquire picks the folder, opens or creates the lock file and locks it without waiting; the
 * open descriptor is the lock. It is released when the object is destroyed, or by the kernel when
 * the process ends, even after a crash. The file itself stays on disk, since only the lock on it
 * counts.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "core/files.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;

// Opens `dir` without following a final link and checks that it is a folder
// owned by us; a loose mode on our own folder is tightened.
Result<void> check_private_dir(const fs::path& dir, bool fix_mode) {
  // The checks below use this descriptor rather than the path, so they all look at the same folder
  // even if the name is changed meanwhile.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // errno is saved before close and the string building, which may change it.
    int err = errno;
    if (err == ELOOP || err == ENOTDIR) return fail("lock folder " + dir.string() + " is not a folder");
    return fail("lock folder " + dir.string() + ": " + errno_text(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail("lock folder " + dir.string() + ": " + errno_text(err));
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    return fail("lock folder " + dir.string() + " belongs to another user");
  }
  // 077 covers the group and other bits: mode 0755 leaves 055 and is set to 0700, while 0700
  // leaves 0 and is not touched.
  if (fix_mode && (st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    int err = errno;
    ::close(fd);
    return fail("lock folder " + dir.string() + ": " + errno_text(err));
  }
  ::close(fd);
  return {};
}

}  // namespace

Result<fs::path> private_lock_dir(const fs::path& parent) {
  fs::path dir = parent / ("ozo-launcher-" + std::to_string(::geteuid()));
  // A folder left from an earlier run is fine here; the check that follows decides whether it can
  // be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("lock folder " + dir.string() + ": " + errno_text(errno));
  if (auto ok = check_private_dir(dir, true); !ok) return fail(ok.error());
  return dir;
}

Result<fs::path> single_instance_lock_dir() {
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  // The runtime folder's mode is left as it is. An unset, empty, relative or refused value falls
  // through to /tmp.
  if (rt && *rt && fs::path(rt).is_absolute() && check_private_dir(rt, false)) return fs::path(rt);
  return private_lock_dir("/tmp");
}

SingleInstanceLock::SingleInstanceLock(std::string name) : name_(std::move(name)) {}

SingleInstanceLock::SingleInstanceLock(std::string name, fs::path dir) : name_(std::move(name)), dir_(std::move(dir)) {}

SingleInstanceLock::~SingleInstanceLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::string lock_failure_line(const std::string& error) {
  return "single-instance: lock failed (" + error + "), proceeding anyway\n";
}

LockAttempt SingleInstanceLock::try_acquire() {
  if (handle_ >= 0) return {LockStatus::Acquired, {}};
  fs::path dir = dir_;
  if (dir.empty()) {
    auto resolved = single_instance_lock_dir();
    if (!resolved) return {LockStatus::Failed, resolved.error().text()};
    dir = *resolved;
  }
  fs::path file = dir / (name_ + ".lock");
  // Close-on-exec matters: a started program that inherited the descriptor would keep the lock
  // after the launcher has ended.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return {LockStatus::Failed, "open " + file.string() + ": " + errno_text(errno)};
  for (;;) {
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK, reported as
    // HeldByAnother, rather than block the start.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      handle_ = fd;
      return {LockStatus::Acquired, {}};
    }
    int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK) return {LockStatus::HeldByAnother, {}};
    return {LockStatus::Failed, "lock " + file.string() + ": " + errno_text(err)};
  }
}

}  // namespace ozo
