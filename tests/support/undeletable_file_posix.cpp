/*
 * Sets the inode's immutable flag with the FS_IOC_GETFLAGS and FS_IOC_SETFLAGS ioctls when the
 * object is built, and clears it in release(), which acts only if the constructor succeeded.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "support/undeletable_file.h"

namespace ozo::test {

namespace {

bool set_immutable(const std::filesystem::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    // Only this one bit changes; the file's other attribute flags go back as they were read.
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace

UndeletableFile::UndeletableFile(std::filesystem::path path) : path_(std::move(path)) {
  made_ = set_immutable(path_, true);
}

void UndeletableFile::release() {
  if (made_) (void)set_immutable(path_, false);
  made_ = false;
}

}  // namespace ozo::test
