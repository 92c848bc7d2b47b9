/*
 * Moves the launcher's storage folders to a new root, by rename on one volume or by copy, check
 * and removal across volumes. move_storage settles any earlier interrupted move, checks the target
 * and freezes writes below the old root before move_prepared does the work. A journal is on disk
 * before the first folder moves, so every later failure either undoes the move or leaves a record
 * for the next start. In the copy route one list of entries, parents ahead of children, drives the
 * copy, the check and the removal. The install location switches only once the data is complete at
 * the new root, and the old copy goes after that.
 */
#include "storage/storage_move.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <tuple>

#include "core/files.h"
#include "core/thread.h"
#include "core/write_freeze.h"
#include "platform/cleanup_after_exit.h"
#include "platform/file.h"
#include "platform/install_location.h"

namespace ozo {

namespace fs = std::filesystem;

namespace {

// The last real component: "a/b/" names b.
fs::path last_component(const fs::path& p) {
  fs::path name = p.filename();
  if (name.empty() && p.has_relative_path()) name = p.parent_path().filename();
  return name;
}

// A bare root such as "/" has an empty filename too, but no relative path, so it is returned
// unchanged instead of being cut further.
fs::path without_trailing_separator(const fs::path& p) {
  if (p.filename().empty() && p.has_relative_path()) return p.parent_path();
  return p;
}

}  // namespace

// A data folder with the standard name stands inside its root, so "/srv/x/" plus that name gives
// "/srv/x". With another name the data folder is itself the root; storage_items relies on that to
// tell the two layouts apart.
fs::path storage_root_of(const fs::path& data_dir) {
  const fs::path dir = without_trailing_separator(data_dir);
  if (last_component(dir) == kGameDataName && dir.has_parent_path() && dir.parent_path() != dir)
    return dir.parent_path();
  return dir;
}

// Picking "/mnt/d" gives a subfolder of it with the install root name, while picking a folder that
// already has that name uses it directly, so picking the same place twice does not nest one root
// in another.
fs::path storage_move_target(const fs::path& picked) {
  if (last_component(picked) == kInstallRootName) return without_trailing_separator(picked);
  return without_trailing_separator(picked) / std::string(kInstallRootName);
}

std::vector<StorageItem> storage_items(const fs::path& data_dir) {
  const fs::path dir = without_trailing_separator(data_dir);
  const fs::path root = storage_root_of(dir);
  // A data folder that is its own root moves as a single item and takes the standard name under
  // the new root, so storage_root_of finds the new root from it afterwards.
  if (root == dir) return {{dir, std::string(kGameDataName)}};
  std::vector<StorageItem> items;
  for (std::string_view name : {kGameDataName, std::string_view("runtime"), std::string_view("bin")}) {
    // The entry itself is looked at, not what a link points to, so a linked folder is moved as a
    // link. Names that are absent are skipped and never reach the journal.
    if (file_status(root / std::string(name), false)) items.push_back({root / std::string(name), std::string(name)});
  }
  return items;
}

std::vector<std::pair<std::string, std::string>> storage_environment(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> env{
      {"OZO_INSTALL_ROOT", path_utf8(root)},
      {"OZO_GAME_DATA", path_utf8(root / std::string(kGameDataName))},
      {"OZO_RUNTIME_DIR", path_utf8(root / "runtime")},
      {"OZO_JRE_DIR", path_utf8(root / "runtime" / "java21")},
  };
  // The bin variable is set only when the directory is there at the time of the call; the other
  // variables are set whether or not their folders exist.
  if (auto bin = file_status(root / "bin"); bin && bin->directory()) env.emplace_back("OZO_BIN_DIR", path_utf8(root / "bin"));
  return env;
}

namespace {

// A receiver that has gone away must not stop a move halfway, so the result of sending is dropped.
void send(const Sender<StorageMoveState>& tx, StorageMoveState event) { (void)tx.send(std::move(event)); }

Error sys_error(int err, std::string label) { return Error(errno_text(err)).context(std::move(label)); }


// Each path lying within the other means they are equal component by component; links are not
// followed here, so callers that care pass resolved paths.
bool same_path(const fs::path& a, const fs::path& b) { return path_within(a, b) && path_within(b, a); }

// Symbolic links resolved as far as the path exists.
fs::path resolved(const fs::path& p) {
  // The target usually does not exist yet, which weakly_canonical allows: it resolves the part
  // that exists and appends the rest. If resolving fails, the plain lexical form is used.
  std::error_code ec;
  fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
  if (ec) return fs::absolute(p).lexically_normal();
  return without_trailing_separator(r);
}

bool exists_entry(const fs::path& p) { return file_status(p, false).has_value(); }

// A folder that cannot be listed, a missing one included, counts as not non-empty, so a target
// that does not exist yet passes this test.
bool non_empty_dir(const fs::path& p) {
  auto names = list_directory(p);
  return names && !names->empty();
}

// One thing found in the old folders, as it was when listed. Copy, check and removal all work from
// this snapshot, so they agree on what belongs to the move. `id` and `links` let hard links be
// recognised; `size` stays 0 and `link_text` empty where the kind has none.
struct Entry {
  enum class Kind { Dir, File, Link };
  Kind kind = Kind::File;
  fs::path source;
  fs::path rel;  // below the new root
  unsigned mode = 0;
  std::uintmax_t size = 0;
  FileId id;
  std::uint64_t links = 1;
  std::int64_t mtime_ns = 0;
  std::string link_text;
};

// Appends a folder before its children, an order the callers depend on: read forwards, a folder is
// made before it is filled; read backwards, it is emptied before it is removed. Symbolic links are
// recorded and not entered, so a link back to a parent cannot make the recursion endless.
Result<void> list_tree(const fs::path& source, const fs::path& rel, std::vector<Entry>& out) {
  const auto st = file_status(source, false);
  if (!st) return fail(sys_error(st.error(), path_utf8(source)));
  Entry e;
  e.source = source;
  e.rel = rel;
  e.mode = st->mode;
  e.id = st->id;
  e.links = st->links;
  e.mtime_ns = st->mtime_ns;
  if (st->directory()) {
    e.kind = Entry::Kind::Dir;
    out.push_back(e);
    auto listed = list_directory(source);
    if (!listed) return fail(sys_error(listed.error(), path_utf8(source)));
    std::vector<fs::path> names;
    for (const DirEntry& entry : *listed) names.push_back(entry.path.filename());
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
      if (auto r = list_tree(source / name, rel / name, out); !r) return r;
  } else if (st->regular()) {
    e.kind = Entry::Kind::File;
    e.size = static_cast<std::uintmax_t>(st->size);
    out.push_back(e);
  } else if (st->symlink()) {
    e.kind = Entry::Kind::Link;
    std::error_code ec;
    e.link_text = path_utf8(fs::read_symlink(source, ec));
    if (ec) return fail(Error(ec.message()).context(path_utf8(source)));
    out.push_back(e);
  }
  // Sockets, pipes and devices are nobody's data: left out.
  return {};
}

Result<std::vector<Entry>> list_items(const std::vector<StorageItem>& items) {
  std::vector<Entry> entries;
  for (const auto& item : items)
    if (auto r = list_tree(item.source, item.name, entries); !r) return fail(r.error());
  return entries;
}


// Bytes a copy takes: each file once, however many links it has.
std::uintmax_t bytes_needed(const std::vector<Entry>& entries) {
  std::set<FileId> seen;
  std::uintmax_t total = 0;
  for (const auto& e : entries)
    if (e.kind == Entry::Kind::File && seen.insert(e.id).second) total += e.size;
  return total;
}

std::string link_text_for(const Entry& e, const std::vector<StorageItem>& items, const fs::path& new_root) {
  return moved_link_text(e.link_text, items, new_root);
}

// The first error is kept in `err`, and each later step runs only while it is zero; the file is
// closed either way. A partly written target stays behind on failure, and the caller's undo
// removes it with the rest of the copy.
Result<void> copy_file_contents(const fs::path& from, const fs::path& to, const Entry& e) {
  auto in = File::open(from, {.no_follow = true});
  if (!in) return fail(sys_error(in.error(), path_utf8(from)));
  auto out = File::open(to, FileOptions::create_new(0600));
  if (!out) return fail(sys_error(out.error(), path_utf8(to)));
  int err = 0;
  std::string buf(1 << 16, '\0');
  for (;;) {
    const auto n = in->read(buf.data(), buf.size());
    if (!n) {
      err = n.error();
      break;
    }
    if (*n == 0) break;
    if ((err = out->write_all(std::string_view(buf.data(), *n)))) break;
  }
  // Where one call can sync the whole file system, syncing each file is skipped and move_prepared
  // does it once after the check.
  if (!err && !kSyncsWholeFileSystem) err = out->sync();
  // Set after the last write, which would change the time again. A failure here is ignored, as the
  // check compares contents and not the copy's times.
  if (!err) (void)out->set_mtime(e.mtime_ns);
  // Last: a read-only mode may refuse the steps before it.
  if (!err) err = out->set_mode(e.mode);
  // Closing can still report a failed write, so its error counts, but it does not replace an
  // earlier one.
  if (const int closed = out->close(); closed && !err) err = closed;
  if (err) return fail(sys_error(err, path_utf8(to)));
  return {};
}

// Works in two passes: first all entries in list order, then the folder modes. It stops at the
// first error and cleans up nothing itself; move_prepared calls undo_after for that.
Result<void> copy_entries(const std::vector<Entry>& entries, const std::vector<StorageItem>& items,
                          const fs::path& new_root, const Sender<StorageMoveState>& tx, const StorageMoveHooks& hooks) {
  std::map<FileId, fs::path> first_copy;
  std::size_t files = 0;
  for (const auto& e : entries) files += e.kind != Entry::Kind::Dir;
  std::size_t done = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const fs::path target = new_root / e.rel;
    auto label = [&] { return "копирование " + path_utf8(e.source) + " → " + path_utf8(target); };
    switch (e.kind) {
      case Entry::Kind::Dir:
        // Owner-writable until every child is in; the mode comes at the end.
        if (const int err = make_directory(target); err && err != EEXIST) return fail(sys_error(err, label()));
        break;
      case Entry::Kind::File: {
        // The first name of a hard-linked file is copied and remembered by its source id; later
        // names become links to that copy. Without this the copy would take more room than
        // bytes_needed reckoned and verify_copy would refuse it.
        if (e.links > 1) {
          if (auto it = first_copy.find(e.id); it != first_copy.end()) {
            if (const int err = hard_link(it->second, target)) return fail(sys_error(err, label()));
            break;
          }
        }
        if (auto r = copy_file_contents(e.source, target, e); !r) return fail(std::move(r.error()).context(label()));
        if (e.links > 1) first_copy.emplace(e.id, target);
        break;
      }
      case Entry::Kind::Link: {
        std::error_code ec;
        // The link gets the rewritten text, so a link into a moved folder names the new place from
        // the start; verify_copy expects the same text.
        fs::create_symlink(path_from_utf8(link_text_for(e, items, new_root)), target, ec);
        if (ec) return fail(Error(ec.message()).context(label()));
        break;
      }
    }
    if (e.kind != Entry::Kind::Dir) {
      ++done;
      // Reports the first file, every 32nd after it and the last: with 100 files that is after 1,
      // 33, 65, 97 and 100. This keeps many small files from flooding the channel.
      if ((done - 1) % 32 == 0 || done == files)
        send(tx, StorageMoveState::Progress{std::min(1.0f, static_cast<float>(done) / static_cast<float>(std::max<std::size_t>(files, 1)))});
    }
    if (hooks.after_copy)
      if (auto r = hooks.after_copy(i); !r) return fail(std::move(r.error()).context(label()));
    if (hooks.at_step) hooks.at_step(StorageMoveStep::Copied, i);
  }
  // Backwards, so children get their mode before their parent: once a parent loses its search
  // permission, nothing below it could be reached any more.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (it->kind == Entry::Kind::Dir)
      if (const int err = set_file_mode(new_root / it->rel, it->mode))
        return fail(sys_error(err, "права " + path_utf8(new_root / it->rel)));
  return {};
}

// Reads until `n` bytes are in or the file ends.
SysResult<std::size_t> read_full(File& f, char* buffer, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const auto r = f.read(buffer + got, n - got);
    if (!r) return r;
    if (*r == 0) break;
    got += *r;
  }
  return got;
}

Result<void> same_contents(const fs::path& a, const fs::path& b, const std::string& rel) {
  auto fa = File::open(a, {.no_follow = true});
  if (!fa) return fail(sys_error(fa.error(), path_utf8(a)));
  auto fb = File::open(b, {.no_follow = true});
  if (!fb) return fail(sys_error(fb.error(), path_utf8(b)));
  std::string ba(1 << 16, '\0');
  std::string bb(1 << 16, '\0');
  for (;;) {
    const auto na = read_full(*fa, ba.data(), ba.size());
    if (!na) return fail(sys_error(na.error(), path_utf8(a)));
    const auto nb = read_full(*fb, bb.data(), bb.size());
    if (!nb) return fail(sys_error(nb.error(), path_utf8(b)));
    if (*na != *nb || std::memcmp(ba.data(), bb.data(), *na) != 0) return fail("содержимое не совпало: " + rel);
    // A block that is not full is the last one. A file of exactly 131072 bytes gives two full
    // blocks and then an empty one on both sides, which ends the loop.
    if (*na < ba.size()) return {};
  }
}

// Compares the copy with the list made before copying, cheapest test first: presence, kind, size,
// then contents. Extra files at the target are not looked for. The sources are read again, so they
// must still be in place.
Result<void> verify_copy(const std::vector<Entry>& entries, const std::vector<StorageItem>& items,
                         const fs::path& new_root, const StorageMoveHooks& hooks) {
  std::map<FileId, FileId> copy_id;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0 && hooks.at_step) hooks.at_step(StorageMoveStep::Verified, i - 1);
    const Entry& e = entries[i];
    const fs::path target = new_root / e.rel;
    const std::string rel = path_utf8(e.rel);
    const auto st = file_status(target, false);
    if (!st) return fail("файл отсутствует в копии: " + rel);
    switch (e.kind) {
      case Entry::Kind::Dir:
        if (!st->directory()) return fail("не папка в копии: " + rel);
        break;
      case Entry::Kind::Link: {
        std::error_code ec;
        if (!st->symlink() || path_utf8(fs::read_symlink(target, ec)) != link_text_for(e, items, new_root))
          return fail("ссылка не совпала: " + rel);
        break;
      }
      case Entry::Kind::File: {
        if (!st->regular()) return fail("не файл в копии: " + rel);
        if (static_cast<std::uintmax_t>(st->size) != e.size)
          return fail("размер не совпал: " + rel + " (" + std::to_string(e.size) + " → " +
                      std::to_string(st->size) + " байт)");
        if (e.links > 1) {
          // The first name of a linked file records which copy it became and has its contents
          // compared. Later names must lead to that same copy, so a separate file with equal
          // contents is refused.
          auto [it, fresh] = copy_id.emplace(e.id, st->id);
          if (!fresh) {
            if (it->second != st->id) return fail("жёсткая ссылка не сохранилась: " + rel);
            break;  // the same file, already compared
          }
        }
        if (auto r = same_contents(e.source, target, rel); !r) return r;
        break;
      }
    }
  }
  return {};
}

// The old folders must still be what was copied: anything written behind
// the copy would be lost with them.
Result<void> source_unchanged(const std::vector<Entry>& copied, const std::vector<StorageItem>& items) {
  auto now = list_items(items);
  if (!now) return fail(now.error());
  auto key = [](const Entry& e) {
    return std::tuple(path_utf8(e.rel), static_cast<int>(e.kind), e.size, e.mtime_ns, e.link_text);
  };
  // The relative path is part of the key, so the set holds one key per file or link and its size
  // can be used as their number. The front() inside decltype is not evaluated, so an empty list
  // does no harm.
  std::set<decltype(key(copied.front()))> before;
  for (const auto& e : copied)
    if (e.kind != Entry::Kind::Dir) before.insert(key(e));
  for (const auto& e : *now)
    if (e.kind != Entry::Kind::Dir && !before.count(key(e)))
      return fail("файл изменился во время переноса: " + path_utf8(e.rel));
  // The loop above finds new and changed files but not missing ones. If a, b and c were copied and
  // only a and b remain, both are known, and only the count, 2 against 3, shows the loss.
  std::size_t old_files = 0;
  for (const auto& e : *now) old_files += e.kind != Entry::Kind::Dir;
  if (old_files != before.size()) return fail("файлы исчезли во время переноса");
  return {};
}

void step(const StorageMoveHooks& hooks, StorageMoveStep s, std::size_t index = 0) {
  if (hooks.at_step) hooks.at_step(s, index);
}

// A failed move puts back what it moved; the journal goes only when that
// worked, so that the next start can try again (and it keeps the leftovers
// of an earlier move).
Error undo_after(Error error, const StorageMoveJournal& journal, const StorageJournalStore& store) {
  if (auto undone = undo_storage_move(journal); !undone)
    return std::move(error).context("не всё удалось вернуть на место (" + undone.error().text() +
                                    "), следующий запуск повторит");
  (void)settle_storage_journal(store, journal, journal.leftovers);
  return error;
}

// The old folders go entry by entry, deepest first, so that an interruption
// leaves whole files and a later removal can go on from there.
std::vector<fs::path> remove_old(const std::vector<Entry>& entries, const std::vector<StorageItem>& items,
                                 const StorageMoveHooks& hooks) {
  // Entries can be removed only from a folder its owner may write to and search, so 0555 becomes
  // 0755 here. Parents come first, which makes each folder reachable before its children are
  // handled.
  for (const auto& e : entries)
    if (e.kind == Entry::Kind::Dir) (void)set_file_mode(e.source, e.mode | 0700);
  // The decrement sits in the condition because the index is unsigned and must not pass below
  // zero. The hook gets a count that rises from 0, not the position in the list.
  for (std::size_t i = entries.size(); i-- > 0;) {
    if (entries[i].kind == Entry::Kind::Dir)
      (void)remove_directory(entries[i].source);
    else
      (void)remove_file(entries[i].source);
    step(hooks, StorageMoveStep::Removed, entries.size() - 1 - i);
  }
  // Single removals may fail without notice, as only the outcome per item counts. The recursive
  // pass takes what the list left out, such as sockets, and an item that still exists afterwards
  // is returned as a leftover.
  std::vector<fs::path> leftovers;
  for (const auto& item : items) {
    (void)remove_recursive(item.source);
    if (exists_entry(item.source)) leftovers.push_back(item.source);
  }
  return leftovers;
}

void remove_old_root_if_empty(const fs::path& old_root) {
  // Only an empty folder goes; a link to one is left alone.
  if (auto st = file_status(old_root, false); st && st->directory()) (void)remove_directory(old_root);
}

// Expects checked paths, an existing old root and an existing parent of the new root. Up to the
// recording of the location a failure goes through undo; after it the move counts as done, and
// trouble with the old folders only yields leftovers.
Result<fs::path> move_prepared(const fs::path& data_dir, const fs::path& new_root, const Sender<StorageMoveState>& tx,
                               const StorageMoveHooks& hooks, std::vector<fs::path> earlier_leftovers) {
  const fs::path old_root = storage_root_of(data_dir);
  const StorageJournalStore store{hooks.journal_file, hooks.write_location};
  StorageMoveJournal journal{.method = StorageMoveJournal::Method::Rename,
                             .phase = StorageMoveJournal::Phase::Moving,
                             .old_root = old_root,
                             .new_root = new_root,
                             .created_new_root = !exists_entry(new_root),
                             .items = storage_items(data_dir),
                             .leftovers = std::move(earlier_leftovers)};
  const std::vector<StorageItem>& items = journal.items;

  // The new root comes after the journal; until then its parent stands for it.
  const fs::path volume_probe = journal.created_new_root ? new_root.parent_path() : new_root;
  // Without a hook to answer this the copy route is taken, which works on one volume too. A wrong
  // yes is caught below when the rename reports EXDEV.
  bool rename_path = hooks.same_volume && hooks.same_volume(old_root, volume_probe);
  journal.method = rename_path ? StorageMoveJournal::Method::Rename : StorageMoveJournal::Method::Copy;
  // Recorded before anything moves: a start after an interruption reads it.
  if (auto w = write_storage_journal(store, journal); !w) return fail(w.error());
  step(hooks, StorageMoveStep::JournalWritten);
  if (const int err = journal.created_new_root ? make_directory(new_root) : 0)
    return fail(undo_after(sys_error(err, "create " + path_utf8(new_root)), journal, store));

  if (rename_path) {
    send(tx, StorageMoveState::Text{"Переносим папку (тот же диск, мгновенно)…"});
    send(tx, StorageMoveState::Progress{0.3f});
    // Items may lie on different file systems: the first can be renamed and the second fail with
    // EXDEV. The first then goes back, because the copy route lists all items at their old place.
    for (std::size_t i = 0; i < items.size() && rename_path; ++i) {
      const fs::path to = new_root / items[i].name;
      const int err = rename_replace(items[i].source, to);
      if (err == 0) {
        step(hooks, StorageMoveStep::Renamed, i);
        continue;
      }
      auto error = sys_error(err, "переименование " + path_utf8(items[i].source) + " → " + path_utf8(to));
      if (err != EXDEV) return fail(undo_after(std::move(error), journal, store));
      // Another file system after all: back to where they were, then a copy.
      if (auto undone = undo_storage_move(journal); !undone)
        return fail(std::move(undone.error()).context("возврат после переименования"));
      // The undo removes a new root that this move made, so it has to be made again before the
      // copy.
      if (journal.created_new_root)
        if (const int err = make_directory(new_root))
          return fail(undo_after(sys_error(err, "create " + path_utf8(new_root)), journal, store));
      rename_path = false;
    }
    if (rename_path) {
      send(tx, StorageMoveState::Progress{0.85f});
      step(hooks, StorageMoveStep::LocationWriting);
      // The location is written before links are adjusted. If writing fails, the folders go back
      // with their links untouched and still correct for the old place.
      if (auto w = hooks.write_location(new_root); !w)
        return fail(undo_after(std::move(w.error()).context("запись новой папки"), journal, store));
      step(hooks, StorageMoveStep::LocationWritten);
      relink_moved(items, new_root);
      remove_old_root_if_empty(old_root);
      (void)settle_storage_journal(store, journal, journal.leftovers);
      send(tx, StorageMoveState::Progress{1.0f});
      return new_root;
    }
    // The undo treats renamed and copied folders differently, so the journal must name the new
    // method before the first file is copied. An interruption after that has the copy removed
    // instead of moved back.
    journal.method = StorageMoveJournal::Method::Copy;
    if (auto w = write_storage_journal(store, journal); !w) return fail(undo_after(w.error(), journal, store));
  }

  send(tx, StorageMoveState::Text{"Копируем файлы на новый диск…"});
  auto entries = list_items(items);
  if (!entries)
    return fail(undo_after(std::move(entries.error()).context("чтение списка файлов источника"), journal, store));
  const std::uintmax_t needed = bytes_needed(*entries);
  if (hooks.free_bytes) {
    // Asks for 16 MiB beyond the files themselves: 500 MiB of data needs 516 MiB free. If the free
    // space cannot be found out, the copy is tried anyway and a full disk shows up as a write
    // error.
    if (auto free = hooks.free_bytes(new_root); free && *free < needed + (16u << 20))
      return fail(undo_after(Error("недостаточно места на диске: нужно " + std::to_string(needed >> 20) +
                                   " МБ, свободно " + std::to_string(*free >> 20) + " МБ"),
                             journal, store));
  }
  if (auto copied = copy_entries(*entries, items, new_root, tx, hooks); !copied)
    return fail(undo_after(std::move(copied.error()).context("копирование прервано — данные на старом месте целы"),
                           journal, store));
  send(tx, StorageMoveState::Text{"Проверяем копию…"});
  // Each test runs only if the one before it passed. The sources are compared after the contents,
  // so that changes made during the long check are noticed too.
  auto checked = verify_copy(*entries, items, new_root, hooks);
  if (checked) checked = source_unchanged(*entries, items);
  if (checked) {
    // On the disk before the old copy may go.
    if (const int err = sync_file_system(new_root); err && err != ENOENT && err != EACCES)
      checked = fail(sys_error(err, "sync " + path_utf8(new_root)));
  }
  if (checked) {
    // From this record on, the old folders may go. It is written after the sync, since it must not
    // reach the disk ahead of the data it vouches for; if writing it fails, the old folders are
    // still whole and the copy is undone.
    journal.phase = StorageMoveJournal::Phase::Copied;
    checked = write_storage_journal(store, journal);
  }
  if (!checked)
    return fail(undo_after(std::move(checked.error()).context("проверка копии не прошла — данные на старом месте целы"),
                           journal, store));
  send(tx, StorageMoveState::Text{"Переключаем путь…"});
  step(hooks, StorageMoveStep::LocationWriting);
  if (auto w = hooks.write_location(new_root); !w)
    return fail(undo_after(std::move(w.error()).context("запись новой папки"), journal, store));
  step(hooks, StorageMoveStep::LocationWritten);
  send(tx, StorageMoveState::Text{"Убираем старую папку…"});
  // The new location is already recorded, so a crash during the removal leaves a start that reads
  // the new root, with the journal to finish the rest.
  const std::vector<fs::path> leftovers = remove_old(*entries, items, hooks);
  remove_old_root_if_empty(old_root);
  if (!leftovers.empty() && hooks.remove_later) hooks.remove_later(leftovers);
  // What is still there stays on record: each start tries again until it is
  // gone, whether or not the removal after this process's end gets it.
  std::vector<fs::path> on_record = journal.leftovers;
  // Leftovers of an earlier move are kept beside the new ones; writing only the new ones would
  // drop the older folders from the record for good.
  on_record.insert(on_record.end(), leftovers.begin(), leftovers.end());
  (void)settle_storage_journal(store, journal, std::move(on_record));
  send(tx, StorageMoveState::Progress{1.0f});
  return new_root;
}

}  // namespace

// The step and copy callbacks stay unset and are skipped. An unresolved journal path becomes an
// empty one, which move_storage refuses as soon as there is data to move.
StorageMoveHooks system_storage_move_hooks() {
  StorageMoveHooks hooks;
  hooks.write_location = [](const fs::path& root) { return write_install_location(root); };
  hooks.journal_file = storage_move_journal_path().value_or(fs::path());
  hooks.same_volume = [](const fs::path& a, const fs::path& b) {
    const auto sa = file_status(a);
    const auto sb = file_status(b);
    // If either folder cannot be examined the answer is no, which leads to the slower copy and not
    // to a failed move.
    return sa && sb && sa->id.device == sb->id.device;
  };
  hooks.free_bytes = [](const fs::path& p) -> Result<std::uintmax_t> {
    const auto free = free_space(p);
    if (!free) return fail(errno_text(free.error()));
    return static_cast<std::uintmax_t>(*free);
  };
  return hooks;
}

// Returns the new root, which can be a subfolder of the picked folder. The order matters: recovery
// first, as it may change what lies in the target, then the checks, then the freeze and the move.
Result<fs::path> move_storage(const fs::path& data_dir, const fs::path& picked, const Sender<StorageMoveState>& tx,
                              const StorageMoveHooks& hooks) {
  const fs::path new_root = storage_move_target(fs::absolute(picked).lexically_normal());
  const fs::path old_root = storage_root_of(fs::absolute(data_dir).lexically_normal());
  const fs::path data = fs::absolute(data_dir).lexically_normal();

  // What an interrupted move left (its copy in a target, an old folder not
  // yet removed) is finished or put back first. Old folders that still
  // cannot be removed stand in no one's way: the new journal keeps them.
  std::vector<fs::path> earlier_leftovers;
  if (!hooks.journal_file.empty()) {
    const StorageJournalStore store{hooks.journal_file, hooks.write_location};
    // Read before recovery, which may clear the journal, because the new root of the finished move
    // is needed for the test and the message below.
    const auto left = read_storage_journal(store);
    auto recovered = recover_storage_move(store);
    if (!recovered) return fail(std::move(recovered.error()).context("предыдущий перенос не завершён"));
    // Finishing the earlier move took the data away from the root this caller still works with, so
    // going on would move the wrong place. If that root is already the new one, the move
    // continues.
    if (*recovered == StorageRecovery::Finished && left && *left && !same_path((*left)->new_root, old_root))
      return fail("предыдущий перенос завершён в " + path_utf8((*left)->new_root) + " — перезапустите лаунчер");
    if (auto now = read_storage_journal(store); now && *now) earlier_leftovers = (*now)->leftovers;
  }

  // With no old root there is nothing to carry: the target is made and recorded, and no journal is
  // needed.
  if (!exists_entry(old_root)) {
    if (non_empty_dir(new_root)) return fail("Папка назначения уже существует и не пуста: " + path_utf8(new_root));
    if (int e = make_directories(new_root)) return fail(sys_error(e, "создание " + path_utf8(new_root)));
    send(tx, StorageMoveState::Text{"Назначаем папку хранения…"});
    if (auto w = hooks.write_location(new_root); !w) return fail(std::move(w.error()).context("запись новой папки"));
    send(tx, StorageMoveState::Progress{1.0f});
    return new_root;
  }

  // Compared as the file system resolves them, both ways: a folder reached
  // through a link into the current root is still inside it.
  const fs::path old_resolved = resolved(old_root);
  const fs::path new_resolved = resolved(new_root);
  // Refuses the same place, a target directly in the current root, and a target that contains the
  // current root. Picking the current root itself falls under the second case, as the install root
  // name is appended to it.
  if (same_path(new_root, old_root) || same_path(new_resolved, old_resolved) ||
      same_path(resolved(new_root.parent_path()), old_resolved) || path_within(old_resolved, new_resolved))
    return fail(std::string(kSameOrInsideText));
  // Targets deeper inside the current root end here; a copy into its own source would have to be
  // removed together with it.
  if (path_within(new_resolved, old_resolved)) return fail(std::string(kIntoItselfText));
  if (non_empty_dir(new_root)) return fail("Папка назначения уже существует и не пуста: " + path_utf8(new_root));
  // Only the parent is made here. The new root itself must wait for the journal, which notes
  // whether the move created it and so whether an undo may remove it.
  if (int e = make_directories(new_root.parent_path()))
    return fail(sys_error(e, "create " + path_utf8(new_root.parent_path())));

  if (hooks.journal_file.empty()) return fail("не найдена папка настроек пользователя для журнала переноса");

  StorageMoveHooks with_cleanup = hooks;
  if (!with_cleanup.remove_later)
    with_cleanup.remove_later = [old_root](const std::vector<fs::path>& leftovers) { remove_after_exit(leftovers, old_root); };
  // Writes below the old root during the move would be lost or fail the comparison of the sources.
  // They are let through again only when the move failed and the old root stays in use.
  freeze_writes_below(old_root);
  auto moved = move_prepared(data, new_root, tx, with_cleanup, std::move(earlier_leftovers));
  if (!moved) thaw_writes();
  return moved;
}

// Takes its arguments by value, so the thread does not depend on the caller's objects. Exactly one
// Done or Failed is sent as the last event, and the repaint is asked for after it so that the
// window finds it waiting.
void storage_move_thread(fs::path data_dir, fs::path picked, Sender<StorageMoveState> tx, RepaintHandle repaint,
                         StorageMoveHooks hooks) {
  auto moved = move_storage(data_dir, picked, tx, hooks);
  if (moved)
    send(tx, StorageMoveState::Done{*moved});
  else
    send(tx, StorageMoveState::Failed{moved.error().text()});
  if (repaint) repaint->request();
}

}  // namespace ozo
