// The journal of a storage move: what is moved where, recorded before the
// first folder leaves its place, so that a start after a move that was cut
// short (the process killed, the machine switched off) can finish it or put
// back what had moved before anything reads the install location.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace ozo {

// One of the launcher's folders a move carries: where it is now, and its
// name under the new root.
struct StorageItem {
  std::filesystem::path source;
  std::string name;
  bool operator==(const StorageItem&) const = default;
};

struct StorageMoveJournal {
  enum class Method { Rename, Copy };
  // A copy is Copied once it is complete, checked and on the disk; only then
  // may the old folders go. Leftovers: the move is over, only old folders
  // that could not be removed yet (a file held open) are still on record.
  enum class Phase { Moving, Copied, Leftovers };
  Method method = Method::Rename;
  Phase phase = Phase::Moving;
  std::filesystem::path old_root;
  std::filesystem::path new_root;
  bool created_new_root = false;  // the move made the new root (it was not there, not even empty)
  std::vector<StorageItem> items;
  // Old folders still to be removed, of this move or an earlier one; each
  // start tries again until they are gone.
  std::vector<std::filesystem::path> leftovers;
  bool operator==(const StorageMoveJournal&) const = default;
};

// `path` is `folder` or lies below it, component by component.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder);

Result<std::string> storage_journal_text(const StorageMoveJournal& journal);
Result<StorageMoveJournal> parse_storage_journal(std::string_view text);

// Where the journal lives and how the install location is recorded.
struct StorageJournalStore {
  std::filesystem::path file;
  std::function<Result<void>(const std::filesystem::path& root)> write_location;
};
// The per-user journal beside the install location; nothing when the
// per-user folder cannot be resolved.
std::optional<StorageJournalStore> system_storage_journal_store();

// Written in one rename: a reader sees the old record or the new one.
Result<void> write_storage_journal(const StorageJournalStore& store, const StorageMoveJournal& journal);
// Nothing when there is no journal.
Result<std::optional<StorageMoveJournal>> read_storage_journal(const StorageJournalStore& store);
Result<void> clear_storage_journal(const StorageJournalStore& store);
// Keeps `leftovers` on record (the journal in its Leftovers phase), or
// clears the journal when there are none.
Result<void> settle_storage_journal(const StorageJournalStore& store, StorageMoveJournal journal,
                                    std::vector<std::filesystem::path> leftovers);
// Tries once more to remove the journal's leftovers; returns what is still there.
std::vector<std::filesystem::path> remove_storage_leftovers(const StorageMoveJournal& journal);

// Every folder of the move is at the new root (a copy: and was checked).
bool storage_move_complete(const StorageMoveJournal& journal);

// Puts back what the move has moved: renamed folders go back to their old
// place; copied folders are removed, but only while their source is still
// there. The new root goes when the move made it and it is empty again.
Result<void> undo_storage_move(const StorageMoveJournal& journal);

// Completes a move whose folders are all at the new root: records the new
// root, points moved links at their new place and removes what is left of
// the old folders. Returns what could not be removed.
Result<std::vector<std::filesystem::path>> finish_storage_move(const StorageMoveJournal& journal,
                                                               const StorageJournalStore& store);

// LeftoversKept and LeftoversGone: a move that was over already, whose old
// folders are still there or are now removed.
enum class StorageRecovery { Nothing, Finished, Undone, LeftoversKept, LeftoversGone };

// What a start does with a journal it finds: finish the move when every
// folder is at the new root, otherwise put back what was moved; try the
// leftovers again; then clear the journal, or keep it for the leftovers that
// are still there. An error leaves the journal for the next start.
Result<StorageRecovery> recover_storage_move(const StorageJournalStore& store);

// The same at program start, with the system store; the outcome goes to
// standard error. Runs before the install location is first read.
void recover_storage_move_at_start();

// The text an absolute link into a moved folder gets at the new root; other
// link texts stay as they are.
std::string moved_link_text(const std::string& text, const std::vector<StorageItem>& items,
                            const std::filesystem::path& new_root);

// After a rename, links that named a moved place by its absolute path follow it.
void relink_moved(const std::vector<StorageItem>& items, const std::filesystem::path& new_root);

}  // namespace ozo
