/*
 * Keeps a journal of a move of the launcher's folders to a new root, so that a move cut short can
 * be completed or undone at the next start. Recovery reads the record, retries the removal of old
 * leftovers, and then compares the record with what is on disk: a complete move is finished, any
 * other is undone. The record is then cleared, or rewritten to hold just the folders that could
 * not be removed. When finishing or undoing fails, the journal stays in place and the next start
 * tries again.
 */
#include "startup/storage_journal.h"

#include <cstdio>
#include <exception>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/json.h"
#include "platform/file.h"
#include "platform/install_location.h"

namespace ozo {

namespace fs = std::filesystem;

namespace {

// A folder that takes part in a move must be named here: the writer does not check names, but the
// parser refuses a journal with any other.
constexpr std::string_view kItemNames[] = {"game_data", "runtime", "bin"};

bool exists_entry(const fs::path& p) {
  std::error_code ec;
  // A link counts as an entry even when its target is missing, so a dangling link is neither
  // overlooked nor taken for a free place.
  return fs::exists(fs::symlink_status(p, ec));
}

// A folder (not a link to one) that holds nothing; removing a folder fails
// while anything is in it.
void remove_empty_folder(const fs::path& p) {
  if (auto st = file_status(p, false); st && st->directory()) (void)remove_directory(p);
}

struct ItemRecord {
  std::string source;
  std::string name;
};

json::Status read_json(const json::Value& v, ItemRecord& out) {
  json::ObjectReader r(v);
  r.required("source", out.source);
  r.required("name", out.name);
  return r.finish();
}

void line(const std::string& text) {
  const std::string l = "[storage-move] " + text + "\n";
  std::fwrite(l.data(), 1, l.size(), stderr);
}

}  // namespace

Result<std::string> storage_journal_text(const StorageMoveJournal& j) {
  try {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    // These words are the ones parse_storage_journal accepts, so a new method or phase has to be
    // added in both places.
    doc["method"] = j.method == StorageMoveJournal::Method::Rename ? "rename" : "copy";
    doc["phase"] = j.phase == StorageMoveJournal::Phase::Moving   ? "moving"
                   : j.phase == StorageMoveJournal::Phase::Copied ? "copied"
                                                                  : "leftovers";
    doc["old_root"] = path_utf8(j.old_root);
    doc["new_root"] = path_utf8(j.new_root);
    doc["created_new_root"] = j.created_new_root;
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& item : j.items) {
      nlohmann::ordered_json one = nlohmann::ordered_json::object();
      one["source"] = path_utf8(item.source);
      one["name"] = item.name;
      items.push_back(std::move(one));
    }
    doc["items"] = std::move(items);
    nlohmann::ordered_json leftovers = nlohmann::ordered_json::array();
    for (const auto& p : j.leftovers) leftovers.push_back(path_utf8(p));
    doc["leftovers"] = std::move(leftovers);
    auto text = json::dump_pretty(doc);
    if (!text) return text;
    return *text + "\n";
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Reads everything into plain text first and fills the journal only from values that pass the
// checks. One bad entry refuses the whole record, so recovery never acts on a part of it.
Result<StorageMoveJournal> parse_storage_journal(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(doc.error());
  std::string method, phase, old_root, new_root;
  bool created = false;
  std::vector<ItemRecord> items;
  std::vector<std::string> leftovers;
  json::ObjectReader r(*doc);
  r.required("method", method);
  r.required("phase", phase);
  r.required("old_root", old_root);
  r.required("new_root", new_root);
  r.required("created_new_root", created);
  r.required("items", items);
  r.field("leftovers", leftovers);  // absent in journals of earlier builds
  if (auto st = r.finish(); !st) return fail(st.error().text());

  StorageMoveJournal j;
  // An unknown word is refused, not given a default: the method decides whether an undo renames
  // folders back or deletes copies.
  if (method == "rename")
    j.method = StorageMoveJournal::Method::Rename;
  else if (method == "copy")
    j.method = StorageMoveJournal::Method::Copy;
  else
    return fail("method: " + method);
  if (phase == "moving")
    j.phase = StorageMoveJournal::Phase::Moving;
  else if (phase == "copied")
    j.phase = StorageMoveJournal::Phase::Copied;
  else if (phase == "leftovers")
    j.phase = StorageMoveJournal::Phase::Leftovers;
  else
    return fail("phase: " + phase);
  // Whatever the record says, only absolute folders and the launcher's own
  // names are ever renamed or removed on its word.
  j.old_root = path_from_utf8(old_root);
  j.new_root = path_from_utf8(new_root);
  if (!j.old_root.is_absolute() || !j.new_root.is_absolute()) return fail("roots must be absolute");
  j.created_new_root = created;
  // The name is joined to the new root later, so it must match the list exactly; "game_data"
  // passes and "../game_data" does not.
  for (auto& item : items) {
    bool known = false;
    for (auto name : kItemNames) known = known || item.name == name;
    if (!known) return fail("item name: " + item.name);
    fs::path source = path_from_utf8(item.source);
    if (!source.is_absolute()) return fail("item source must be absolute: " + item.source);
    j.items.push_back({std::move(source), std::move(item.name)});
  }
  // A leftover has no name of its own in the record, so its last path component is tested:
  // "/old/bin" passes on a system where that is absolute, "/old/docs" does not.
  for (const auto& text : leftovers) {
    fs::path p = path_from_utf8(text);
    bool known = false;
    for (auto name : kItemNames) known = known || p.filename() == path_from_utf8(name);
    if (!p.is_absolute() || !known) return fail("leftover: " + text);
    j.leftovers.push_back(std::move(p));
  }
  return j;
}

// Binds the journal to the real file and the real location record; the functions below reach both
// through the store they are given.
std::optional<StorageJournalStore> system_storage_journal_store() {
  auto file = storage_move_journal_path();
  if (!file) return std::nullopt;
  return StorageJournalStore{*file, [](const fs::path& root) { return write_install_location(root); }};
}

// Replaces the whole record in one atomic write, with the folder created beforehand. Mode 0600
// leaves the file readable and writable by its owner alone.
Result<void> write_storage_journal(const StorageJournalStore& store, const StorageMoveJournal& journal) {
  auto text = storage_journal_text(journal);
  if (!text) return fail(std::move(text.error()).context("журнал переноса"));
  std::error_code ec;
  fs::create_directories(store.file.parent_path(), ec);
  if (ec) return fail(Error(ec.message()).context("журнал переноса: " + path_utf8(store.file.parent_path())));
  if (auto w = write_file_atomic(store.file, *text, 0600); !w)
    return fail(std::move(w.error()).context("журнал переноса: " + path_utf8(store.file)));
  return {};
}

Result<std::optional<StorageMoveJournal>> read_storage_journal(const StorageJournalStore& store) {
  // No file is a success with an empty value, which callers must tell apart from a file that
  // cannot be read or parsed.
  if (!exists_entry(store.file)) return std::optional<StorageMoveJournal>();
  auto text = read_file(store.file);
  if (!text) return fail(std::move(text.error()).context("журнал переноса: " + path_utf8(store.file)));
  auto journal = parse_storage_journal(*text);
  if (!journal) return fail(std::move(journal.error()).context("журнал переноса не читается: " + path_utf8(store.file)));
  return std::optional(std::move(*journal));
}

Result<void> clear_storage_journal(const StorageJournalStore& store) {
  std::error_code ec;
  // Removing a file that is already gone is not an error, so clearing twice succeeds.
  fs::remove(store.file, ec);
  if (ec) return fail(Error(ec.message()).context("журнал переноса: " + path_utf8(store.file)));
  return {};
}

// Closes a move. With nothing left over, the record goes; otherwise its phase becomes Leftovers,
// so that the next start retries the removal and no longer touches the moved folders.
Result<void> settle_storage_journal(const StorageJournalStore& store, StorageMoveJournal journal,
                                    std::vector<fs::path> leftovers) {
  if (leftovers.empty()) return clear_storage_journal(store);
  journal.phase = StorageMoveJournal::Phase::Leftovers;
  journal.leftovers = std::move(leftovers);
  return write_storage_journal(store, journal);
}

// Returns the folders that are still there after another attempt; one that has already gone counts
// as removed.
std::vector<fs::path> remove_storage_leftovers(const StorageMoveJournal& j) {
  std::vector<fs::path> still;
  for (const auto& p : j.leftovers) {
    (void)remove_recursive(p);
    // What is on disk decides, not the result of the removal.
    if (exists_entry(p)) {
      still.push_back(p);
      continue;
    }
    // The old root goes with its last folder, as after the move itself.
    std::error_code ec;
    const fs::path root = p.parent_path();
    // With game_data and bin left under one root, removing game_data leaves the root in place
    // because bin is still in it; once bin goes too, the empty root follows. A root that is a link
    // is left alone.
    if (fs::is_directory(fs::symlink_status(root, ec)) && fs::is_empty(root, ec) && !ec) fs::remove(root, ec);
  }
  return still;
}

bool storage_move_complete(const StorageMoveJournal& j) {
  // A half-made copy also exists under the new root, so presence proves nothing for a copy until
  // the Copied phase is on record. For a rename the folders themselves tell, and the phase is not
  // consulted.
  if (j.method == StorageMoveJournal::Method::Copy && j.phase != StorageMoveJournal::Phase::Copied) return false;
  for (const auto& item : j.items) {
    if (!exists_entry(j.new_root / item.name)) return false;
    // A renamed folder is in one place only.
    if (j.method == StorageMoveJournal::Method::Rename && exists_entry(item.source)) return false;
  }
  return true;
}

// Goes through the items in reverse and carries on after a failure, so as much as possible is put
// back. The failures are joined into one error text.
Result<void> undo_storage_move(const StorageMoveJournal& j) {
  std::vector<std::string> failures;
  for (auto it = j.items.rbegin(); it != j.items.rend(); ++it) {
    const fs::path target = j.new_root / it->name;
    // An item that never arrived, or that an earlier undo already put back, needs nothing; this
    // lets an undo be repeated.
    if (!exists_entry(target)) continue;
    std::error_code ec;
    if (j.method == StorageMoveJournal::Method::Rename) {
      if (exists_entry(it->source)) continue;  // never moved, or something else took its place: leave both
      fs::rename(target, it->source, ec);
      if (ec) failures.push_back("переименование " + path_utf8(target) + " → " + path_utf8(it->source) + ": " + ec.message());
    } else {
      // The copy is removed only while the data it was made from is there.
      if (!exists_entry(it->source)) {
        failures.push_back("копия оставлена, источника нет: " + path_utf8(target));
        continue;
      }
      (void)remove_recursive(target);
      if (exists_entry(target)) failures.push_back("не удалось удалить копию " + path_utf8(target));
    }
  }
  // The new root is removed only if the move created it, and it stays if anything is still inside.
  if (j.created_new_root) remove_empty_folder(j.new_root);
  if (failures.empty()) return {};
  std::string text = failures.front();
  for (std::size_t i = 1; i < failures.size(); ++i) text += "; " + failures[i];
  return fail(std::move(text));
}

// The new root is recorded before any old folder is deleted or any link rewritten. If recording
// fails, the old copies are whole and renamed folders can simply be renamed back. A second run
// after an interruption repeats the steps without harm to what is already done.
Result<std::vector<fs::path>> finish_storage_move(const StorageMoveJournal& j, const StorageJournalStore& store) {
  if (auto w = store.write_location(j.new_root); !w) return fail(std::move(w.error()).context("запись новой папки"));
  std::vector<fs::path> leftovers;
  if (j.method == StorageMoveJournal::Method::Rename) {
    relink_moved(j.items, j.new_root);
  } else {
    for (const auto& item : j.items) {
      (void)remove_recursive(item.source);
      // A source that cannot be removed does not fail the move; it is returned so that the caller
      // can keep it in the journal.
      if (exists_entry(item.source)) leftovers.push_back(item.source);
    }
  }
  // The old root itself goes only when nothing else is left in it.
  remove_empty_folder(j.old_root);
  return leftovers;
}

Result<StorageRecovery> recover_storage_move(const StorageJournalStore& store) {
  // A save of the journal cut short leaves its temporary file beside it.
  remove_atomic_write_leftovers(store.file);
  auto read = read_storage_journal(store);
  if (!read) {
    // A record that reads but makes no sense tells nothing to act on; it
    // goes, so that it does not stand in the way of every later move.
    if (read_file(store.file)) {
      (void)clear_storage_journal(store);
      return fail(std::move(read.error()).context("отброшен"));
    }
    // The file could not even be read, so it is kept for another attempt at the next start.
    return fail(read.error());
  }
  if (!*read) return StorageRecovery::Nothing;
  const StorageMoveJournal& j = **read;
  // A journal in any phase can carry leftovers, so they are tried first; those that remain are
  // carried into the settling step at the end.
  std::vector<fs::path> leftovers = remove_storage_leftovers(j);
  if (j.phase == StorageMoveJournal::Phase::Leftovers) {
    for (const auto& p : leftovers) line("старая папка не убрана целиком: " + path_utf8(p));
    if (auto settled = settle_storage_journal(store, j, leftovers); !settled) return fail(settled.error());
    return leftovers.empty() ? StorageRecovery::LeftoversGone : StorageRecovery::LeftoversKept;
  }
  // This stays the outcome unless the finish below succeeds.
  StorageRecovery outcome = StorageRecovery::Undone;
  if (storage_move_complete(j)) {
    auto finished = finish_storage_move(j, store);
    if (finished) {
      outcome = StorageRecovery::Finished;
      for (const auto& p : *finished) line("старая папка не убрана целиком: " + path_utf8(p));
      // Folders left from before and those left by this finish go into the same record.
      leftovers.insert(leftovers.end(), finished->begin(), finished->end());
    } else if (j.method == StorageMoveJournal::Method::Copy) {
      // The old copy stays whole until the new root is recorded: nothing to
      // put back, the next start tries again.
      return fail(finished.error());
    } else if (auto undone = undo_storage_move(j); !undone) {
      // The folders were renamed but neither recording the new root nor renaming them back worked,
      // so the error carries both texts. If the undo does work, control goes on to the settling
      // step with the outcome Undone.
      return fail(std::move(undone.error()).context(finished.error().text()));
    }
  } else if (auto undone = undo_storage_move(j); !undone) {
    return fail(undone.error());
  }
  // Finished can be returned while folders are still left over; the journal then stays, in the
  // Leftovers phase.
  if (auto settled = settle_storage_journal(store, j, leftovers); !settled) return fail(settled.error());
  return outcome;
}

// Recovery problems are written to standard error and do not stop the start. data_dir keeps its
// first answer for the process, so this belongs before the first call to it: recovery may record
// another root or move folders.
void recover_storage_move_at_start() {
  auto store = system_storage_journal_store();
  if (!store) return;
  auto recovered = recover_storage_move(*store);
  if (!recovered) {
    line("прерванный перенос не разобран: " + recovered.error().text());
    return;
  }
  if (*recovered == StorageRecovery::Finished) line("прерванный перенос завершён");
  if (*recovered == StorageRecovery::Undone) line("прерванный перенос отменён, данные на прежнем месте");
  if (*recovered == StorageRecovery::LeftoversGone) line("остатки старой папки убраны");
}

std::string moved_link_text(const std::string& text, const std::vector<StorageItem>& items, const fs::path& new_root) {
  const fs::path p = path_from_utf8(text);
  // A relative link text is kept as it is; only absolute ones can name the old place.
  if (!p.is_absolute()) return text;
  // With source "/old/bin", name "bin" and new root "/new", the text "/old/bin/x/y" becomes
  // "/new/bin/x/y". "/old/bin2" is kept, because whole components are compared.
  for (const auto& item : items)
    if (path_within(p, item.source)) return path_utf8(new_root / item.name / p.lexically_relative(item.source));
  return text;
}

void relink_moved(const std::vector<StorageItem>& items, const fs::path& new_root) {
  for (const auto& item : items) {
    std::error_code ec;
    // The iterator does not descend into linked folders, so the walk stays inside the moved item.
    // An iteration error ends the walk for that item, and the next item is still handled.
    for (fs::recursive_directory_iterator it(new_root / item.name, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (!it->is_symlink(e2)) continue;
      const std::string old_text = path_utf8(fs::read_symlink(it->path(), e2));
      if (e2) continue;
      const std::string text = moved_link_text(old_text, items, new_root);
      // A link already rewritten no longer points into an old source, so a repeated run passes
      // over it.
      if (text == old_text) continue;
      // The new link replaces the old one in one rename.
      fs::path tmp = it->path();
      tmp += ".ozo-relink";
      // A temporary link from an interrupted run would make the creation below fail.
      fs::remove(tmp, e2);
      fs::create_symlink(path_from_utf8(text), tmp, e2);
      if (!e2) fs::rename(tmp, it->path(), e2);
      // On failure the old link stays in place and the temporary one is removed; the caller is not
      // told.
      if (e2) fs::remove(tmp, e2);
    }
  }
}

// `path` is `folder` or lies below it, component by component.
bool path_within(const fs::path& path, const fs::path& folder) {
  // Compares names without asking the file system: ".." is not resolved. "/a/b" lies within "/a"
  // but "/ab" does not. An empty folder contains every path.
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    // A trailing separator yields an empty component; skipping it makes "/a/" and "/a" the same
    // folder.
    if (f->empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != *f) return false;
    ++p;
  }
  return true;
}

}  // namespace ozo
