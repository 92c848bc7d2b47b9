// Files and the file system below std::filesystem: open files with their
// flags, flushing, permissions, hard links and their counts, renames that
// refuse or replace a target. Errors are <cerrno> numbers (ENOENT, EEXIST,
// ENOSPC...) on every system, so callers word them once with errno_text; the
// Windows layer maps its own codes onto them.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ozo {

struct FileOptions {
  bool write = false;      // open for writing, else for reading
  bool create = false;     // create when missing
  bool exclusive = false;  // with create: fail with EEXIST when it exists
  bool truncate = false;
  bool append = false;
  bool no_follow = false;  // refuse a symbolic link as the last component
  unsigned mode = 0644;    // permission bits of a created file; without 0200 it is read-only
  bool no_block = false;   // reading: never wait for a writer (a FIFO planted in place of a file)
  // A created file that only the current user may open at all: the mode
  // says it on POSIX; on Windows it takes an access list of that user alone.
  bool owner_only = false;

  static FileOptions read() { return {}; }
  // Create or truncate.
  static FileOptions replace(unsigned mode = 0644) { return {true, true, false, true, false, false, mode}; }
  // A new file only: never an existing one or one planted through a link.
  static FileOptions create_new(unsigned mode = 0644) { return {true, true, true, false, false, true, mode}; }
  static FileOptions append_to(unsigned mode = 0644) { return {true, true, false, false, true, false, mode}; }
};

// What makes a file the same file under two names.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  auto operator<=>(const FileId&) const = default;
};

enum class FileKind { Regular, Directory, Symlink, Other };

struct FileStatus {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  std::uint64_t links = 1;         // names of the same file (hard links)
  FileId id;
  unsigned mode = 0644;            // permission bits (on Windows only 0200 means anything)
  std::int64_t mtime_ns = 0;       // last write, nanoseconds since 1970

  bool regular() const { return kind == FileKind::Regular; }
  bool directory() const { return kind == FileKind::Directory; }
  bool symlink() const { return kind == FileKind::Symlink; }
  bool owner_writable() const { return (mode & 0200) != 0; }
};

template <class T>
using SysResult = std::expected<T, int>;

class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  static SysResult<File> open(const std::filesystem::path& path, const FileOptions& options = {});

  bool is_open() const { return handle_ != kNone; }
  // Up to `n` bytes from the current offset; 0 at the end.
  SysResult<std::size_t> read(void* buffer, std::size_t n);
  // Up to `n` bytes from `offset`, leaving the current offset alone.
  SysResult<std::size_t> read_at(void* buffer, std::size_t n, std::uint64_t offset);
  // Every byte, or the error (0 when all were written).
  int write_all(std::string_view bytes);
  int seek(std::uint64_t offset);
  SysResult<FileStatus> status() const;
  // Data and size on the disk before returning.
  int sync();
  int set_mode(unsigned mode);
  // Last-write time, nanoseconds since 1970.
  int set_mtime(std::int64_t mtime_ns);
  // 0, or the error of closing (a late write failure on some file systems).
  int close();
  // A second handle on the same open file (shared offset).
  SysResult<File> duplicate() const;
  // The descriptor or HANDLE, for the platform layer.
  std::intptr_t native() const { return handle_; }

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kNone;  // a descriptor, or a HANDLE
};

// Status of `path`; with `follow` false a symbolic link is reported as one.
SysResult<FileStatus> file_status(const std::filesystem::path& path, bool follow = true);

// Removes a file or a link itself (never its target), also a read-only one.
int remove_file(const std::filesystem::path& path);
// What tells file names apart on this system: the UTF-8 text itself where
// names differ by case, else its upper-case form by the system's own table
// (two names with one key are one file).
std::string file_name_key(std::string_view utf8);

// Removes `path` and everything below it, read-only files and folders too
// (a folder is opened to its owner before it is listed); a symbolic link or
// junction is removed itself, never followed. Each folder is listed once: a name the
// system still lists after its deletion (a file open elsewhere, on Windows)
// ends the removal with an error instead of another pass. 0 when nothing is
// left (also when nothing was there), else the first error; the rest of the
// tree is still tried.
int remove_recursive(const std::filesystem::path& path);
// Renames over an existing `to` in one step.
int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames, failing with EEXIST when `to` exists.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// A second name for the file `existing`.
int hard_link(const std::filesystem::path& existing, const std::filesystem::path& link);
// One folder (0755), EEXIST when something is there.
int make_directory(const std::filesystem::path& path);
// `path` and its missing parents; 0 also when the folder is already there.
int make_directories(const std::filesystem::path& path);
// One empty folder.
int remove_directory(const std::filesystem::path& path);

// One name in a folder, typed without following it: a symbolic link or a
// junction is a Symlink, whatever it points at.
struct DirEntry {
  std::filesystem::path path;  // the folder joined with the name
  FileKind kind = FileKind::Other;
};
// The names in `dir` but "." and "..", in the order the system lists them.
// Every listing of the launcher's folders goes through here: unlike the
// standard library's iterators on Windows, it takes paths of any length.
SysResult<std::vector<DirEntry>> list_directory(const std::filesystem::path& dir);
// Every entry below `dir`, depth first: a folder is visited before its own
// entries, which are listed only after that visit (so it may open the folder
// first). Links and junctions are visited, never followed; a folder that
// cannot be listed is skipped.
void walk_tree(const std::filesystem::path& dir, const std::function<void(const DirEntry&)>& visit);
// The absolute path of an existing file or folder with every link resolved
// (on Windows in its "\\?\" form, so two canonical paths compare alike).
SysResult<std::filesystem::path> canonical_path(const std::filesystem::path& path);
int set_file_mode(const std::filesystem::path& path, unsigned mode);
// Makes the names in a folder durable (a no-op where the system has no such step).
void sync_directory(const std::filesystem::path& dir);
// A byte copy to a new file that keeps the mode and last-write time of `from`;
// nothing is left behind on failure.
int copy_file_new(const std::filesystem::path& from, const std::filesystem::path& to);

// Bytes an unprivileged user may still write on the volume that holds `path`.
SysResult<std::uint64_t> free_space(const std::filesystem::path& path);

// Where one call makes every file written on a volume durable (syncfs), a
// copy calls sync_file_system once at the end; elsewhere it syncs each file
// it writes before closing it.
#ifdef _WIN32
inline constexpr bool kSyncsWholeFileSystem = false;
#else
inline constexpr bool kSyncsWholeFileSystem = true;
#endif
// Writes out everything pending on the file system that holds `path` (0 or
// the error); where kSyncsWholeFileSystem is false, nothing to do.
int sync_file_system(const std::filesystem::path& path);

// This process's id.
std::uint32_t current_process_id();

}  // namespace ozo
