/*
 * Chooses one of two Java runtimes for a pack, finds it on disk, and installs it when it is
 * absent. Installing runs in a fixed order: fetch the expected digest, stream the archive to a
 * `.part` file while hashing it, compare, rename, unpack into a staging folder, then move the
 * result into the install folder. The search that opens an install also closes it, so success
 * means that a later launch will find the same executable. Unpacking feeds libarchive through read
 * and seek callbacks that share one source object, and checks each entry's name and resolved
 * parent folder before writing.
 */
#include "sync/runtime.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "backend/api.h"
#include "core/files.h"
#include "core/http.h"
#include "core/sha256.h"
#include "platform/archive_names.h"
#include "platform/file.h"
#include "platform/process.h"
#include "startup/data_dir.h"
#include "sync/digest.h"
#include "sync/sync_messages.h"

namespace ozo {

namespace fs = std::filesystem;

namespace {

Error sys_error(int err, std::string label) { return Error(errno_text(err)).context(std::move(label)); }

// Also false when the status cannot be read, so an unreadable path counts as absent.
bool exists_stat(const fs::path& p) { return file_status(p).has_value(); }

// The archive is read through the file layer, which takes paths of any
// length (libarchive's own opening goes through the C runtime on Windows).
struct ArchiveSource {
  File file;
  std::uint64_t size = 0;
  // The one file position: reads advance it and seeks set it, so both callbacks must go through
  // this field.
  std::uint64_t pos = 0;
  std::vector<char> buffer = std::vector<char>(65536);
};

// libarchive read callback: hands out a pointer into the source's own buffer, which stays valid
// until the next read. A return of 0 tells libarchive that the data has ended, and -1 that reading
// failed.
la_ssize_t read_source(archive* a, void* data, const void** out) {
  auto* s = static_cast<ArchiveSource*>(data);
  auto n = s->file.read_at(s->buffer.data(), s->buffer.size(), s->pos);
  if (!n) {
    archive_set_error(a, n.error(), "%s", errno_text(n.error()).c_str());
    return -1;
  }
  s->pos += *n;
  *out = s->buffer.data();
  return static_cast<la_ssize_t>(*n);
}

// Seek callback, needed because a ZIP's directory sits at its end. With a size of 1000, SEEK_END
// and offset -22 give position 978. A target before the start is refused and leaves the position
// as it was.
la_int64_t seek_source(archive*, void* data, la_int64_t offset, int whence) {
  auto* s = static_cast<ArchiveSource*>(data);
  const la_int64_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<la_int64_t>(s->pos)
                                                                      : static_cast<la_int64_t>(s->size);
  if (from + offset < 0) return ARCHIVE_FATAL;
  s->pos = static_cast<std::uint64_t>(from + offset);
  return static_cast<la_int64_t>(s->pos);
}

// Both accessors rely on the order of `kRuntimeTable`; reordering the table would swap the two
// runtimes.
const RuntimeSpec& java21() { return kRuntimeTable[0]; }
const RuntimeSpec& java17() { return kRuntimeTable[1]; }

// The backend paths in the table begin with a slash, so the base must not end with one.
std::string strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

std::string trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Gives 0 for a missing, malformed or overflowing value. "+512" gives 512, while "512 " gives 0
// because the space fails the character check.
std::uint64_t content_length_or_zero(const http::Response& resp) {
  auto v = resp.header("Content-Length");
  if (!v) return 0;
  for (char c : *v) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u > 0x20 && u < 0x7F))) return 0;
  }
  std::string_view text = *v;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "12abc" is refused rather than read as 12.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return 0;
  return value;
}

// A file behind a large write buffer.
class BufferedFile {
 public:
  static constexpr std::size_t kCapacity = 4u * 1024 * 1024;

  ~BufferedFile() { close(); }

  int open_truncate(const fs::path& p) {
    auto f = File::open(p, FileOptions::replace());
    if (!f) return f.error();
    file_ = std::move(*f);
    buffer_.reserve(kCapacity);
    return 0;
  }
  // Draining before appending keeps the bytes in order. With full 64 KiB pieces, 64 of them fill
  // the 4 MiB buffer exactly and the 65th causes the write.
  int write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kCapacity) {
      if (int err = drain(); err != 0) return err;
    }
    // The buffer is empty by now, so a piece this large can go straight to the file without
    // overtaking earlier bytes.
    if (bytes.size() >= kCapacity) return write_all(bytes);
    buffer_.append(bytes);
    return 0;
  }
  int flush() {
    if (int err = drain(); err != 0) return err;
    return file_.sync();
  }
  // Does not drain: bytes still buffered are dropped. A file that is to be kept needs `flush`
  // first; a cancelled one can just be closed.
  void close() { (void)file_.close(); }

 private:
  int drain() {
    int err = write_all(buffer_);
    // Cleared even after a failed write, so the same bytes are not written twice; the caller must
    // treat the error as final.
    buffer_.clear();
    return err;
  }
  int write_all(std::string_view bytes) { return file_.write_all(bytes); }
  File file_;
  std::string buffer_;
};

// The folder a runtime is unpacked into before it is moved into place; a
// sibling of the install folder, so the search never sees it.
fs::path staging_dir_for(const fs::path& dir) {
  // For example, `runtime/abc` gets the staging folder `runtime/.abc.unpack`.
  return dir.parent_path() / path_from_utf8("." + path_utf8(dir.filename()) + ".unpack");
}

// Looks at the same depth as `find_java_exe`, so the entries it picks out are the ones that search
// would accept.
bool holds_java(const fs::path& folder) { return exists_stat(folder / kJavaExeRelative); }

// Moves every top-level entry of `staging` into `dir`, the ones holding
// bin/java last, so that a runtime only becomes visible once complete.
Result<void> move_into_place(const fs::path& staging, const fs::path& dir) {
  auto names = list_directory(staging);
  if (!names) return fail(sys_error(names.error(), "list " + path_utf8(staging)));
  std::vector<fs::path> entries;
  for (DirEntry& e : *names) entries.push_back(std::move(e.path));
  std::stable_partition(entries.begin(), entries.end(), [](const fs::path& p) { return !holds_java(p); });
  for (const fs::path& from : entries) {
    // An entry of the same name is removed first, because a plain rename does not replace a folder
    // that has contents. If a rename fails, entries already moved stay, but those with the Java
    // executable come after all the others.
    fs::path to = dir / from.filename();
    (void)remove_recursive(to);
    if (int e = rename_replace(from, to); e != 0) return fail(sys_error(e, "install " + path_utf8(to)));
  }
  return {};
}

std::string archive_text(archive* a) {
  const char* s = archive_error_string(a);
  // libarchive returns null when no error text has been set.
  return s ? s : "unknown archive error";
}

// Compares whole components, so `/a/bc` is not within `/a/b` although the text starts the same.
// Nothing is resolved here: both paths must already be canonical.
bool path_within(const fs::path& p, const fs::path& root) {
  auto r = root.begin();
  auto it = p.begin();
  for (; r != root.end(); ++r, ++it) {
    if (r->empty()) continue;
    if (it == p.end() || *it != *r) return false;
  }
  return true;
}

// Any one of the three execute bits is enough. A `jdk/bin/java` stored with mode 0644 still
// qualifies through its parent folder's name.
bool wants_exec(const fs::path& out, unsigned archive_perm) {
  if (archive_perm & 0111) return true;
  // Archives made without Unix modes still need their launchers runnable.
  std::string parent = path_utf8(out.parent_path().filename());
  std::string name = path_utf8(out.filename());
  return parent == "bin" || name == "jspawnhelper" || name == "jexec";
}

}  // namespace

// An explicit 17 or 21 wins; any other number is ignored and the game version decides. "1.20" and
// "1.20.1" give Java 17, while "1.21" gives Java 21. The dot in the prefix keeps a version such as
// "1.200" from matching.
const RuntimeSpec& choose_runtime(std::string_view mc_version, std::optional<std::uint8_t> java_major) {
  if (java_major == 17) return java17();
  if (java_major == 21) return java21();
  if (mc_version == "1.20" || mc_version.starts_with("1.20.")) return java17();
  return java21();
}

std::optional<fs::path> find_java_exe(const fs::path& data_dir, const RuntimeSpec& runtime) {
  if (runtime.java_major == 21) {
    // An override folder without the executable is passed over, and the search goes on in the data
    // folder.
    if (const auto env = environment_value("OZO_JRE_DIR"); env && !env->empty()) {
      fs::path candidate = path_from_utf8(*env) / kJavaExeRelative;
      if (exists_stat(candidate)) return candidate;
    }
  }
  fs::path base = data_dir / runtime.folder;
  if (!exists_stat(base)) return std::nullopt;
  auto names = list_directory(base);
  if (!names) return std::nullopt;
  // Only direct subfolders are tried, and the first match in listing order wins. Only existence is
  // tested; the Java version is not checked.
  for (const DirEntry& e : *names) {
    auto st = file_status(e.path);  // links are followed
    if (!st || !st->directory()) continue;
    fs::path candidate = e.path / kJavaExeRelative;
    if (exists_stat(candidate)) return candidate;
  }
  return std::nullopt;
}

fs::path runtime_for_mc(const Config& config, std::string_view mc_version, std::optional<std::uint8_t> java_major) {
  // `data_dir()` is the function here; in the overload below, the parameter of that name hides it.
  return runtime_for_mc(config, mc_version, java_major, data_dir());
}

fs::path runtime_for_mc(const Config& config, std::string_view mc_version, std::optional<std::uint8_t> java_major,
                        const fs::path& data_dir) {
  if (auto p = find_java_exe(data_dir, choose_runtime(mc_version, java_major))) return *p;
  if (auto p = find_java_exe(data_dir, java21())) return *p;
  return path_from_utf8(config.java_path);
}

Result<fs::path> ensure_java_runtime(const Manifest& manifest, const fs::path& data_dir, std::string_view backend_url,
                                     const Sender<SyncEvent>& events, const std::atomic<bool>& cancel,
                                     const fs::path& pack_dir) {
  using Clock = std::chrono::steady_clock;
  const RuntimeSpec& runtime = choose_runtime(manifest.mc_version, manifest.loader.java_major);
  const std::string major = std::to_string(runtime.java_major);
  const std::string override_text =
      manifest.loader.java_major ? "Some(" + std::to_string(*manifest.loader.java_major) + ")" : "None";
  append_launcher_log(pack_dir, "JRE choice: Java " + major + " for mc " + manifest.mc_version + " (" +
                                    manifest.loader.type + "+" + manifest.loader.version + ") override=" +
                                    override_text);
  // An installed runtime returns here, before any status event or network request.
  if (auto found = find_java_exe(data_dir, runtime)) {
    append_launcher_log(pack_dir, "runtime ready at " + path_utf8(*found));
    return *found;
  }

  const std::string base = strip_trailing_slashes(backend_url);
  const std::string zip_url = base + std::string(runtime.zip_path);
  const std::string hash_url = base + std::string(runtime.sha256_path);
  auto status = [&](std::string text) { events.send(SyncEvent::status(std::move(text))); };
  auto cancelled = [] { return fail(std::string(kCancelledText)); };

  status("Загружаю Java " + major + " (~" + std::to_string(runtime.approx_mb) + " МБ, один раз при первом запуске)…");

  auto client = http::Client::create({.connect_timeout = std::chrono::seconds(15),
                                      .request_timeout = std::chrono::seconds(300),
                                      .user_agent = launcher_user_agent(),
                                      .max_body_bytes = 64 * 1024});
  if (!client) return fail("HTTP client init: " + client.error().text());

  std::string expected;
  {
    auto resp = client->send({.method = http::Method::Get, .url = hash_url}, &cancel);
    if (!resp) {
      if (resp.error().kind == http::ErrorKind::Cancelled) return cancelled();
      return fail(resp.error().error.context("GET " + hash_url));
    }
    auto text = resp->text();
    if (!text) return fail(text.error().error.context("read runtime sha256"));
    // The digest is served as text, so a trailing newline would otherwise spoil the comparison.
    expected = trim(*text);
  }
  // Last look at the flag before the install folder is created.
  if (cancel.load()) return cancelled();

  const fs::path dir = data_dir / runtime.folder;
  if (int e = make_directories(dir)) return fail(sys_error(e, "create " + path_utf8(dir)));
  const fs::path part = dir / (std::string(runtime.zip_name) + ".part");
  const fs::path zip = dir / std::string(runtime.zip_name);

  // Asks for the body without content coding, so that the bytes hashed and counted are those of
  // the archive itself.
  auto resp = client->send(
      {.method = http::Method::Get, .url = zip_url, .headers = {{"Accept-Encoding", "identity"}}}, &cancel);
  if (!resp) {
    if (resp.error().kind == http::ErrorKind::Cancelled) return cancelled();
    return fail(resp.error().error.context("GET " + zip_url));
  }
  if (!resp->success()) return fail("runtime zip: HTTP " + std::to_string(resp->status()));
  // Used only for the progress text; an unknown length is shown as "0 B".
  const std::uint64_t total = content_length_or_zero(*resp);

  BufferedFile out;
  if (int err = out.open_truncate(part); err != 0) return fail(sys_error(err, "create " + path_utf8(part)));
  Sha256 sha;
  std::uint64_t count = 0;
  const auto started = Clock::now();
  auto last_status = started;
  auto piece = std::make_unique<char[]>(65536);
  for (;;) {
    // Checked between reads as well as inside the client. The file is closed before its removal
    // because Windows normally refuses to delete an open file.
    if (cancel.load()) {
      out.close();
      (void)remove_file(part);
      return cancelled();
    }
    auto n = resp->read(std::span<char>(piece.get(), 65536));
    if (!n) {
      if (n.error().kind == http::ErrorKind::Cancelled) {
        out.close();
        (void)remove_file(part);
        return cancelled();
      }
      return fail(n.error().error.context("read runtime body"));
    }
    if (*n == 0) break;
    // Hashing the pieces as they arrive saves reading the archive back from disk.
    sha.update(piece.get(), *n);
    if (int err = out.write(std::string_view(piece.get(), *n)); err != 0)
      return fail(sys_error(err, "write runtime zip"));
    count += *n;
    auto now = Clock::now();
    // At most one progress event per 200 ms, however small the pieces are.
    if (now - last_status >= std::chrono::milliseconds(200)) {
      double secs = std::max(std::chrono::duration<double>(now - started).count(), 0.01);
      // Average since the start of the download, not the current rate: 10 MiB after 2 seconds
      // shows as 5.0 MB/с.
      double speed_d = static_cast<double>(count) / secs;
      // Converting a double beyond the 64-bit range is undefined; the bound lies just under 2^64,
      // about 1.845e19.
      std::uint64_t speed = speed_d >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(speed_d);
      status("Java " + major + ": " + format_byte_size(count) + " / " + format_byte_size(total) + " (" +
             format_byte_size(speed) + "/с)");
      last_status = now;
    }
  }
  // Must precede `close`, which would discard the buffered tail; a late write error also shows up
  // here, before the digest is compared.
  if (int err = out.flush(); err != 0) return fail(sys_error(err, "flush runtime zip"));
  out.close();

  const std::string got = sha.hex();
  if (!sha256_equal(got, expected)) {
    (void)remove_file(part);
    return fail("Java " + major + " zip sha256 mismatch (got " + got + ", expected " + expected + ")");
  }
  // The final name is given only after the digest matched. From here on the cancel flag is no
  // longer consulted.
  if (int e = rename_replace(part, zip); e != 0)
    return fail(sys_error(e, "rename " + path_utf8(part) + " -> " + path_utf8(zip)));

  status("Распаковка Java " + major + "…");
  // Unpacked aside and moved in only when complete: a cut-off unpack never
  // leaves a bin/java that would count as an installed runtime.
  const fs::path staging = staging_dir_for(dir);
  {
    (void)remove_recursive(staging);
    // Starts from an empty folder, so leftovers of an interrupted unpack cannot mix with this one.
    if (int e = make_directories(staging)) return fail(sys_error(e, "create " + path_utf8(staging)));
  }
  auto extracted = extract_zip_archive(zip, staging);
  // Runs only after a complete unpack; a failure of either step ends up in the same result, and
  // the staging folder is removed in both cases.
  if (extracted) extracted = move_into_place(staging, dir);
  (void)remove_recursive(staging);
  if (!extracted) return std::unexpected(std::move(extracted.error()));
  (void)remove_file(zip);

  // Confirms the archive's layout too: the Java folder must be one level down. A ZIP with
  // `bin/java` at its root unpacks without error but is not found here.
  if (auto found = find_java_exe(data_dir, runtime)) {
    append_launcher_log(pack_dir, "runtime ready at " + path_utf8(*found));
    return *found;
  }
  return fail("JRE extracted to " + path_utf8(dir) + " but no " + std::string(kJavaExeInRuntimeError) + " found");
}

Result<void> extract_zip_archive(const fs::path& zip, const fs::path& dest) {
  struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
  };
  // Declared before the archive handle and so destroyed after it; libarchive keeps a pointer to
  // this object.
  ArchiveSource source;
  {
    auto f = File::open(zip);
    if (!f) return fail(sys_error(f.error(), "open " + path_utf8(zip)));
    auto st = f->status();
    if (!st) return fail(sys_error(st.error(), "open " + path_utf8(zip)));
    source.file = std::move(*f);
    source.size = st->size;
  }
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  archive_read_support_format_zip_seekable(a.get());
  prepare_archive_names(a.get());
  archive_read_set_read_callback(a.get(), read_source);
  archive_read_set_seek_callback(a.get(), seek_source);
  archive_read_set_callback_data(a.get(), &source);
  if (archive_read_open1(a.get()) != ARCHIVE_OK) return fail(Error(archive_text(a.get())).context("read zip header"));

  // Resolved once so that it can be compared with the resolved parent of each entry; if that
  // fails, the path is used as given.
  const fs::path root = canonical_path(dest).value_or(dest);

  auto buf = std::make_unique<char[]>(65536);
  for (std::size_t index = 0;; ++index) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    const std::string label = "zip entry #" + std::to_string(index);
    // libarchive's codes are negative and fall with severity: a warning (-20) is accepted, while a
    // failed entry (-25) or a fatal error (-30) stops the unpack.
    if (rc < ARCHIVE_WARN) return fail(Error(archive_text(a.get())).context(label));
    if (archive_entry_is_encrypted(entry)) return fail(Error("entry is encrypted").context(label));

    const auto entry_name = archive_entry_name(entry);
    if (!entry_name) continue;
    std::string_view name = *entry_name;

    // Links are not unpacked: they could point anywhere.
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK || archive_entry_hardlink(entry)) continue;

    fs::path out = dest;
    // Absolute names are skipped, not made relative. Backslashes count as separators on every
    // platform.
    bool skip = name.empty() || name.front() == '/' || name.front() == '\\';
    std::size_t i = 0;
    bool first = true;
    // Rebuilds the path from its components: `jdk//./bin/java` becomes `jdk/bin/java` under
    // `dest`. The `<=` allows one last empty component after a trailing slash, which is then
    // ignored.
    while (!skip && i <= name.size()) {
      std::size_t j = i;
      while (j < name.size() && name[j] != '/' && name[j] != '\\') ++j;
      std::string_view comp = name.substr(i, j - i);
      i = j + 1;
      if (comp.empty() || comp == ".") continue;
      // A `..` anywhere drops the whole entry. A drive prefix such as `C:` matters because
      // appending a path with another drive replaces `dest` on Windows; `first` stays true past
      // empty and `.` components, so `./C:/x` is caught too.
      if (comp == ".." || (first && comp.size() >= 2 && comp[1] == ':')) skip = true;
      first = false;
      out /= path_from_utf8(comp);
    }
    if (skip || out == dest) continue;

    const bool is_dir = name.back() == '/' || name.back() == '\\' || type == AE_IFDIR;
    if (out.has_parent_path()) {
      const fs::path parent = out.parent_path();
      if (make_directories(parent) != 0) continue;
      // The name checks above work on text alone. Resolving the parent also reveals a folder under
      // `dest` that is really a link leading elsewhere; such an entry is skipped without an error.
      auto canon = canonical_path(parent);
      if (!canon || !path_within(*canon, root)) continue;
    }
    if (is_dir) {
      if (int e = make_directories(out)) return fail(sys_error(e, "mkdir " + path_utf8(out)));
      continue;
    }
    if (int e = make_directories(out.parent_path()))
      return fail(sys_error(e, "mkdir " + path_utf8(out.parent_path())));
    // Replace whatever is there, and never write through a planted link.
    if (auto st = file_status(out, false); !st || !st->directory()) (void)remove_file(out);
    // Only executability is taken from the archive: 0700 becomes 0755 and 0600 becomes 0644.
    const unsigned mode = wants_exec(out, archive_entry_perm(entry)) ? 0755 : 0644;
    auto file = File::open(out, FileOptions::create_new(mode));
    if (!file) return fail(sys_error(file.error(), "create " + path_utf8(out)));
    const std::string write_label = "write " + path_utf8(out);
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), buf.get(), 65536);
      // Stops in the middle of the unpack and leaves the files written so far, so the caller has
      // to discard `dest` on failure.
      if (n < 0) return fail(Error(archive_text(a.get())).context(write_label));
      if (n == 0) break;
      if (int err = file->write_all(std::string_view(buf.get(), static_cast<std::size_t>(n))); err != 0)
        return fail(sys_error(err, write_label));
    }
    (void)file->set_mode(mode);  // the umask must not take the executable bits away
    // A close can report a delayed write error, so its result counts as part of the write.
    if (int e = file->close(); e != 0) return fail(sys_error(e, write_label));
  }
  return {};
}

}  // namespace ozo
