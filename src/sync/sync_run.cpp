/*
 * Takes a pack from its manifest to a clean folder, with the thread handling kept apart from the
 * work. start_pack_sync moves its arguments into a new thread, pack_sync_thread turns the outcome
 * into the last log line and event, and run_sync goes through the steps in order. A step that
 * fails ends the run at once, so stale files are removed only after the downloads have succeeded.
 * The cancel flag is polled between steps and handed to the long ones. Log lines are buffered,
 * which is why both layers flush before the closing event.
 */
#include "sync/sync_run.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/thread.h"
#include "platform/file.h"
#include "startup/data_dir.h"
#include "sync/engine.h"
#include "sync/manifest.h"
#include "sync/runtime.h"

namespace ozo {

namespace fs = std::filesystem;

namespace {

// pack_sync_thread compares the error with this exact text to tell a cancel from a failure, so
// nothing may be added to it.
std::unexpected<Error> cancelled() { return std::unexpected(Error(std::string(kCancelledText))); }

}  // namespace

std::unordered_set<std::string> stale_keep_set(const Manifest& manifest) {
  std::unordered_set<std::string> keep;
  keep.reserve(manifest.files.size());
  // Both sides of the comparison go through file_name_key. A path kept in any other form would not
  // match, and the cleanup would delete a file that was just downloaded.
  for (const auto& f : manifest.files) keep.insert(file_name_key(normalized_manifest_path(f.path)));
  return keep;
}

void cleanup_stale_files(const fs::path& dir, const fs::path& root, const std::unordered_set<std::string>& keep,
                         std::uint64_t& removed) {
  // Listed first, then changed: removing while a listing is open may skip entries.
  auto entries = list_directory(dir);
  // A folder that cannot be listed is left as it is, and the sync still counts as successful.
  if (!entries) return;
  for (const DirEntry& entry : *entries) {
    const fs::path& path = entry.path;
    // Not followed: a link to a folder outside the pack is removed as a
    // link, never walked into.
    if (entry.kind == FileKind::Directory) {
      // Children go first, so a folder whose files were all stale is already empty when its own
      // removal is tried. The top folder of the call is never removed here.
      cleanup_stale_files(path, root, keep, removed);
      (void)remove_directory(path);  // only succeeds when empty
      continue;
    }
    // Checked by name alone, so these two are kept at any depth, not just in the pack's root.
    const std::string name = path_utf8(path.filename());
    if (name == "manifest.json" || name == "launcher.log") continue;
    // Relative to the root and not to `dir`, because the keys cover the whole pack: root `/p` and
    // file `/p/mods/a.jar` give `mods/a.jar`. The calculation is purely textual and resolves no
    // link. A result that is empty or climbs out of the root is skipped.
    fs::path rel = path.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") continue;
    std::string text = path_utf8(rel);
    std::replace(text.begin(), text.end(), '\\', '/');
    // A file the manifest spells in another case is the manifest's file
    // where names ignore case.
    if (keep.count(file_name_key(text))) continue;
    // Also a read-only pool link, whose other names stay read-only.
    if (remove_file(path) == 0) {
      // Only a removal that worked is counted and logged; a file that could not be removed stays
      // without ending the sync.
      ++removed;
      append_launcher_log(root, "cleanup rm: " + text);
    }
  }
}

// On failure no closing event is sent from here; the error goes back to the caller, which reports
// it. `cancel` must not be null, as it is dereferenced without a check.
Result<void> run_sync(std::string backend_url, std::string instance_id, fs::path pack_dir, SyncSender events,
                      CancelFlag cancel, const SyncOptions& options) {
  const Clock& clock = options.clock ? *options.clock : *system_clock();
  auto log = [&](const std::string& line) { append_launcher_log(pack_dir, line); };
  auto is_cancelled = [&] { return cancel->load(); };

  log("=== sync started backend=" + backend_url + " instance=" + instance_id + " pack=" + path_utf8(pack_dir));
  const fs::path data = options.data_dir ? *options.data_dir : data_dir();

  std::optional<Manifest> manifest;
  // Keeps the error of the latest attempt, which becomes the result when all attempts fail.
  Error last;
  for (int k = 1; k <= kManifestAttempts; ++k) {
    if (is_cancelled()) return cancelled();
    auto m = fetch_manifest(backend_url, instance_id, events, *cancel, clock);
    if (m) {
      if (k >= 2) log("manifest retry OK on attempt " + std::to_string(k));
      manifest = std::move(*m);
      break;
    }
    log("manifest attempt " + std::to_string(k) + "/" + std::to_string(kManifestAttempts) +
        " failed: " + m.error().text());
    last = std::move(m.error());
    if (k < kManifestAttempts) {
      events.send(SyncEvent::status("повторная попытка манифеста " + std::to_string(k + 1) + "/" +
                                    std::to_string(kManifestAttempts) + "…"));
      // Doubles per attempt: 1000 ms after the first, 2000 ms after the second, none after the
      // last. The wait is slept in 100 ms slices so that a cancel is noticed within about one
      // slice.
      const auto wait = kManifestRetryBase * (1 << (k - 1));
      for (auto waited = std::chrono::milliseconds(0); waited < wait; waited += kManifestRetryStep) {
        if (is_cancelled()) return cancelled();
        clock.sleep_for(kManifestRetryStep);
      }
    }
  }
  if (!manifest) return std::unexpected(std::move(last));

  log("manifest ok: " + std::to_string(manifest->files.size()) + " files, " + std::to_string(manifest->total_bytes()) +
      " bytes total, loader=" + manifest->loader.type + "/" + manifest->loader.version);

  // All paths are checked before Java or any download starts, so one bad path fails the run before
  // pack files are fetched. The joined paths themselves are not used.
  for (const auto& f : manifest->files) {
    auto joined = safe_manifest_join(pack_dir, f.path);
    if (!joined) return std::unexpected(Error("manifest validation failed: " + joined.error().text()));
  }

  if (auto java = ensure_java_runtime(*manifest, data, backend_url, events, *cancel, pack_dir); !java) {
    const std::string text = java.error().text();
    log("runtime ensure FAILED: " + text);
    // Worked out again only to name the Java version in the message.
    const auto major = choose_runtime(manifest->mc_version, manifest->loader.java_major).java_major;
    return std::unexpected(Error("Не удалось подготовить Java " + std::to_string(major) + ": " + text));
  }

  if (is_cancelled()) return cancelled();

  events.send(SyncEvent::start(manifest->files.size(), manifest->total_bytes()));
  log("Start event sent, beginning blocking downloads");

  EngineOptions engine;
  engine.data_dir = data;
  // Borrowed pointer; it stays valid because the download call blocks until it is finished.
  engine.clock = &clock;
  if (auto r = download_all_blocking(backend_url, instance_id, pack_dir, *manifest, events, *cancel, engine); !r) {
    return std::unexpected(std::move(r.error()));
  }
  log("download_all_blocking OK");
  flush_launcher_log();

  // Last look at the flag: once the cleanup begins, the run goes through to `Done`.
  if (is_cancelled()) return cancelled();

  // Must start at zero, since the recursive cleanup only adds to it.
  std::uint64_t removed = 0;
  cleanup_stale_files(pack_dir, pack_dir, stale_keep_set(*manifest), removed);
  if (removed > 0) log("cleanup: removed " + std::to_string(removed) + " stale files");

  flush_launcher_log();
  // The manifest is moved out here, so nothing after this may read it.
  events.send(SyncEvent::done(std::move(*manifest)));
  return {};
}

void pack_sync_thread(SyncSender events, std::string backend_url, std::string instance_id, fs::path pack_dir,
                      CancelFlag cancel, SyncOptions options) {
  // run_sync takes over `pack_dir`, but the failure line below still needs the folder.
  const fs::path pack_dir_copy = pack_dir;
  // `events` is copied, not moved, because `Failed` may still have to be sent through it.
  auto r = run_sync(std::move(backend_url), std::move(instance_id), std::move(pack_dir), events, std::move(cancel),
                    options);
  // The player is shown a short Russian sentence for this; the whole text
  // stays here.
  if (!r && r.error().text() != kCancelledText) append_launcher_log(pack_dir_copy, "sync failed: " + r.error().text());
  // Whatever the outcome, the run's lines reach the file before the App hears of it.
  flush_launcher_log();
  // A cancel arrives as `Failed` too, with the cancel text; only the log line above leaves it out.
  if (!r) events.send(SyncEvent::failed(r.error().text()));
}

bool start_pack_sync(SyncSender events, std::string backend_url, std::string instance_id, fs::path pack_dir,
                     CancelFlag cancel, SyncOptions options) {
  // The lambda is mutable so that its captures can be moved on into the thread body, which
  // therefore may run only once.
  return spawn_named("", [events = std::move(events), backend_url = std::move(backend_url),
                          instance_id = std::move(instance_id), pack_dir = std::move(pack_dir),
                          cancel = std::move(cancel), options = std::move(options)]() mutable {
    pack_sync_thread(std::move(events), std::move(backend_url), std::move(instance_id), std::move(pack_dir),
                     std::move(cancel), std::move(options));
  });
}

}  // namespace ozo
