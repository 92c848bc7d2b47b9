// One sync run of an instance's pack: manifest (three attempts), paths,
// Java runtime, downloads, stale-file cleanup, then `Done` with the manifest.
// Everything is reported over the sync channel; a failure becomes one
// `Failed` text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/clock.h"
#include "core/error.h"
#include "sync/sync_messages.h"

namespace ozo {

inline constexpr int kManifestAttempts = 3;
inline constexpr std::chrono::milliseconds kManifestRetryBase{1000};
inline constexpr std::chrono::milliseconds kManifestRetryStep{100};

struct SyncOptions {
  // The data folder (pool and runtimes); absent: data_dir().
  std::optional<std::filesystem::path> data_dir;
  // Waits between manifest attempts and between file attempts; absent: the
  // system clock.
  std::shared_ptr<const Clock> clock;
};

// Body of the sync thread: runs the sync and, when it fails, sends `Failed`
// with the error and its causes. The sync log is written out either way.
void pack_sync_thread(SyncSender events, std::string backend_url, std::string instance_id,
                      std::filesystem::path pack_dir, CancelFlag cancel, SyncOptions options = {});

// Starts `pack_sync_thread` on its own thread; false when it could not start.
bool start_pack_sync(SyncSender events, std::string backend_url, std::string instance_id,
                     std::filesystem::path pack_dir, CancelFlag cancel, SyncOptions options = {});

// The run itself; sends `Status`, `Start` and finally `Done`.
Result<void> run_sync(std::string backend_url, std::string instance_id, std::filesystem::path pack_dir,
                      SyncSender events, CancelFlag cancel, const SyncOptions& options = {});

// The keep set of the cleanup: every manifest path in the form the cleanup
// compares with (`\` as `/`, empty and "." components dropped, as its
// file_name_key: upper case where file names ignore case).
std::unordered_set<std::string> stale_keep_set(const Manifest& manifest);

// Removes files under `dir` whose path relative to `root` is not in `keep`,
// except files named "manifest.json" or "launcher.log"; removes folders left
// empty. Never follows a symbolic link; a link is removed like a file.
void cleanup_stale_files(const std::filesystem::path& dir, const std::filesystem::path& root,
                         const std::unordered_set<std::string>& keep, std::uint64_t& removed);

}  // namespace ozo
