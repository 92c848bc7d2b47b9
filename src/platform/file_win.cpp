/*
 * Implements the file handle type, path operations and whole-file helpers on Win32, turning system
 * errors into errno values. Of a mode, files keep only the owner's write bit, as the read-only
 * attribute, and reported modes are made up from the attributes. That attribute blocks plain
 * deletion and replacement, so these try the plain call first and then go on to helpers that work
 * on an open handle. Atomic writing builds on them: a new temporary file is written, flushed and
 * closed, then renamed over the target.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/write_freeze.h"
#include "platform/file.h"
#include "platform/win_text.h"

namespace ozo {

namespace {

HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// 100 ns ticks between 1601 and 1970.
constexpr std::int64_t kEpochTicks = 116444736000000000LL;

// A time 10000000 ticks past kEpochTicks gives 1000000000, one second after 1970 began; earlier
// times come out negative.
std::int64_t unix_ns(const FILETIME& t) {
  const std::int64_t ticks = (static_cast<std::int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return (ticks - kEpochTicks) * 100;
}

// Reparse points with other tags are ordinary files or folders to the callers, so the tag is
// checked as well as the attribute. A failed query counts as no link.
bool is_name_link(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

// `as_link` is of use only when the handle was opened with FILE_FLAG_OPEN_REPARSE_POINT; otherwise
// the handle already stands for the link's target.
SysResult<FileStatus> status_of(HANDLE h, bool as_link) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return std::unexpected(win::last_errno());
  FileStatus s;
  const bool dir = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  // Asked before the folder bit, because a junction or a link to a folder carries that bit too.
  if (as_link && is_name_link(h))
    s.kind = FileKind::Symlink;
  else if (dir)
    s.kind = FileKind::Directory;
  else
    s.kind = FileKind::Regular;
  s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  s.links = info.nNumberOfLinks;
  s.id = {info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  // Made up from the attributes. 0755 contains all of 0700, so remove_recursive never has to
  // change a folder's mode here.
  s.mode = dir ? 0755 : (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  s.mtime_ns = unix_ns(info.ftLastWriteTime);
  return s;
}

// The read-only attribute belongs to the file, not to one of its names: a
// pool entry and every pack file linked to it share it. Removing or
// replacing one name must leave it set for the others.

// Windows 10 1809 and later; older systems and other file systems answer
// ERROR_INVALID_PARAMETER or ERROR_NOT_SUPPORTED and take the long way.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosix = 0x2;
// The bit that lets a read-only file go is 0x10 for a deletion but 0x40 for a rename, so the two
// sets of flags must not be mixed.
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;
constexpr DWORD kRenameReplace = 0x1;
constexpr DWORD kRenamePosix = 0x2;
constexpr DWORD kRenameIgnoreReadOnly = 0x40;

struct DispositionInfoEx {
  DWORD flags;
};

// Opens the name itself: a link is not followed, and a folder is allowed. Attribute access is
// asked along with DELETE because delete_read_only may have to read, clear and restore the
// attributes through this handle. On failure the result is INVALID_HANDLE_VALUE and the reason is
// in GetLastError.
HANDLE open_for_delete(const std::filesystem::path& path) {
  return CreateFileW(win::long_path(path).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool set_attributes(HANDLE h, DWORD attrs) {
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) return false;
  // In this structure 0 means leave the attributes as they are, so an empty set has to be written
  // as FILE_ATTRIBUTE_NORMAL.
  info.FileAttributes = attrs != 0 ? attrs : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) != 0;
}

// Deletes the name of a read-only file that `h` holds open. With the
// attribute ignored where the system can; else it is cleared for the
// deletion and set again through the same handle, which still reaches the
// file after its name is gone (other links keep it alive).
DWORD delete_read_only(HANDLE h) {
  // 0x1 | 0x2 | 0x10 makes 0x13. With the POSIX bit the name is gone once `h` is closed, even
  // while others still hold the file open.
  DispositionInfoEx ex{kDispositionDelete | kDispositionPosix | kDispositionIgnoreReadOnly};
  if (SetFileInformationByHandle(h, kDispositionInfoEx, &ex, sizeof ex)) return ERROR_SUCCESS;
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) return GetLastError();
  const DWORD attrs = info.FileAttributes;
  if (!set_attributes(h, attrs & ~FILE_ATTRIBUTE_READONLY)) return GetLastError();
  FILE_DISPOSITION_INFO dispose{TRUE};
  // The error is taken here because restoring the attributes below could overwrite it. They are
  // put back whether or not the deletion worked.
  const DWORD result = SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose) ? ERROR_SUCCESS
                                                                                                    : GetLastError();
  (void)set_attributes(h, attrs);
  return result;
}

// Renames `from` over the read-only `to` in one step, where the system can.
bool rename_over_read_only(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  const std::wstring target = std::filesystem::absolute(to, ec).wstring();
  if (ec) return false;
  HANDLE h = CreateFileW(win::long_path(from).c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // FileNameLength counts bytes without a terminator: 10 characters make 20. The buffer is zeroed
  // and has room to spare, so the name still ends in a zero.
  const std::size_t bytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // The first member is a BOOLEAN before 1607 and a flags word after it.
  const DWORD flags = kRenameReplace | kRenamePosix | kRenameIgnoreReadOnly;
  std::memcpy(buffer.data(), &flags, sizeof flags);
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, target.data(), bytes);
  // A false answer is not final: rename_replace then goes on to delete the old name and move
  // again.
  const bool ok = SetFileInformationByHandle(h, kRenameInfoEx, info, static_cast<DWORD>(buffer.size())) != 0;
  CloseHandle(h);
  return ok;
}

// False also when the path cannot be queried, so a missing target does not count as read-only.
bool is_read_only_file(const std::filesystem::path& path) {
  const DWORD attrs = GetFileAttributesW(win::long_path(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// A security descriptor whose access list grants the current user alone, and
// inherits nothing from the folder.
class OwnerOnly {
 public:
  // After an early return or a failed step `ok_` is false and `attributes()` gives null.
  // File::open must refuse then, because a null passed to CreateFileW would mean the default
  // access list.
  OwnerOnly() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    // This call only asks for the size: the SID lies behind the TOKEN_USER structure, so the
    // length is not known beforehand.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool got = size && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    CloseHandle(token);
    if (!got) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    // ACCESS_ALLOWED_ACE already counts the SID's first DWORD, so 4 bytes are spare: a 28-byte SID
    // gives 8 + 12 + 28 = 48.
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    auto* acl = reinterpret_cast<PACL>(acl_.data());
    // Each step needs the ones before it, and && stops at the first failure. The protected bit set
    // last is what keeps the folder's entries from being inherited.
    ok_ = InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
          AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
          InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) &&
          SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE) &&
          SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    attributes_ = {sizeof attributes_, &sd_, FALSE};
  }
  SECURITY_ATTRIBUTES* attributes() { return ok_ ? &attributes_ : nullptr; }

 private:
  // `attributes_` points to `sd_`, and `sd_` to the bytes in `acl_`, so the object must stay where
  // it was built and outlive the CreateFileW call. File::open builds it in place inside an
  // optional.
  std::vector<unsigned char> user_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR sd_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ok_ = false;
};

}  // namespace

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
  // An appending handle gets FILE_APPEND_DATA without FILE_WRITE_DATA, so the system puts each
  // write at the end of the file. That right alone would not allow attribute changes, so
  // FILE_WRITE_ATTRIBUTES is added for set_mode and set_mtime; GENERIC_WRITE already contains it.
  DWORD access = o.write ? (o.append ? FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE : GENERIC_WRITE)
                         : GENERIC_READ;
  access |= FILE_READ_ATTRIBUTES;
  DWORD disposition = OPEN_EXISTING;
  // Exclusive creation wins over truncation. Exclusive without create changes nothing: the chain
  // then ends in TRUNCATE_EXISTING or OPEN_EXISTING.
  if (o.create && o.exclusive)
    disposition = CREATE_NEW;
  else if (o.create && o.truncate)
    disposition = CREATE_ALWAYS;
  else if (o.create)
    disposition = OPEN_ALWAYS;
  else if (o.truncate)
    disposition = TRUNCATE_EXISTING;
  // Matters when this call makes the file. A mode without 0200, such as 0444, gives a read-only
  // file, yet the handle returned for it can still write.
  DWORD flags = (o.mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  if (o.no_follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  std::optional<OwnerOnly> owner_only;
  if (o.owner_only && o.create) {
    // Without its access list the file would be readable by whoever may
    // read the folder: better no file than that.
    if (!owner_only.emplace().attributes()) return std::unexpected(EACCES);
  }
  // Sharing deletion as well lets the file be renamed or removed while it is open, as on POSIX
  // systems.
  HANDLE h = CreateFileW(win::long_path(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         owner_only ? owner_only->attributes() : nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(win::last_errno());
  File f(reinterpret_cast<std::intptr_t>(h));
  // With `no_follow` the link itself was opened, so it can be recognised and refused with the
  // errno that O_NOFOLLOW gives. `f` already owns the handle and closes it on this return.
  if (o.no_follow && is_name_link(h)) return std::unexpected(ELOOP);
  return f;
}

SysResult<std::size_t> File::read(void* buffer, std::size_t n) {
  DWORD got = 0;
  // ReadFile takes a 32-bit count, so a larger request is cut to 1 GiB and comes back short; a
  // caller that wants it all must loop.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  if (!ReadFile(handle_of(handle_), buffer, want, &got, nullptr)) {
    const DWORD e = GetLastError();
    // A pipe whose writer has gone is the end of the data, not an error.
    if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return 0;
    return std::unexpected(win::errno_from(e));
  }
  return static_cast<std::size_t>(got);
}

SysResult<std::size_t> File::read_at(void* buffer, std::size_t n, std::uint64_t offset) {
  LARGE_INTEGER zero{}, here{};
  // ReadFile with an offset still moves the file pointer of a synchronous handle, so the position
  // is noted here and put back afterwards, to match pread.
  if (!SetFilePointerEx(handle_of(handle_), zero, &here, FILE_CURRENT)) return std::unexpected(win::last_errno());
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  const BOOL ok = ReadFile(handle_of(handle_), buffer, want, &got, &at);
  const DWORD e = ok ? 0 : GetLastError();
  SetFilePointerEx(handle_of(handle_), here, nullptr, FILE_BEGIN);
  if (!ok) {
    // With an OVERLAPPED, a read at or past the end fails with this code, where a plain read
    // succeeds with 0 bytes.
    if (e == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(win::errno_from(e));
  }
  return static_cast<std::size_t>(got);
}

int File::write_all(std::string_view bytes) {
  // Goes in pieces of at most 1 GiB, so 2.5 GiB take at least three calls.
  while (!bytes.empty()) {
    DWORD done = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(handle_of(handle_), bytes.data(), want, &done, nullptr)) return win::last_errno();
    // A success that wrote nothing would otherwise repeat forever.
    if (done == 0) return EIO;
    bytes.remove_prefix(done);
  }
  return 0;
}

int File::seek(std::uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(handle_of(handle_), to, nullptr, FILE_BEGIN) ? 0 : win::last_errno();
}

SysResult<FileStatus> File::status() const { return status_of(handle_of(handle_), false); }

int File::sync() { return FlushFileBuffers(handle_of(handle_)) ? 0 : win::last_errno(); }

// Only the owner's write bit counts: 0444 sets the read-only attribute, while 0644 and 0600 both
// clear it.
int File::set_mode(unsigned mode) {
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(handle_of(handle_), FileBasicInfo, &info, sizeof info)) return win::last_errno();
  const DWORD before = info.FileAttributes;
  if (mode & 0200)
    info.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
  else
    info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  // Taking the last attribute away leaves 0, which the system would read as no change.
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (info.FileAttributes == before) return 0;
  return SetFileInformationByHandle(handle_of(handle_), FileBasicInfo, &info, sizeof info) ? 0 : win::last_errno();
}

int File::set_mtime(std::int64_t mtime_ns) {
  // The reverse of unix_ns. What is finer than 100 ns is cut: 1000000050 gives 10000000 ticks
  // after 1970.
  const std::int64_t ticks = mtime_ns / 100 + kEpochTicks;
  FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
  return SetFileTime(handle_of(handle_), nullptr, nullptr, &t) ? 0 : win::last_errno();
}

int File::close() {
  if (handle_ == kNone) return 0;
  // The member is cleared before the call, so a second close or the destructor does nothing even
  // if this one fails.
  return CloseHandle(handle_of(std::exchange(handle_, kNone))) ? 0 : win::last_errno();
}

SysResult<File> File::duplicate() const {
  // The copy refers to the same open file, so the two handles share one file pointer.
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle_of(handle_), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return std::unexpected(win::last_errno());
  return File(reinterpret_cast<std::intptr_t>(copy));
}

SysResult<FileStatus> file_status(const std::filesystem::path& path, bool follow) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. Only attribute access is
  // asked, so a file that others hold without sharing can still be queried.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = CreateFileW(win::long_path(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(win::last_errno());
  auto s = status_of(h, !follow);
  CloseHandle(h);
  return s;
}

int remove_file(const std::filesystem::path& path) {
  const DWORD attrs = GetFileAttributesW(win::long_path(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return win::last_errno();
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    // A link to a folder is removed as the folder entry it is; a real folder is not a file.
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return EISDIR;
    return RemoveDirectoryW(win::long_path(path).c_str()) ? 0 : win::last_errno();
  }
  if (DeleteFileW(win::long_path(path).c_str())) return 0;
  const DWORD e = GetLastError();
  // Write bits only guard the content, as on POSIX systems.
  if (e != ERROR_ACCESS_DENIED || !(attrs & FILE_ATTRIBUTE_READONLY)) return win::errno_from(e);
  HANDLE h = open_for_delete(path);
  if (h == INVALID_HANDLE_VALUE) return win::last_errno();
  const DWORD result = delete_read_only(h);
  CloseHandle(h);
  return win::errno_from(result);
}

// Goes on from a denied move only when the target is a read-only file, first with a one-step
// rename, then by deleting the old name and moving again. MOVEFILE_WRITE_THROUGH holds the return
// until the move is on disk, which stands in for the folder flush done on POSIX systems.
int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (MoveFileExW(win::long_path(from).c_str(), win::long_path(to).c_str(), flags)) return 0;
  const DWORD e = GetLastError();
  if (e != ERROR_ACCESS_DENIED || !is_read_only_file(to)) return win::errno_from(e);
  if (rename_over_read_only(from, to)) return 0;
  // The old target's name goes first (its other links stay read-only), then
  // the rename has a free place.
  HANDLE h = open_for_delete(to);
  if (h == INVALID_HANDLE_VALUE) return win::errno_from(e);
  const DWORD removed = delete_read_only(h);
  CloseHandle(h);
  if (removed != ERROR_SUCCESS) return win::errno_from(removed);
  return MoveFileExW(win::long_path(from).c_str(), win::long_path(to).c_str(), flags) ? 0 : win::last_errno();
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target makes the call fail; without
  // MOVEFILE_COPY_ALLOWED a file is not moved to another volume.
  return MoveFileExW(win::long_path(from).c_str(), win::long_path(to).c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : win::last_errno();
}

int hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) {
  // CreateHardLinkW takes the new name first, the opposite of this function's order.
  return CreateHardLinkW(win::long_path(link).c_str(), win::long_path(existing).c_str(), nullptr) ? 0 : win::last_errno();
}

int make_directory(const std::filesystem::path& path) {
  return CreateDirectoryW(win::long_path(path).c_str(), nullptr) ? 0 : win::last_errno();
}

int remove_directory(const std::filesystem::path& path) {
  return RemoveDirectoryW(win::long_path(path).c_str()) ? 0 : win::last_errno();
}

// Where the system cannot name an open file's final path (Wine does not
// past 260 characters): the full path, as long as no folder on the way is a
// link or junction that would make it name another place.
SysResult<std::filesystem::path> canonical_without_links(const std::filesystem::path& path) {
  const std::wstring full = win::long_path(path);
  // Past "\\?\C:\" or "\\?\UNC\server\share\": the folders that could be links.
  std::size_t start = 7;
  if (full.starts_with(L"\\\\?\\UNC\\")) {
    const std::size_t server_end = full.find(L'\\', 8);
    const std::size_t share_end = server_end == std::wstring::npos ? server_end : full.find(L'\\', server_end + 1);
    if (share_end == std::wstring::npos) return std::filesystem::path(full);
    // For \\?\UNC\srv\share\dir the server ends at 11 and the share at 17, so the checks start at
    // 18, with `dir`.
    start = share_end + 1;
  }
  // For \\?\C:\a\b the prefixes tested are \\?\C:\a and then the whole path, where find gives npos
  // and the loop ends. The last name is tested too. A reparse point is refused whatever its tag.
  for (std::size_t end = full.find(L'\\', start);; end = full.find(L'\\', end + 1)) {
    const std::wstring prefix = full.substr(0, end);
    const DWORD attrs = GetFileAttributesW(prefix.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return std::unexpected(win::last_errno());
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return std::unexpected(ELOOP);
    if (end == std::wstring::npos) break;
  }
  return std::filesystem::path(full);
}

SysResult<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(win::long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(win::last_errno());
  std::wstring out(512, L'\0');
  for (;;) {
    // Success returns the length without the terminator; a short buffer returns the size needed
    // with it. A 600-character path gives 601 in the first round, the buffer grows to 602, and the
    // second round returns 600.
    const DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
    if (n == 0) {
      CloseHandle(h);
      return canonical_without_links(path);
    }
    if (n < out.size()) {
      out.resize(n);
      break;
    }
    out.resize(n + 1);
  }
  CloseHandle(h);
  return std::filesystem::path(out);
}

SysResult<std::vector<DirEntry>> list_directory(const std::filesystem::path& dir) {
  std::wstring pattern = win::long_path(dir);
  if (!pattern.ends_with(L'\\')) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // A folder with no names at all (a drive's root can be one).
    if (e == ERROR_FILE_NOT_FOUND && file_status(dir).has_value()) return std::vector<DirEntry>{};
    return std::unexpected(win::errno_from(e));
  }
  std::vector<DirEntry> out;
  for (;;) {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") {
      // Built from `dir` as the caller gave it, not from the long form used for the search.
      // Regular stays for whatever is neither a link nor a folder.
      DirEntry entry{dir / std::wstring(name), FileKind::Regular};
      // A junction has the folder attribute too, so links are tested first; taken for a Directory,
      // walk_tree would go through it into another tree.
      const DWORD attrs = found.dwFileAttributes;
      // dwReserved0 holds the reparse tag of a reparse point.
      if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) &&
          (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT))
        entry.kind = FileKind::Symlink;
      else if (attrs & FILE_ATTRIBUTE_DIRECTORY)
        entry.kind = FileKind::Directory;
      out.push_back(std::move(entry));
    }
    if (!FindNextFileW(h, &found)) {
      // Read before FindClose can change it. Anything but the normal end drops the list, so a
      // partial one is not taken for the whole.
      const DWORD e = GetLastError();
      FindClose(h);
      if (e == ERROR_NO_MORE_FILES) return out;
      return std::unexpected(win::errno_from(e));
    }
  }
}

int set_file_mode(const std::filesystem::path& path, unsigned mode) {
  const DWORD attrs = GetFileAttributesW(win::long_path(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return win::last_errno();
  // On a folder the attribute means something else; folders have no write bit here.
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return 0;
  DWORD next = (mode & 0200) ? attrs & ~FILE_ATTRIBUTE_READONLY : attrs | FILE_ATTRIBUTE_READONLY;
  if (next == attrs) return 0;
  if (next == 0) next = FILE_ATTRIBUTE_NORMAL;
  return SetFileAttributesW(win::long_path(path).c_str(), next) ? 0 : win::last_errno();
}

// Does nothing here: rename_replace and rename_no_replace ask for write-through themselves.
void sync_directory(const std::filesystem::path&) {}

int copy_file_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Keeps the attributes and the last-write time; never replaces a target.
  if (CopyFileExW(win::long_path(from).c_str(), win::long_path(to).c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS)) return 0;
  const int e = win::last_errno();
  if (e != EEXIST) (void)remove_file(to);
  return e;
}

SysResult<std::uint64_t> free_space(const std::filesystem::path& path) {
  ULARGE_INTEGER available{};
  // This count is what the calling user may still use, quotas included, not the free bytes of the
  // whole volume.
  if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return std::unexpected(win::last_errno());
  return static_cast<std::uint64_t>(available.QuadPart);
}

int sync_file_system(const std::filesystem::path&) { return 0; }

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

// Up to the rename the target is untouched, and a failure after the temporary file was made tries
// to remove it. The flush comes before the rename, so that the new name does not stand for bytes
// still in memory. `permit` lives until the return.
Result<void> write_file_atomic(const fs::path& target, std::string_view bytes, unsigned mode) {
  const auto permit = permit_write(target);
  if (!permit) return fail(std::string(kFrozenWriteText));
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  static std::atomic<std::uint64_t> counter{0};
  // Process, uptime and counter keep parallel writers apart: a.json may become
  // a.json.tmp-1234-98765-0.
  const std::wstring unique = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64()) +
                              L"-" + std::to_wstring(counter.fetch_add(1));
  const fs::path tmp = dir / (target.filename().wstring() + L".tmp-" + unique);
  // Created new and written before it may become read-only; a mode for the
  // owner alone becomes an access list for the current user alone.
  FileOptions options = FileOptions::create_new(0644);
  // 0600 & 077 is 0 and asks for the access list; 0644 & 077 is 044 and does not.
  options.owner_only = (mode & 077) == 0;
  auto file = File::open(tmp, options);
  if (!file) return fail(errno_text(file.error()));
  auto give_up = [&](int err) {
    (void)file->close();
    (void)remove_file(tmp);
    return fail(errno_text(err));
  };
  if (int e = file->write_all(bytes)) return give_up(e);
  if (int e = file->sync()) return give_up(e);
  if (!(mode & 0200))
    if (int e = file->set_mode(mode)) return give_up(e);
  // close gives up the handle even when it fails, so only the name is left to remove. Closing
  // before the rename lets such an error still spare the old target.
  if (int e = file->close()) {
    (void)remove_file(tmp);
    return fail(errno_text(e));
  }
  if (int e = rename_replace(tmp, target)) {
    (void)remove_file(tmp);
    return fail(errno_text(e));
  }
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  auto file = File::open(path);
  if (!file) return fail(errno_text(file.error()));
  auto st = file->status();
  if (!st) return fail(errno_text(st.error()));
  if (!st->regular()) return fail(errno_text(EISDIR));
  std::string out;
  // Only a hint: the loop ends when a read gives 0, not when this size is reached.
  out.reserve(static_cast<std::size_t>(st->size));
  char chunk[65536];
  for (;;) {
    auto n = file->read(chunk, sizeof chunk);
    if (!n) return fail(errno_text(n.error()));
    if (*n == 0) break;
    out.append(chunk, *n);
  }
  return out;
}

// Two names that differ only in case get one key: Foo.txt and foo.TXT both give FOO.TXT.
// CharUpperBuffW works in place and keeps the length.
std::string file_name_key(std::string_view utf8) {
  std::wstring wide = win::wide(utf8);
  if (!wide.empty()) CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return win::narrow(wide);
}

}  // namespace ozo
