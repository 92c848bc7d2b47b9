// The install root on this system and moving it to another place.
//
// The launcher keeps its data folder as <root>/game_data beside <root>/runtime
// and <root>/bin. A data folder of another name (the older per-user layout,
// or one named by OZO_GAME_DATA) is its own root: a move carries it to
// <new root>/game_data. Either way the root is derived from the data folder
// this process really uses, so the settings page shows, and a move moves,
// what the launcher works in.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "core/error.h"
#include "core/repaint.h"
#include "startup/storage_journal.h"

namespace ozo {

inline constexpr std::string_view kInstallRootName = "OZO Launcher";
inline constexpr std::string_view kGameDataName = "game_data";

// The root of `data_dir`: its parent when it is named "game_data", else the
// data folder itself.
std::filesystem::path storage_root_of(const std::filesystem::path& data_dir);

// The folder a move of the picked folder ends in: the picked folder itself
// when its last component is exactly "OZO Launcher", else that name below it.
std::filesystem::path storage_move_target(const std::filesystem::path& picked);

// One event of a running move; Done or Failed is always the last.
namespace storage_events {
struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
struct Progress {
  float fraction = 0.0f;
  bool operator==(const Progress&) const = default;
};
struct Done {
  std::filesystem::path root;  // the new install root
  bool operator==(const Done&) const = default;
};
struct Failed {
  std::string text;  // the whole error chain
  bool operator==(const Failed&) const = default;
};
}  // namespace storage_events

struct StorageMoveState
    : std::variant<storage_events::Text, storage_events::Progress, storage_events::Done, storage_events::Failed> {
  using Text = storage_events::Text;
  using Progress = storage_events::Progress;
  using Done = storage_events::Done;
  using Failed = storage_events::Failed;
  using variant::variant;
};

// The launcher's own folders of a root that a move carries.
std::vector<StorageItem> storage_items(const std::filesystem::path& data_dir);

// The points of a move a test can stop it at (the index counts folders
// renamed, entries copied, checked or removed).
enum class StorageMoveStep { JournalWritten, Renamed, Copied, Verified, LocationWriting, LocationWritten, Removed };

// What a move needs from the system; tests replace parts.
struct StorageMoveHooks {
  // The registry write (default: write_install_location).
  std::function<Result<void>(const std::filesystem::path& root)> write_location;
  // Whether two folders are on one file system (default: st_dev).
  std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> same_volume;
  // Called after each copied entry with its index; an error stops the copy
  // as a failed copy would (tests interrupt the move here).
  std::function<Result<void>(std::size_t index)> after_copy;
  // Free bytes where the new root goes (default: statvfs).
  std::function<Result<std::uintmax_t>(const std::filesystem::path&)> free_bytes;
  // Removes what could not be removed at once, after this process ends
  // (default: a detached process that waits for it).
  std::function<void(const std::vector<std::filesystem::path>& leftovers)> remove_later;
  // The move's journal (default: beside the install location). Without one
  // no move starts.
  std::filesystem::path journal_file;
  // Called at each step of the move.
  std::function<void(StorageMoveStep step, std::size_t index)> at_step;
};
StorageMoveHooks system_storage_move_hooks();

// Moves the launcher's folders of the root of `data_dir` to
// storage_move_target(picked) and records the new root. Writes below the old
// root are refused from the start of the move; after success they stay
// refused (the running launcher must not recreate the old folder), after a
// failure they are allowed again. Before the first folder moves, the move is
// recorded in its journal, which a start after an interrupted move finishes
// or undoes (recover_storage_move); a journal left over from such a move is
// dealt with the same way before a new move begins.
Result<std::filesystem::path> move_storage(const std::filesystem::path& data_dir, const std::filesystem::path& picked,
                                           const Sender<StorageMoveState>& tx, const StorageMoveHooks& hooks);

// Body of "ozo-storage-move": move_storage, then Done or Failed, then a repaint.
void storage_move_thread(std::filesystem::path data_dir, std::filesystem::path picked, Sender<StorageMoveState> tx,
                         RepaintHandle repaint, StorageMoveHooks hooks);

// The environment a launcher working from `root` starts with.
std::vector<std::pair<std::string, std::string>> storage_environment(const std::filesystem::path& root);

inline constexpr std::string_view kSameOrInsideText =
    "Новая папка совпадает с текущей или вложена в неё — выберите другое место.";
inline constexpr std::string_view kIntoItselfText =
    "Нельзя перенести папку внутрь неё самой — выберите место вне текущей папки.";

}  // namespace ozo
