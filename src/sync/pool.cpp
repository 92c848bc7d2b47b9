#include "sync/pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <unordered_set>

#include "core/files.h"
#include "core/thread.h"
#include "platform/file.h"
#include "startup/data_dir.h"
#include "sync/digest.h"

namespace ozo {

namespace fs = std::filesystem;

namespace {

void pool_line(const std::string& message) { std::fprintf(stderr, "[ozo-pool] %s\n", message.c_str()); }

Error sys_error(int err, std::string label) { return Error(errno_text(err)).context(std::move(label)); }
Error sys_error(const std::error_code& ec, std::string label) { return sys_error(ec.value(), std::move(label)); }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Removes a file, also a read-only one (write bits only guard the content).
void remove_file_quiet(const fs::path& p) { (void)remove_file(p); }

// Rename that fails with EEXIST instead of replacing the target, so a
// concurrent insert of the same digest is noticed.
int rename_noreplace(const fs::path& from, const fs::path& to) { return rename_no_replace(from, to); }

Result<void> create_shard(const fs::path& entry) {
  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return fail(sys_error(ec, "mkdir pool shard " + path_utf8(entry.parent_path())));
  return {};
}

std::uint64_t thread_number() {
  static std::atomic<std::uint64_t> next{1};
  thread_local std::uint64_t mine = next.fetch_add(1);
  return mine;
}

std::atomic<std::uint64_t> g_tmp_counter{0};

// Written, then made read-only before it is renamed into the pool.
Result<void> write_new_file(const fs::path& path, std::string_view bytes) {
  FileOptions options = FileOptions::create_new();
  options.no_follow = false;
  auto file = File::open(path, options);
  if (!file) return fail(Error(errno_text(file.error())));
  int err = file->write_all(bytes);
  if (err == 0) err = file->set_mode(0444);
  if (int e = file->close(); e != 0 && err == 0) err = e;
  if (err != 0) {
    (void)remove_file(path);
    return fail(Error(errno_text(err)));
  }
  return {};
}

}  // namespace

fs::path pool_root(const fs::path& data_dir) { return data_dir / "pack-pool"; }

fs::path pool_entry_path(const fs::path& data_dir, std::string_view sha) {
  std::string lower = lower_ascii(sha);
  std::string shard = lower.size() < 2 ? std::string("00") : lower.substr(0, 2);
  return pool_root(data_dir) / shard / lower;
}

PoolEntryCheck verify_pool_entry(const fs::path& data_dir, std::string_view sha) {
  auto d = hash_file(pool_entry_path(data_dir, sha));
  if (!d) return {PoolEntryCheck::State::Unreadable, d.error().code};
  return {sha256_equal(d->sha256, sha) ? PoolEntryCheck::State::Matches : PoolEntryCheck::State::Differs, {}};
}

Result<void> verify_after_rename(const fs::path& entry, std::string_view sha) {
  auto d = hash_file(entry);
  if (!d) {
    const char* what = d.error().at_open ? "reopen pool entry for post-rename verify: "
                                         : "read pool entry for post-rename verify: ";
    return fail(sys_error(d.error().code, what + path_utf8(entry)));
  }
  if (!sha256_equal(d->sha256, sha)) {
    remove_file_quiet(entry);
    return fail("post-rename sha mismatch at " + path_utf8(entry) + ": expected " + std::string(sha) + ", got " +
                d->sha256);
  }
  return {};
}

Result<void> rename_overwrite(const fs::path& from, const fs::path& to) {
  if (rename_replace(from, to) == 0) return {};
  remove_file_quiet(to);
  if (int e = rename_replace(from, to); e != 0)
    return fail(sys_error(e, "rename-overwrite fallback " + path_utf8(from) + " -> " + path_utf8(to)));
  return {};
}

// `b` is another name of the file `a` (a hard link made earlier), not a
// symbolic link to it.
bool same_file(const FileStatus& a, const fs::path& b) {
  auto st = file_status(b, false);
  return st && st->regular() && st->id == a.id;
}

// Read-only again, for every name of the file.
void make_read_only(const fs::path& path, const FileStatus& st) {
  if (st.owner_writable()) (void)set_file_mode(path, st.mode & 07555);
}

Result<void> insert_read_only_tmp(const fs::path& data_dir, std::string_view sha, const fs::path& tmp,
                                  const fs::path& dest, std::string_view rel_path) {
  const fs::path entry = pool_entry_path(data_dir, sha);
  const std::string sha_text(sha);

  if (is_regular(entry)) {
    auto check = verify_pool_entry(data_dir, sha);
    if (check.state == PoolEntryCheck::State::Matches) {
      remove_file_quiet(tmp);
      return pool_materialize(data_dir, sha, dest, rel_path);
    }
    if (check.state == PoolEntryCheck::State::Unreadable)
      pool_line("pool self-heal for " + sha_text + ": existing entry unreadable (" + errno_text(check.error.value()) +
                "), overwriting from tmp");
    else
      pool_line("pool self-heal for " + sha_text + ": existing entry corrupt, overwriting from tmp");
    if (auto r = create_shard(entry); !r) return r;
    if (auto r = rename_overwrite(tmp, entry); !r)
      return fail(std::move(r.error()).context("self-heal overwrite pool entry " + path_utf8(entry)));
    if (auto r = verify_after_rename(entry, sha); !r) return r;
    return pool_materialize(data_dir, sha, dest, rel_path);
  }

  if (auto r = create_shard(entry); !r) return r;
  if (int err = rename_noreplace(tmp, entry); err != 0) {
    if (!is_regular(entry))
      return fail("rename tmp " + path_utf8(tmp) + " -> pool " + path_utf8(entry) + ": " + errno_text(err));
    auto check = verify_pool_entry(data_dir, sha);
    if (check.state == PoolEntryCheck::State::Matches) {
      remove_file_quiet(tmp);
      pool_line("pool race-loss for " + sha_text + ": keeping existing entry (" + errno_text(err) + ")");
    } else {
      pool_line("pool race-loss for " + sha_text + " but winner entry corrupt → self-heal overwrite");
      if (auto r = rename_overwrite(tmp, entry); !r)
        return fail(std::move(r.error()).context("race-loss self-heal overwrite " + path_utf8(entry)));
      if (auto r = verify_after_rename(entry, sha); !r) return r;
    }
  }
  if (is_regular(entry)) {
    if (auto r = verify_after_rename(entry, sha); !r) return r;
  }
  (void)set_readonly(entry);
  return pool_materialize(data_dir, sha, dest, rel_path);
}

Result<void> pool_insert_tmp(const fs::path& data_dir, std::string_view sha, const fs::path& tmp,
                             const fs::path& dest, std::string_view rel_path) {
  // An entry is read-only from the moment it has its name: the mode is set
  // before any rename, so a quit cannot leave a writable entry behind.
  (void)set_readonly(tmp);
  auto inserted = insert_read_only_tmp(data_dir, sha, tmp, dest, rel_path);
  // A temporary file still there is resumed by a later attempt, which
  // appends to it.
  if (!inserted && is_regular(tmp)) (void)clear_readonly(tmp);
  return inserted;
}

Result<void> pool_insert_bytes(const fs::path& data_dir, std::string_view sha, std::string_view bytes,
                               const fs::path& dest, std::string_view rel_path) {
  const fs::path entry = pool_entry_path(data_dir, sha);
  const std::string sha_text(sha);

  const bool healing = is_regular(entry);
  if (healing) {
    auto check = verify_pool_entry(data_dir, sha);
    if (check.state == PoolEntryCheck::State::Matches) return pool_materialize(data_dir, sha, dest, rel_path);
    if (check.state == PoolEntryCheck::State::Unreadable)
      pool_line("pool self-heal (bytes) for " + sha_text + ": existing entry unreadable (" +
                errno_text(check.error.value()) + "), overwriting");
    else
      pool_line("pool self-heal (bytes) for " + sha_text + ": existing entry corrupt, overwriting");
  }

  if (auto r = create_shard(entry); !r) return r;
  const fs::path tmp = pool_bytes_tmp_path(data_dir, sha);
  {
    std::error_code ec;
    fs::create_directories(pool_root(data_dir), ec);
  }
  if (auto r = write_new_file(tmp, bytes); !r)
    return fail(std::move(r.error()).context("write pool tmp " + path_utf8(tmp)));

  if (!healing && is_regular(entry) && verify_pool_entry(data_dir, sha).state == PoolEntryCheck::State::Matches) {
    // Another worker inserted the same content meanwhile: keep its entry.
    // Replacing it would leave the links made to it on an orphaned copy and
    // make concurrent hard links to the entry fail.
    remove_file_quiet(tmp);
  } else if (healing && is_regular(entry)) {
    // Only the damaged entry found at the start is overwritten. One that
    // appeared since is another worker's: the no-replace rename below finds
    // it and keeps it unless it is damaged too.
    if (auto r = rename_overwrite(tmp, entry); !r) {
      remove_file_quiet(tmp);
      return r;
    }
    if (auto r = verify_after_rename(entry, sha); !r) return r;
  } else if (int err = rename_noreplace(tmp, entry); err == 0) {
    if (auto r = verify_after_rename(entry, sha); !r) return r;
  } else if (is_regular(entry)) {
    if (verify_pool_entry(data_dir, sha).state == PoolEntryCheck::State::Matches) {
      remove_file_quiet(tmp);
    } else {
      pool_line("pool race-loss (bytes) for " + sha_text + " but winner corrupt → self-heal overwrite");
      if (auto r = rename_overwrite(tmp, entry); !r) {
        remove_file_quiet(tmp);
        return r;
      }
      if (auto r = verify_after_rename(entry, sha); !r) return r;
    }
  } else {
    remove_file_quiet(tmp);
    return fail(sys_error(err, "rename pool tmp -> entry"));
  }
  (void)set_readonly(entry);
  return pool_materialize(data_dir, sha, dest, rel_path);
}

Result<void> pool_materialize(const fs::path& data_dir, std::string_view sha, const fs::path& dest,
                              std::string_view rel_path) {
  const fs::path entry = pool_entry_path(data_dir, sha);
  const auto entry_st = file_status(entry);
  if (!entry_st || !entry_st->regular())
    return fail("pool miss for " + std::string(sha) + ": " + path_utf8(entry) + " not found");
  // An entry found writable (left so by an older launcher) is put right
  // before anything more is linked to it.
  make_read_only(entry, *entry_st);

  if (dest.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return fail(sys_error(ec, "mkdir parent " + path_utf8(dest.parent_path())));
  }

  if (is_mutable_path(rel_path)) {
    const fs::path copy = copy_tmp_path(dest);
    remove_file_quiet(dest);
    remove_file_quiet(copy);
    std::error_code ec;
    fs::copy_file(entry, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(sys_error(ec, "mutable copy " + path_utf8(entry) + " -> " + path_utf8(copy)));
    if (auto f = File::open(copy)) (void)f->sync();
    (void)clear_readonly(copy);
    if (int err = rename_replace(copy, dest); err != 0) {
      remove_file_quiet(copy);
      return fail("rename copytmp " + path_utf8(copy) + " -> " + path_utf8(dest) + ": " + errno_text(err));
    }
    (void)clear_readonly(dest);
    return {};
  }

  // Already a link to the entry: removing it would gain nothing.
  if (same_file(*entry_st, dest)) return {};
  remove_file_quiet(dest);
  int link_err = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    link_err = hard_link(entry, dest);
    if (link_err == 0) return {};
    // ENOENT while the entry exists: it was replaced under us (self-heal of
    // another worker); the new entry links fine.
    if (link_err != ENOENT || !is_regular(entry)) break;
  }
  pool_line("pool hardlink " + path_utf8(entry) + " -> " + path_utf8(dest) + " failed (" + errno_text(link_err) +
            "), fallback copy");
  std::error_code ec;
  fs::copy_file(entry, dest, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(sys_error(ec, "copy fallback " + path_utf8(entry) + " -> " + path_utf8(dest)));
  return {};
}

bool pool_prelink(const fs::path& data_dir, const fs::path& pack_dir, const ManifestFile& file) {
  auto dest = safe_manifest_join(pack_dir, file.path);
  if (!dest) return false;
  const fs::path entry = pool_entry_path(data_dir, file.sha256);
  if (!is_mutable_path(file.path)) {
    // A second instance links thousands of files: one link() each when the
    // folder is there and the place is free, the full path otherwise.
    int err = hard_link(entry, *dest);
    if (err == 0) return true;
    if (err == EEXIST) {
      // Linked by an earlier sync: the common case from the second Play on.
      if (auto st = file_status(entry); st && st->regular() && same_file(*st, *dest)) {
        make_read_only(entry, *st);
        return true;
      }
      remove_file_quiet(*dest);
      if (hard_link(entry, *dest) == 0) return true;
    }
  }
  if (!is_regular(entry)) return false;
  auto r = pool_materialize(data_dir, file.sha256, *dest, file.path);
  if (!r) {
    pool_line("pre-link miss " + file.path + " -> " + path_utf8(*dest) + ": " + r.error().chain().front());
    return false;
  }
  return true;
}

struct StagedCopies::State {
  std::unordered_map<std::string, Copy> copies;  // by manifest path
  std::vector<Copy*> queue;
  std::atomic<std::size_t> next{0};

  // Makes and flushes copies until none is left.
  void work() {
    for (std::size_t i; (i = next.fetch_add(1)) < queue.size();) {
      Copy& c = *queue[i];
      remove_file_quiet(c.copy);
      std::error_code ec;
      if (!fs::copy_file(c.entry, c.copy, fs::copy_options::overwrite_existing, ec) || ec) {
        remove_file_quiet(c.copy);
        continue;
      }
      // Writable before the flush: the system that flushes only through a
      // handle open for writing refuses one on a read-only file.
      (void)clear_readonly(c.copy);
      FileOptions options;
      options.write = true;
      options.no_follow = true;
      if (auto file = File::open(c.copy, options)) (void)file->sync();  // best effort
      c.made = true;
    }
  }
};

StagedCopies::~StagedCopies() {
  wait();
  if (!state_) return;
  for (const auto& [path, c] : state_->copies) remove_file_quiet(c.copy);
}

std::size_t StagedCopies::size() const { return state_ ? state_->copies.size() : 0; }

void StagedCopies::wait() {
  if (!state_) return;
  // The owner's thread takes its share, so the staging ends even where no
  // helper could be started.
  state_->work();
  for (auto& h : helpers_) h.join();
  helpers_.clear();
}

StagedCopies pool_stage_copies(const fs::path& data_dir, const fs::path& pack_dir,
                               const std::vector<ManifestFile>& files) {
  StagedCopies staged;
  auto state = std::make_shared<StagedCopies::State>();
  for (const auto& f : files) {
    if (!is_mutable_path(f.path) || state->copies.count(f.path)) continue;
    auto dest = safe_manifest_join(pack_dir, f.path);
    if (!dest) continue;
    fs::path entry = pool_entry_path(data_dir, f.sha256);
    if (!is_regular(entry)) continue;
    std::error_code ec;
    if (dest->has_parent_path()) fs::create_directories(dest->parent_path(), ec);
    if (ec) continue;
    const fs::path copy = copy_tmp_path(*dest);
    state->copies.emplace(f.path, StagedCopies::Copy{f.sha256, std::move(entry), copy, *dest});
  }
  if (state->copies.empty()) return staged;
  for (auto& [path, c] : state->copies) state->queue.push_back(&c);
  staged.state_ = state;

  constexpr std::size_t kFlushThreads = 16;
  for (std::size_t t = 0; t < std::min(kFlushThreads, state->queue.size()); ++t) {
    auto helper = NamedThread::start("ozo-copy-flush", [state] { state->work(); });
    if (!helper.joinable()) break;
    staged.helpers_.push_back(std::move(helper));
  }
  return staged;
}

bool pool_place_staged(StagedCopies& staged, const ManifestFile& file) {
  if (!staged.state_) return false;
  staged.wait();
  auto& copies = staged.state_->copies;
  auto it = copies.find(file.path);
  if (it == copies.end() || !sha256_equal(it->second.sha256, file.sha256)) return false;
  const StagedCopies::Copy c = std::move(it->second);
  copies.erase(it);
  if (!c.made) return false;
  if (auto r = rename_overwrite(c.copy, c.dest); !r) {
    remove_file_quiet(c.copy);
    return false;
  }
  return true;
}

namespace {

// Paths that may name one file: letter case and separators aside.
std::string path_fold_key(std::string_view path) {
  std::string key = lower_ascii(path);
  for (char& c : key)
    if (c == '\\') c = '/';
  return key;
}

// Below this many links the threads would cost more than they save.
constexpr std::size_t kParallelLinksFrom = 64;
constexpr unsigned kLinkThreads = 8;

}  // namespace

std::vector<bool> pool_prelink_all(const fs::path& data_dir, const fs::path& pack_dir,
                                   const std::vector<ManifestFile>& files) {
  std::vector<char> placed(files.size(), 0);
  StagedCopies staged = pool_stage_copies(data_dir, pack_dir, files);

  // The first file of each path is linked side by side with the others.
  // Mutable files and a path met again follow one by one, in manifest
  // order, so a later file of a path still ends up in its place.
  std::vector<std::size_t> links;
  std::vector<std::size_t> in_order;
  {
    std::unordered_set<std::string> seen;
    seen.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      const bool first = seen.insert(path_fold_key(files[i].path)).second;
      (first && !is_mutable_path(files[i].path) ? links : in_order).push_back(i);
    }
  }
  {
    std::atomic<std::size_t> next{0};
    auto link_some = [&] {
      for (std::size_t k; (k = next.fetch_add(1)) < links.size();)
        placed[links[k]] = pool_prelink(data_dir, pack_dir, files[links[k]]) ? 1 : 0;
    };
    std::vector<NamedThread> helpers;
    if (links.size() >= kParallelLinksFrom) {
      const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kLinkThreads);
      for (unsigned t = 1; t < threads; ++t) {
        auto helper = NamedThread::start("ozo-prelink", link_some);
        if (!helper.joinable()) break;
        helpers.push_back(std::move(helper));
      }
    }
    link_some();
  }
  for (std::size_t i : in_order) {
    const ManifestFile& f = files[i];
    placed[i] = pool_place_staged(staged, f) || pool_prelink(data_dir, pack_dir, f);
  }
  return std::vector<bool>(placed.begin(), placed.end());
}

void gc_orphan_tmps() { gc_orphan_tmps(data_dir(), std::chrono::system_clock::now()); }

void gc_orphan_tmps(const fs::path& data_dir, std::chrono::system_clock::time_point now) {
  const fs::path root = pool_root(data_dir);
  std::vector<fs::path> folders{root};
  for (const DirEntry& e : list_directory(root).value_or(std::vector<DirEntry>{}))
    if (e.kind == FileKind::Directory) folders.push_back(e.path);
  const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  for (const fs::path& folder : folders) {
    for (const DirEntry& entry : list_directory(folder).value_or(std::vector<DirEntry>{})) {
      const fs::path& path = entry.path;
      const std::string name = path_utf8(path.filename());
      if (!is_valid_utf8(name)) continue;
      if (!name.starts_with("tmp-") && !name.ends_with(".copytmp")) continue;
      auto st = file_status(path, false);
      if (!st) continue;
      // Floor division, as the seconds field of a time before 1970 counts.
      const long long mtime_s = st->mtime_ns >= 0 ? st->mtime_ns / 1000000000 : -((-st->mtime_ns + 999999999) / 1000000000);
      if (now_s - mtime_s <= 3600) continue;  // also keeps future times
      if (int e = remove_file(path); e != 0)
        pool_line("gc_orphan_tmps: rm " + path_utf8(path) + " failed: " + errno_text(e));
    }
  }
}

Result<void> set_readonly(const fs::path& path) {
  auto st = file_status(path);
  if (!st) return fail(Error(errno_text(st.error())));
  if (int e = set_file_mode(path, st->mode & 07555); e != 0) return fail(Error(errno_text(e)));
  return {};
}

Result<void> clear_readonly(const fs::path& path) {
  auto st = file_status(path);
  if (!st) return fail(Error(errno_text(st.error())));
  if (int e = set_file_mode(path, st->mode | 0200); e != 0) return fail(Error(errno_text(e)));
  return {};
}

bool is_mutable_path(std::string_view rel_path) {
  std::string p = lower_ascii(rel_path);
  for (char& c : p)
    if (c == '\\') c = '/';
  for (std::string_view prefix : {"config/", "defaultconfigs/", "kubejs/", "scripts/"})
    if (p.starts_with(prefix)) return true;
  std::string_view last = p;
  if (auto slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
  for (std::string_view name : {"options.txt", "optionsof.txt", "optionsshaders.txt", "servers.dat"})
    if (last == name) return true;
  return false;
}

fs::path copy_tmp_path(const fs::path& dest) {
  fs::path out = dest;
  out += ".copytmp";
  return out;
}

fs::path pool_bytes_tmp_path(const fs::path& data_dir, std::string_view sha) {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1000000000LL;
  std::string name = "tmp-bytes-" + lower_ascii(sha) + "-" + std::to_string(current_process_id()) + "-ThreadId" +
                     std::to_string(thread_number()) + "-" + std::to_string(nanos) + "-" +
                     std::to_string(g_tmp_counter.fetch_add(1));
  return pool_root(data_dir) / name;
}

}  // namespace ozo
