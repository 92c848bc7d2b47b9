/*
 * Deletes an instance's downloaded files on a worker thread, then lets the UI thread start the
 * download again. App::reinstall_selected_instance refuses while conflicting work is under way;
 * otherwise it starts the worker and keeps the receiving end in reinstall_rx, so a filled slot
 * means a reinstall is running. The worker sends one outcome, and App::poll_reinstall turns it
 * into an error text or goes on to Play. Inside the wipe the order matters: the identities of the
 * pack's linked files are collected before the pack is deleted, and the pool is searched after it.
 */
#include "app/reinstall.h"

#include <cerrno>
#include <set>
#include <system_error>
#include <utility>

#include "app/app.h"
#include "app/removable_tree.h"
#include "core/files.h"
#include "core/thread.h"
#include "platform/file.h"
#include "startup/data_dir.h"
#include "sync/pool.h"
#include "sync/runtime.h"

namespace ozo {

namespace fs = std::filesystem;

namespace {

using FileKey = FileId;

// A path whose status cannot be read counts as absent, so callers skip it instead of reporting a
// failure.
bool present(const fs::path& p) { return file_status(p, false).has_value(); }

// A link, not a folder of its own: removing it removes the link only.
Result<void> remove_folder(const fs::path& p) {
  // Nothing to remove is a success, so wiping an instance that was never downloaded gives no
  // failure.
  if (!present(p)) return {};
  if (int e = remove_recursive(p); e != 0) return fail(Error(errno_text(e)));
  return {};
}

// Files of `pack` that share their data with another name: the ones that may
// be pool entries.
std::set<FileKey> linked_files(const fs::path& pack) {
  std::set<FileKey> keys;
  walk_tree(pack, [&](const DirEntry& e) {
    if (e.kind != FileKind::Regular) return;
    auto st = file_status(e.path, false);
    // A link count of 1 means this name is the file's only one, so no pool entry can share its
    // data. The key is the file's identity rather than its path, because the same file has another
    // path in the pool.
    if (st && st->regular() && st->links > 1) keys.insert(st->id);
  });
  return keys;
}

// Pool entries among `keys` that nothing outside the pool links any more.
Result<void> remove_unshared_entries(const fs::path& pool, const std::set<FileKey>& keys) {
  // Without keys the pool is not even listed, so an unreadable pool is reported only when there
  // was something to look for.
  if (keys.empty() || !present(pool)) return {};
  std::optional<Error> first;
  // The walk below hands back no error that is used here. This listing makes an unreadable pool
  // root a failure instead of letting it pass for an empty pool.
  if (auto listed = list_directory(pool); !listed) return fail(Error(errno_text(listed.error())));
  walk_tree(pool, [&](const DirEntry& entry) {
    if (entry.kind != FileKind::Regular) return;
    auto st = file_status(entry.path, false);
    // The count is read after the pack was deleted. An entry linked by the pool and this pack
    // alone went from 2 links to 1 and is removed; one that a second pack links too went from 3 to
    // 2 and stays. The key test spares entries that have one link but never belonged to this pack.
    if (!st || !st->regular() || st->links != 1 || !keys.count(st->id)) return;
    // The entry stays read-only; only its folder must let it go.
    const fs::path folder = entry.path.parent_path();
    // Unlinking needs write access to the containing folder. A failed mode change is ignored
    // because the removal that follows then reports the error itself.
    if (auto fst = file_status(folder, false); fst && !fst->owner_writable())
      (void)set_file_mode(folder, fst->mode | 0700);
    // The walk goes on after a failure, so one stuck entry does not keep the others; only the
    // first error is returned.
    if (int e = remove_file(entry.path); e != 0 && !first) first = Error(errno_text(e));
  });
  if (first) return fail(std::move(*first));
  return {};
}

}  // namespace

std::vector<std::string> wipe_instance_downloads(const fs::path& data_dir, const fs::path& instance) {
  std::vector<std::string> failures;
  const fs::path pack = instance / "pack";
  std::set<FileKey> pooled;
  if (present(pack)) {
    make_tree_removable(pack);  // first, so that no locked folder hides its links
    pooled = linked_files(pack);
  }
  if (auto r = remove_folder(pack); !r) failures.push_back("pack: " + r.error().text());
  // Runs even if the pack could not be fully removed: entries that its remaining files still link
  // have more than one link and are left alone.
  if (auto r = remove_unshared_entries(pool_root(data_dir), pooled); !r) failures.push_back("pool: " + r.error().text());
  // Results are dropped here and for the logs below: a leftover runtime or log does not count as a
  // failure and so does not stop the new download.
  for (const RuntimeSpec& runtime : kRuntimeTable) (void)remove_folder(data_dir / runtime.folder);
  const fs::path profile = instance / "profile";
  if (present(profile)) {
    (void)remove_folder(profile / "logs");
    (void)remove_folder(profile / "crash-reports");
  }
  return failures;
}

void reinstall_thread(Sender<ReinstallOutcome> tx, fs::path data_dir, fs::path instance, std::string id,
                      RepaintHandle repaint) {
  ReinstallOutcome outcome{std::move(id), wipe_instance_downloads(data_dir, instance)};
  (void)tx.send(std::move(outcome));
  // Requested after the send, so the frame it causes can already find the outcome in the channel.
  if (repaint) repaint->request();
}

// ---------------------------------------------------------------------------
// The App's side

void App::reinstall_selected_instance() {
  // A second request during a running reinstall is ignored without touching the status shown for
  // the first.
  if (reinstall_rx) return;
  const std::optional<std::string> id = resolve_instance_id();
  if (!id) {
    play_phase = PlayPhase::Error{"Версия не выбрана — нечего переустанавливать"};
    return;
  }
  // Deleting the pack while a download or check works on it would pull files from under that work.
  if (sync_rx || verify_rx || pending_manifest) {
    play_phase = PlayPhase::Error{"Сейчас идёт скачивание — дождитесь окончания"};
    return;
  }
  // Linux lets the files of a running game be deleted under it.
  if (game_process) {
    play_phase = PlayPhase::Error{"Minecraft запущен — закройте его перед переустановкой"};
    return;
  }
  if (settings.storage_moving || settings.storage_done) {
    play_phase = PlayPhase::Error{settings.storage_done ? "Папка перенесена — перезапустите лаунчер"
                                                        : "Идёт перенос папки лаунчера — дождитесь окончания"};
    return;
  }
  // The id becomes a path that is deleted recursively, so an id that instance_folder refuses ends
  // here, before any thread starts.
  const std::optional<fs::path> folder = instance_folder(*id);
  if (!folder) {
    play_phase = PlayPhase::Error{invalid_instance_id_text(*id)};
    return;
  }
  auto [tx, rx] = channel<ReinstallOutcome>();
  // Everything is captured by value and the worker gets no pointer to the App. The lambda is
  // mutable so that it can move its captures into the thread body.
  const bool started =
      spawn_named("ozo-reinstall", [tx = std::move(tx), data = env.data_dir, folder = *folder, id = *id,
                                    repaint = gui_context]() mutable {
        reinstall_thread(std::move(tx), std::move(data), std::move(folder), std::move(id), std::move(repaint));
      });
  if (!started) {
    play_phase = PlayPhase::Error{"Не удалось запустить переустановку: нет ресурсов для нового потока"};
    return;
  }
  // Stored only once the thread runs; after a failed start the slot stays empty and the user can
  // try again.
  reinstall_rx = std::move(rx);
  activity_instance = *id;
  play_phase = PlayPhase::Connecting{"Удаляем файлы проекта…"};
  status_text = "Удаляем файлы проекта…";
}

void App::poll_reinstall() {
  if (!reinstall_rx) return;
  auto got = reinstall_rx.try_recv();
  // The sender is gone and left no message, so no outcome can come any more; freeing the slot
  // allows another attempt.
  if (got.disconnected()) {
    reinstall_rx.reset();
    play_phase = PlayPhase::Error{"Переустановка прервалась, не сообщив результата"};
    return;
  }
  if (!got.has_value()) {
    poll_after(std::chrono::milliseconds(80));
    return;
  }
  // Emptied before the outcome is judged, so failure and success alike permit the next reinstall.
  // The outcome itself lives in `got` and stays valid.
  reinstall_rx.reset();
  ReinstallOutcome& outcome = *got.value;
  if (!outcome.failures.empty()) {
    std::string text = "Не удалось очистить: ";
    // Two failures "pack: a" and "pool: b" are joined as "pack: a; pool: b".
    for (std::size_t i = 0; i < outcome.failures.size(); ++i) text += (i ? "; " : "") + outcome.failures[i];
    play_phase = PlayPhase::Error{text + ". Закройте Minecraft если он запущен."};
    return;
  }
  play_phase = PlayPhase::Ready{};
  // Play downloads the project that was wiped, not one picked meanwhile.
  if (resolve_instance_id() != outcome.id) {
    status_text = "Файлы «" + outcome.id + "» удалены — нажмите «ИГРАТЬ», чтобы скачать заново";
    return;
  }
  start_play();
}

}  // namespace ozo
