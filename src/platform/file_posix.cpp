/*
 * Implements file access on POSIX calls: an owning descriptor type, path operations and whole-file
 * helpers. The lower functions that report failure answer with an errno value (0 for success) or a
 * result carrying one; atomic writing and whole-file reading turn it into a text. `File` owns its
 * descriptor, hands it on by move and closes it in the destructor. Writes share one loop that
 * finishes partial writes, and errno is saved before cleanup calls that could overwrite it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/write_freeze.h"
#include "platform/file.h"

namespace ozo {

namespace {

int fd_of(std::intptr_t h) { return static_cast<int>(h); }

FileStatus status_of(const struct stat& st) {
  FileStatus s;
  if (S_ISREG(st.st_mode))
    s.kind = FileKind::Regular;
  else if (S_ISDIR(st.st_mode))
    s.kind = FileKind::Directory;
  else if (S_ISLNK(st.st_mode))
    s.kind = FileKind::Symlink;
  else
    s.kind = FileKind::Other;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.links = static_cast<std::uint64_t>(st.st_nlink);
  // Device and inode together name the file itself, so two hard links to it get the same id.
  s.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  s.mode = static_cast<unsigned>(st.st_mode & 07777);
  s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

// Repeats until nothing is left, as write may take only a part: of 10 bytes with 4 taken, the next
// round starts at the fifth. False leaves errno as write set it, so the caller must read it before
// any other call.
bool write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// The source is left with kNone, so its destructor closes nothing.
File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

File::~File() { (void)close(); }

SysResult<File> File::open(const std::filesystem::path& path, const FileOptions& o) {
  // Opens for reading or for writing, never both. O_CLOEXEC keeps the descriptor out of programs
  // this process starts.
  int flags = O_CLOEXEC | O_NOCTTY | (o.write ? O_WRONLY : O_RDONLY);
  if (o.create) flags |= O_CREAT;
  if (o.exclusive) flags |= O_EXCL;
  if (o.truncate) flags |= O_TRUNC;
  if (o.append) flags |= O_APPEND;
  if (o.no_follow) flags |= O_NOFOLLOW;
  if (o.no_block) flags |= O_NONBLOCK;
  int fd = ::open(path.c_str(), flags, static_cast<mode_t>(o.mode));
  if (fd < 0) return std::unexpected(errno);
  return File(fd);
}

// May return fewer bytes than asked; 0 for a non-zero `n` means the end. A call broken off by a
// signal is repeated.
SysResult<std::size_t> File::read(void* buffer, std::size_t n) {
  for (;;) {
    ssize_t r = ::read(fd_of(handle_), buffer, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// pread leaves the descriptor's own offset alone, so this can be mixed with `read`.
SysResult<std::size_t> File::read_at(void* buffer, std::size_t n, std::uint64_t offset) {
  for (;;) {
    ssize_t r = ::pread(fd_of(handle_), buffer, n, static_cast<off_t>(offset));
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

int File::write_all(std::string_view bytes) { return write_all_fd(fd_of(handle_), bytes) ? 0 : errno; }

int File::seek(std::uint64_t offset) {
  return ::lseek(fd_of(handle_), static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

SysResult<FileStatus> File::status() const {
  struct stat st {};
  if (::fstat(fd_of(handle_), &st) != 0) return std::unexpected(errno);
  return status_of(st);
}

int File::sync() { return ::fsync(fd_of(handle_)) != 0 ? errno : 0; }

int File::set_mode(unsigned mode) { return ::fchmod(fd_of(handle_), static_cast<mode_t>(mode)) != 0 ? errno : 0; }

int File::set_mtime(std::int64_t mtime_ns) {
  // UTIME_OMIT leaves the access time as it is. An `mtime_ns` of 1500000000 splits into 1 s and
  // 500000000 ns.
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(mtime_ns / 1000000000), static_cast<long>(mtime_ns % 1000000000)}};
  return ::futimens(fd_of(handle_), times) != 0 ? errno : 0;
}

int File::close() {
  if (handle_ == kNone) return 0;
  // The handle is forgotten before the call, so a failed close is not tried again on a number that
  // may by then belong to another file.
  int r = ::close(fd_of(std::exchange(handle_, kNone)));
  return r != 0 ? errno : 0;
}

// Both descriptors share one file offset: a read or seek through one moves the other.
SysResult<File> File::duplicate() const {
  int fd = ::fcntl(fd_of(handle_), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  return File(fd);
}

SysResult<FileStatus> file_status(const std::filesystem::path& path, bool follow) {
  struct stat st {};
  int r = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (r != 0) return std::unexpected(errno);
  return status_of(st);
}

int remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) != 0 ? errno : 0; }

int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) != 0 ? errno : 0;
}

// Tries the one-step rename first. Only EINVAL and ENOSYS lead to the fallback; EEXIST and other
// errors go straight back. The fallback makes the new name before it removes the old one, so the
// file has a name throughout.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // File systems without RENAME_NOREPLACE: link refuses an existing target too.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

int hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) {
  return ::link(existing.c_str(), link.c_str()) != 0 ? errno : 0;
}

int make_directory(const std::filesystem::path& path) { return ::mkdir(path.c_str(), 0755) != 0 ? errno : 0; }

int remove_directory(const std::filesystem::path& path) { return ::rmdir(path.c_str()) != 0 ? errno : 0; }

SysResult<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto out = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(ec.value() != 0 ? ec.value() : EIO);
  return out;
}

SysResult<std::vector<DirEntry>> list_directory(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::unexpected(errno);
  std::vector<DirEntry> out;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared before each call
    // tells them apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{dir / std::string(name), FileKind::Other};
    switch (e->d_type) {
      case DT_REG: entry.kind = FileKind::Regular; break;
      case DT_DIR: entry.kind = FileKind::Directory; break;
      case DT_LNK: entry.kind = FileKind::Symlink; break;
      // Some file systems do not report the type, so the entry itself is asked, without following
      // a link. If that fails it stays Other.
      case DT_UNKNOWN:
        if (auto st = file_status(entry.path, false)) entry.kind = st->kind;
        break;
      default: break;
    }
    out.push_back(std::move(entry));
  }
  // Saved before closedir, which may change errno. An error drops the names gathered so far.
  const int err = errno;
  ::closedir(d);
  if (err != 0) return std::unexpected(err);
  return out;
}

int set_file_mode(const std::filesystem::path& path, unsigned mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0 ? errno : 0;
}

// Flushes the folder's own entries, so that a new or renamed name in it reaches the disk. Failures
// are not reported.
void sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

int copy_file_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    int e = errno;
    ::close(in);
    return e;
  }
  // O_EXCL refuses an existing target. The owner's write bit is added while the copy is made: a
  // 0444 source starts as 0644, less the umask, and gets its exact mode at the end.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, (st.st_mode & 07777) | S_IWUSR);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return e;
  }
  char buf[1 << 16];
  int err = 0;
  while (true) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    if (!write_all_fd(out, std::string_view(buf, static_cast<std::size_t>(n)))) {
      err = errno;
      break;
    }
  }
  ::close(in);
  if (!err) {
    // The times are set after the last write, which would otherwise replace the modification time.
    timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out, times) != 0) err = errno;
    if (!err && ::fchmod(out, st.st_mode & 07777) != 0) err = errno;
  }
  // close can report a write error that came late, so it counts too, but it does not hide an
  // earlier one.
  if (::close(out) != 0 && !err) err = errno;
  // The target was made by this call (O_EXCL above), so removing a half copy cannot hit an older
  // file.
  if (err) ::unlink(to.c_str());
  return err;
}

SysResult<std::uint64_t> free_space(const std::filesystem::path& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return std::unexpected(errno);
  // Blocks open to ordinary users, times the fragment size: 1000 blocks of 4096 bytes give
  // 4096000.
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

int sync_file_system(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::syncfs(fd) != 0 ? errno : 0;
  ::close(fd);
  return err;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

// Writes a temporary file beside the target and renames it over, so a reader sees the old content
// or the new, not a part. The temporary file is in the same folder because rename cannot cross
// file systems. The bytes are flushed before the rename and the folder after it; until the rename
// the target is untouched. `permit` lives until the return.
Result<void> write_file_atomic(const fs::path& target, std::string_view bytes, unsigned mode) {
  const auto permit = permit_write(target);
  if (!permit) return fail(std::string(kFrozenWriteText));
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string templ = (dir / (target.filename().string() + ".tmp-XXXXXX")).string();
  // mkostemp writes the chosen name into its template, so it needs a writable buffer with a
  // terminator.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  std::string tmp(buf.data());
  auto give_up = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(errno_text(err));
  };
  // mkostemp creates the file with 0600; fchmod then sets the wanted mode exactly, whatever the
  // umask.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return give_up(errno);
  if (!write_all_fd(fd, bytes)) return give_up(errno);
  if (::fsync(fd) != 0) return give_up(errno);
  // Not through give_up, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(errno_text(err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(errno_text(err));
  }
  sync_directory(dir);
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISREG(st.st_mode) ? errno : EISDIR;
    ::close(fd);
    return fail(errno_text(err));
  }
  std::string out;
  // Only a hint: the loop reads until 0, so a file that grew meanwhile is still read to its end.
  out.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(errno_text(err));
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Names that differ in case are different names here, so the key is the name itself.
std::string file_name_key(std::string_view utf8) { return std::string(utf8); }

}  // namespace ozo
