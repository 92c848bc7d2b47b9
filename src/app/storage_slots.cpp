// The storage card's jobs: the folder dialog, the move and the restart.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app/app.h"
#include "core/files.h"
#include "core/thread.h"
#include "core/write_freeze.h"
#include "platform/detached_process.h"
#include "update/install_dir.h"
#include "update/version.h"

namespace ozo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPickTitle = "Выберите новую папку хранения OZO Launcher";

// Made absolute and normal without touching the disk, so parent_path() gives a real folder even
// when the storage root was configured as a relative path.
fs::path current_root(const App& app) { return fs::absolute(app.storage_root_in_use()).lexically_normal(); }

// The error_code overload turns a missing or unreadable path into false where the other overload
// would throw.
bool is_program(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The program to start from `root`: its host build, else its staged core,
// else this executable (found in the new root when it was moved along).
std::optional<fs::path> relaunch_program(const fs::path& root, const fs::path& old_root) {
  const fs::path bin = root / "bin";
  if (is_program(bin / host_exe_name())) return bin / host_exe_name();
  // The text of staged.txt becomes part of a path, so it has to pass the version check first. A
  // valid version whose program is missing falls through to this executable.
  if (auto staged = read_trimmed_file(bin, "staged.txt"); staged && is_valid_version_text(*staged))
    if (is_program(core_exe_path(bin, *staged))) return core_exe_path(bin, *staged);
  auto exe = current_exe_path();
  if (!exe) return std::nullopt;
  std::string text = path_utf8(*exe);
  // Linux adds " (deleted)" to the link of a running program whose file has been removed. Those 10
  // characters are cut off to get the real path back.
  if (text.ends_with(" (deleted)")) text.resize(text.size() - 10);
  const fs::path path = path_from_utf8(text);
  // With old root /a, /a/bin/x gives bin/x and is looked up as root/bin/x. A program outside the
  // old root, such as /b/x, gives ../b/x and is rejected by the ".." test, which leaves its own
  // path as the last choice.
  const fs::path rel = path.lexically_relative(old_root);
  if (!rel.empty() && *rel.begin() != ".." && is_program(root / rel)) return root / rel;
  if (is_program(path)) return path;
  return std::nullopt;
}

}  // namespace

// env.data_dir keeps naming the old place after a move, so the finished move is recognised by
// storage_done. A target picked before that flag is set does not change the answer.
fs::path App::data_dir_in_use() const {
  if (settings.storage_done && settings.storage_target) return *settings.storage_target / std::string(kGameDataName);
  return env.data_dir;
}

fs::path App::storage_root_in_use() const { return storage_root_of(data_dir_in_use()); }

// The receiver doubles as the "dialog is open" flag: while it is held, a second call returns false
// and changes nothing. The dialog runs on a worker that gets copies of what it needs, and
// poll_folder_pick takes over the result.
bool App::pick_storage_folder() {
  if (folder_pick_rx) return false;
  settings.storage_pick_error.reset();
  auto [tx, rx] = channel<Result<std::optional<fs::path>>>();
  folder_pick_rx = std::move(rx);
  settings.storage_picking = true;
  const fs::path root = current_root(*this);
  // The dialog opens beside the current root, not inside it: for /home/u/ozo it starts in /home/u.
  FileDialogRequest request{.kind = FileDialogRequest::Kind::Folder,
                            .title = std::string(kPickTitle),
                            .start_dir = root.has_parent_path() ? std::optional(root.parent_path()) : std::nullopt,
                            .patterns = {}};
  (void)spawn_named("ozo-folder-pick", [dialogs = env.file_dialogs, request = std::move(request), tx = std::move(tx),
                                        repaint = gui_context] {
    // A missing dialog provider is reported through the same channel, so poll_folder_pick handles
    // it like any other failed pick.
    if (dialogs)
      tx.send(dialogs->pick(request));
    else
      tx.send(fail(std::string(kNoDialogProgram)));
    // Requested after the send, so the frame it causes already finds the result in the channel.
    if (repaint) repaint->request();
  });
  return true;
}

// Does nothing until the worker has answered or gone. Dropping the receiver then lets
// pick_storage_folder be called again.
void App::poll_folder_pick() {
  if (!folder_pick_rx) return;
  auto got = folder_pick_rx.try_recv();
  if (got.status == RecvStatus::Empty) return;
  folder_pick_rx.reset();
  settings.storage_picking = false;
  // Neither empty nor a value: the sender went away without an answer, for example because the
  // worker never started.
  if (!got.has_value()) {
    settings.storage_pick_error = "Не удалось открыть окно выбора папки";
    return;
  }
  // The value has three layers: *got.value is the dialog's Result, **got.value the optional
  // folder, and ***got.value the path itself.
  if (!*got.value) {
    settings.storage_pick_error = "Не удалось открыть окно выбора папки: " + got.value->error().text();
    return;
  }
  if (!**got.value) return;  // cancelled
  settings.storage_target = ***got.value;
  // Picking a folder moves nothing yet. It records the target and raises the confirmation; the
  // files are handled once start_storage_move is called.
  settings.storage_confirm = true;
  settings.storage_error.reset();
}

void App::open_storage_folder() {
  if (env.open_url) (void)env.open_url(path_utf8(current_root(*this)));
}

// Needs a picked target and no move in progress, otherwise it returns silently. A refusal because
// of other work sets storage_error and leaves the remaining move state as it was.
void App::start_storage_move() {
  if (!settings.storage_target || storage_move_rx) return;
  if (sync_rx || verify_rx || game_process || pending_manifest || reinstall_rx) {
    settings.storage_error = "идёт загрузка, проверка файлов или игра — перенос возможен, когда они закончатся";
    return;
  }
  settings.storage_moving = true;
  settings.storage_progress = 0.0f;
  settings.storage_status = "Запускаем перенос…";
  // This and storage_done must be cleared before the job starts. drain_storage_move drops the
  // receiver once either is set, so a leftover from an earlier attempt would cut this move off at
  // its first message.
  settings.storage_error.reset();
  settings.storage_done = false;
  auto [tx, rx] = channel<StorageMoveState>();
  storage_move_rx = std::move(rx);
  (void)spawn_named("ozo-storage-move", [data = env.data_dir, picked = *settings.storage_target, tx = std::move(tx),
                                         repaint = gui_context, hooks = env.storage_move_hooks] {
    storage_move_thread(data, picked, tx, repaint, hooks);
  });
}

// Handles all queued messages in one call and returns when the queue is empty. The receiver is
// held exactly as long as a result is awaited, which is what start_storage_move tests.
void App::drain_storage_move() {
  while (storage_move_rx) {
    auto got = storage_move_rx.try_recv();
    if (got.status == RecvStatus::Empty) return;
    if (got.disconnected()) {
      // The job ended without its last word: it cannot have switched the root.
      storage_move_rx.reset();
      if (settings.storage_moving) {
        // The job may have ended with the write freeze still on. Lifting it lets the launcher go
        // on saving to the old root, which stays in use.
        thaw_writes();
        settings.storage_moving = false;
        settings.storage_status.reset();
        settings.storage_error = "перенос прервался, не сообщив результата";
      }
      return;
    }
    std::visit(
        [&](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, StorageMoveState::Text>) {
            settings.storage_status = std::move(e.text);
          } else if constexpr (std::is_same_v<E, StorageMoveState::Progress>) {
            settings.storage_progress = e.fraction;
          } else if constexpr (std::is_same_v<E, StorageMoveState::Done>) {
            // The root reported by the job replaces the picked folder, because data_dir_in_use and
            // restart_after_storage_move both build on storage_target.
            settings.storage_target = std::move(e.root);
            settings.storage_status = "Папка изменена — перезапустите лаунчер";
            settings.storage_progress = 1.0f;
            settings.storage_moving = false;
            // From here on data_dir_in_use answers with the new root.
            settings.storage_done = true;
          } else {
            // storage_done stays false after a failure, so the old root remains the one in use.
            settings.storage_moving = false;
            settings.storage_status.reset();
            settings.storage_error = std::move(e.text);
          }
        },
        static_cast<StorageMoveState::variant&>(*got.value));
    if (settings.storage_done || settings.storage_error) {
      // Later messages of a finished move would change nothing.
      storage_move_rx.reset();
    }
  }
}

void App::restart_after_storage_move() {
  if (!settings.storage_target) return;
  const fs::path root = *settings.storage_target;
  if (game_process) {
    // The process is taken out of the App before it is killed, so game_process is already empty
    // while kill() runs.
    GameProcess game = std::move(*game_process);
    game_process.reset();
    game.kill();
  }
  settings.restart_error.reset();
  // The old root comes from env.data_dir and not from storage_root_in_use(), which already names
  // the new root after a move. With the new root, the executable's relative path would be worked
  // out against the wrong folder.
  const auto program = relaunch_program(root, storage_root_of(fs::absolute(env.data_dir).lexically_normal()));
  const std::vector<std::string> environment = environment_with(storage_environment(root));
  // This preset error stands when no program was found; both start paths below overwrite it.
  Result<void> started = fail("нет программы для запуска");
  if (program) {
    std::cerr << "storage-move: relaunch " << path_utf8(*program) << "\n";
    if (env.relaunch)
      started = env.relaunch(*program, environment);
    else if (auto pid = spawn_detached({path_utf8(*program)}, environment); pid)
      started = {};
    else
      started = fail(pid.error());
  }
  // A failed start keeps this process alive, so the user still has a window that asks for a manual
  // restart.
  if (!started) {
    std::cerr << "storage-move: relaunch failed: " << started.error().text() << "\n";
    settings.restart_error = "Перезапустите лаунчер вручную";
    return;
  }
  // A supplied exit hook replaces the flush, the wait and the process end below.
  if (env.exit_process) {
    env.exit_process();
    return;
  }
  std::fflush(nullptr);
  // A moment for the new process to take over before this one lets go of
  // the single-instance lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  end_process_now(0);
}

}  // namespace ozo
