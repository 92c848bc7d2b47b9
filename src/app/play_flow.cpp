// The Play flow of the App: start, the hand-offs between sync, verification
// and launch, the results of those jobs, and the play banner's presses.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <system_error>
#include <thread>

#include "app/app.h"
#include "core/thread.h"
#include "core/utf8_text.h"
#include "platform/file.h"
#include "startup/data_dir.h"
#include "sync/sync_run.h"

namespace ozo {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each refusal up to the folder check returns before the generation, the activity or any thread is
// touched, so a refused press leaves no work behind. After that the order is generation, phase,
// play session, then the download.
void App::start_play() {
  if (!session) {
    play_phase = PlayPhase::Error{"Нет активной сессии"};
    return;
  }
  // Ignores the press without a message: replacing sync_rx here would drop the events of the
  // download that is still running.
  if (sync_rx || reinstall_rx) return;
  // The data folder is on its way elsewhere (or already there).
  if (settings.storage_moving || settings.storage_done) {
    play_phase = PlayPhase::Error{settings.storage_done ? "Папка перенесена — перезапустите лаунчер"
                                                        : "Идёт перенос папки лаунчера — дождитесь окончания"};
    return;
  }
  auto id = resolve_instance_id();
  if (!id) {
    play_phase = PlayPhase::Error{"Список версий ещё не загружен"};
    return;
  }
  // An instance with no access entry, with bypass set, or with any other play_state goes on to the
  // download.
  if (auto it = instance_access.find(*id); it != instance_access.end() && !it->second.bypass) {
    const InstanceAccess& access = it->second;
    const std::string message(trim_unicode(access.play_message));
    if (access.play_state == "closed") {
      play_phase = PlayPhase::Error{message.empty() ? "Сервер сейчас на технических работах. Загляните позже."
                                                    : "Тех. работы: " + message};
      return;
    }
    if (access.play_state == "premiere") {
      play_phase =
          PlayPhase::Error{message.empty() ? "Сервер ещё не открыт. Скоро открытие!" : "Скоро открытие: " + message};
      return;
    }
  }
  auto folder = instance_folder(*id);
  if (!folder) {
    play_phase = PlayPhase::Error{invalid_instance_id_text(*id)};
    return;
  }

  // Outdates a rollback that an earlier cancel has scheduled. If the cancel captured 4 and this
  // makes it 5, remove_dir_later_thread sees the difference after its delay and leaves the pack
  // folder alone.
  sync_generation->fetch_add(1);
  play_phase = PlayPhase::Connecting{"Подключение к серверу…"};
  activity_instance = *id;

  // A stop flag still held means an earlier start already set up the play session, so no second
  // thread is added. A thread that cannot start is only logged; the download does not depend on
  // it.
  if (!play_session_stop && !session->token.empty()) {
    StopFlag stop = make_stop_flag();
    PlaySessionJob job;
    job.base_url = config.backend_url;
    job.token = session->token;
    job.stop = stop;
    if (auto started = spawn_play_session(std::move(job)); !started)
      std::cerr << "play-session: не удалось создать heartbeat-поток, пропускаю: " << started.error().text() << '\n';
    play_session_stop = std::move(stop);
  }

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = channel<SyncEvent>();
  SyncOptions options;
  options.data_dir = env.data_dir;
  options.clock = env.clock;
  const bool started = start_pack_sync(std::move(tx), config.backend_url, *id, *folder / "pack", cancel, options);
  status_text = "Загружаю «" + *id + "»…";
  // The receiver is still a local here, so a failed start leaves sync_rx empty and the next press
  // is not swallowed by the check at the top.
  if (!started) {
    fail_play("Не удалось запустить загрузку: нет ресурсов для нового потока");
    return;
  }
  sync_rx = std::move(rx);
  sync_cancel = std::move(cancel);
}

// Entered from poll_sync once the pack is complete. The session and the list are checked again
// because either may have changed while the download ran.
void App::pre_launch_gate(Manifest manifest) {
  if (!session) {
    fail_play("Сессия пропала");
    return;
  }
  if (instances.empty()) {
    fail_play("Нет выбранной версии");
    return;
  }
  // The pack that was synced is the activity's, whatever is selected now.
  const std::string id = activity_instance ? *activity_instance : *resolve_instance_id();
  auto folder = instance_folder(id);
  if (!folder) {
    fail_play(invalid_instance_id_text(id));
    return;
  }
  play_phase = PlayPhase::Verifying{};
  // Keeps a copy for launch_game, since the original is moved into the verification thread below.
  pending_manifest = manifest;
  auto [tx, rx] = channel<VerifyReport>();
  verify_rx = std::move(rx);
  // A thread that cannot start drops the sender; the next poll reports it.
  (void)start_pack_verify(std::move(tx), *folder / "pack", std::move(manifest), gui_context);
}

void App::launch_game(VerifyReport report) {
  if (game_process) release_game();

  // The launch resolves its instance from the selection it is given; give it
  // the activity's, listed or not, so the game starts from the pack that was
  // just verified.
  const std::optional<std::string> chosen = activity_instance ? activity_instance : selected_instance;
  // Declared outside the branch because list may point to it until the launch call has returned.
  std::vector<InstanceInfo> unlisted;
  const std::vector<InstanceInfo>* list = &instances;
  if (activity_instance) {
    bool listed = false;
    for (const auto& i : instances) listed = listed || i.id == *activity_instance;
    if (!listed) {
      unlisted.push_back(InstanceInfo{.id = *activity_instance});
      list = &unlisted;
    }
  }

  LaunchAppState state{pending_manifest, session,        *list,           chosen,
                       activity_instance, config,        play_phase,      status_text,
                       game_process,     game_log_rx,    log_follower_stop, game_log,
                       game_ready_seen,  gui_context,    env.window};
  ozo::launch_game(state, std::move(report), env.launch);
  // A launch that ended in an error without a process has no game to report, so its play session
  // ends too. Otherwise the session goes on while the game runs.
  if (!game_process && std::holds_alternative<PlayPhase::Error>(play_phase)) stop_play_session();
}

// Couples the error phase with the end of the play session, for failures that come after
// start_play may have started one.
void App::fail_play(std::string text) {
  play_phase = PlayPhase::Error{std::move(text)};
  stop_play_session();
}

// Emptying the member first makes a second call do nothing and lets the next start_play create a
// session with a fresh flag. The thread keeps its own share of the old flag, so it still sees the
// stop.
void App::stop_play_session() {
  if (StopFlag stop = std::exchange(play_session_stop, nullptr)) stop->store(true);
}

void App::stop_log_follower() {
  if (StopFlag stop = std::exchange(log_follower_stop, nullptr)) stop->store(true);
  game_log_rx.reset();
}

// Handles every queued event in one call, so with Start and two Progress events waiting only the
// last progress stays visible. It leaves the loop when the queue is empty, asking for another poll
// in 80 ms, or when the sync has ended.
void App::poll_sync() {
  if (!sync_rx) return;
  for (;;) {
    auto got = sync_rx.try_recv();
    if (got.disconnected()) {
      // A worker that goes away without Done or Failed would leave the banner busy for good. In
      // Ready or Error the outcome is already settled and its text is kept.
      if (!std::holds_alternative<PlayPhase::Ready>(play_phase) && !std::holds_alternative<PlayPhase::Error>(play_phase))
        fail_play("Загрузчик отключился");
      sync_rx.reset();
      sync_cancel.reset();
      return;
    }
    if (!got.has_value()) {
      poll_after(80ms);
      return;
    }
    auto& event = got.value->value;
    if (auto* s = std::get_if<SyncEvent::Status>(&event)) {
      // The phase takes a copy first, because the next line moves the text out of the event.
      play_phase = PlayPhase::Connecting{s->text};
      status_text = std::move(s->text);
    } else if (auto* s = std::get_if<SyncEvent::Start>(&event)) {
      SyncProgress progress;
      progress.files_total = s->files_total;
      progress.bytes_total = s->bytes_total;
      play_phase = PlayPhase::Downloading{std::move(progress)};
    } else if (auto* p = std::get_if<SyncEvent::Progress>(&event)) {
      play_phase = PlayPhase::Downloading{std::move(p->progress)};
    } else if (auto* d = std::get_if<SyncEvent::Done>(&event)) {
      Manifest manifest = std::move(d->manifest);
      // The sync counts as finished before the gate runs, so if the gate fails, the next Play is
      // not blocked by a leftover sync_rx.
      sync_rx.reset();
      sync_cancel.reset();
      pre_launch_gate(std::move(manifest));
      return;
    } else if (auto* f = std::get_if<SyncEvent::Failed>(&event)) {
      if (!std::holds_alternative<PlayPhase::Ready>(play_phase)) fail_play(sync_failure_user_text(f->text));
      sync_rx.reset();
      sync_cancel.reset();
      return;
    }
  }
}

void App::poll_verify() {
  if (!verify_rx) return;
  auto got = verify_rx.try_recv();
  if (got.has_value()) {
    // The report is already held in got, so the receiver can go before the launch; a later poll
    // then cannot launch a second time.
    verify_rx.reset();
    launch_game(std::move(*got.value));
  } else if (got.disconnected()) {
    pending_manifest.reset();
    // Any other phase has its own outcome to show, which this message must not replace.
    if (std::holds_alternative<PlayPhase::Verifying>(play_phase))
      fail_play("Внутренняя ошибка: проверка целостности прервана");
    verify_rx.reset();
  } else {
    poll_after(120ms);
  }
}

// Moves each value a share of the remaining way that depends on elapsed time, not on the number of
// frames. At rate 8 and 16 ms a step covers about 12 % of the rest; after a long stall dt is
// capped at 0.1 s, which covers about 55 %.
void App::update_transitions(const FrameInput& frame) {
  const float dt = std::clamp(frame.dt, 0.0f, 0.1f);
  auto approach = [&](float& v, float target, float rate) {
    // A value at its target asks for no repaint, so an idle window stops drawing. The snap below
    // gets it there, as the exponential alone would only creep closer.
    if (std::fabs(v - target) <= 0.001f) return;
    v += (target - v) * (1.0f - std::exp(-rate * dt));
    if (std::fabs(v - target) < 0.002f) v = target;
    repaint_now();
  };
  const bool busy = std::holds_alternative<PlayPhase::Connecting>(play_phase) ||
                    std::holds_alternative<PlayPhase::Downloading>(play_phase) ||
                    std::holds_alternative<PlayPhase::Verifying>(play_phase) ||
                    std::holds_alternative<PlayPhase::Launching>(play_phase);
  approach(project_view_anim, open_project ? 1.0f : 0.0f, 7.5f);
  approach(project_detail_anim, open_project ? 1.0f : 0.0f, 6.5f);
  approach(play_busy_anim, busy ? 1.0f : 0.0f, 8.0f);
}

void App::handle_banner_requests() {
  // A reinstall press wins and returns at once; a play press made in the same frame stays set for
  // the next call.
  if (std::exchange(reinstall_pressed, false)) {
    show_reinstall_dialog = true;
    return;
  }
  if (!std::exchange(play_pressed, false)) return;
  // The wipe runs to its end; Play follows it by itself.
  if (reinstall_rx) return;
  auto id = resolve_instance_id();
  // Without this, pressing the button on one project would cancel or stop the work of another.
  if (activity_instance && (!id || *id != *activity_instance)) {
    status_text = "Идёт работа с другим проектом — вернись через мини-окно снизу";
    return;
  }
  std::visit(
      [&](const auto& phase) {
        using P = std::decay_t<decltype(phase)>;
        if constexpr (std::is_same_v<P, PlayPhase::Ready>) {
          start_play();
        } else if constexpr (std::is_same_v<P, PlayPhase::Error>) {
          // Clears the old error first, since start_play can return without setting a phase.
          play_phase = PlayPhase::Ready{};
          start_play();
        } else if constexpr (std::is_same_v<P, PlayPhase::Playing>) {
          stop_game();
        } else {
          cancel_activity();
        }
      },
      static_cast<const PlayPhase::variant&>(play_phase));
}

namespace {
constexpr std::string_view kCancelled = "Загрузка отменена, можно начать заново";
constexpr std::string_view kCancelledAndRemoved = "Загрузка отменена — файлы удалены, можно начать заново";
}  // namespace

// Signals the download to stop, schedules the deletion of the pack and returns the banner to Ready
// without waiting for either.
void App::cancel_activity() {
  if (sync_cancel) sync_cancel->store(true);
  // An earlier rollback thread may still run, but its answer no longer reaches the status line.
  rollback_rx.reset();
  if (activity_instance) {
    if (auto folder = instance_folder(*activity_instance)) {
      auto [tx, rx] = channel<bool>();
      // The generation is read here, at the moment of the cancel, and not inside the thread: read
      // after the delay, it would always match and the thread could delete the pack of a newer
      // Play.
      if (spawn_named("ozo-dl-rollback", [generation = sync_generation, captured = sync_generation->load(),
                                          dir = *folder / "pack", tx = std::move(tx), repaint = gui_context,
                                          clock = env.clock]() mutable {
            remove_dir_later_thread(generation, captured, dir, std::move(tx), repaint, clock);
          }))
        rollback_rx = std::move(rx);
    }
  }
  play_phase = PlayPhase::Ready{};
  // The files are said to be gone only once they are (poll_rollback).
  status_text = kCancelled;
  // With the receivers gone, a Done or a report sent late is read by no poll, so the cancelled
  // launch cannot continue.
  sync_rx.reset();
  sync_cancel.reset();
  verify_rx.reset();
  pending_manifest.reset();
  stop_play_session();
}

void App::poll_rollback() {
  if (!rollback_rx) return;
  auto got = rollback_rx.try_recv();
  // No new poll is scheduled, because the thread requests a repaint after sending its answer.
  if (!got.has_value() && !got.disconnected()) return;
  rollback_rx.reset();
  // Unless something newer has taken the status line.
  if (got.has_value() && *got.value && status_text == kCancelled) status_text = kCancelledAndRemoved;
}

void App::stop_game() {
  if (game_process) {
    // The process leaves the member before it is killed; wait then blocks this thread until the
    // game has ended.
    GameProcess game = std::move(*game_process);
    game_process.reset();
    game.kill();
    (void)game.wait();
  }
  stop_log_follower();
  play_phase = PlayPhase::Ready{};
  status_text = "Minecraft остановлен";
  stop_play_session();
}

void remove_dir_later_thread(std::shared_ptr<std::atomic<std::uint64_t>> generation, std::uint64_t captured,
                             fs::path dir, Sender<bool> removed, RepaintHandle repaint, std::shared_ptr<Clock> clock) {
  if (!clock) clock = system_clock();
  clock->sleep_for(kRollbackDelay);
  bool gone = false;
  // Equal numbers mean no start_play has passed its checks since the cancel, so the folder still
  // belongs to the cancelled download.
  if (generation->load() == captured) {
    for (int attempt = 1; attempt <= 3; ++attempt) {
      std::error_code ec;
      (void)fs::symlink_status(dir, ec);
      // gone stays false here, so the status line does not claim a deletion this thread did not
      // make.
      if (ec) break;  // nothing there (any more)
      if (remove_recursive(dir) == 0) {
        gone = true;
        break;
      }
      // Three tries with two pauses add at most 300 ms of waiting; there is none after the last
      // try.
      if (attempt < 3) clock->sleep_for(150ms);
    }
  }
  // The answer goes out on every path and before the repaint request, so the frame it wakes finds
  // it in poll_rollback.
  removed.send(gone);
  if (repaint) repaint->request();
}

}  // namespace ozo
