/*
 * Builds the application state and then advances it frame by frame with results from other
 * threads. build_app loads the config, settles the backend address and starts the first fetches,
 * the start-up checks and the optional helpers, whose results come back through receivers held in
 * App. poll_jobs takes what has arrived; a finished channel frees its slot, and a free slot is
 * what allows the next fetch. Config and token writes go through one storage worker, and save
 * outcomes return by the same polling. The start-up checks are judged last, since they depend on
 * slots that earlier polls may just have freed.
 */
#include "app/app.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <system_error>
#include <thread>
#include <utility>

#include "app/custom_bg.h"
#include "app/instance_selection.h"
#include "app/open_url.h"
#include "backend/auth.h"
#include "backend/device_report.h"
#include "backend/endpoint_race.h"
#include "backend/token_store.h"
#include "core/files.h"
#include "core/first_frame.h"
#include "core/thread.h"
#include "core/user_error.h"
#include "core/utf8_text.h"
#include "startup/data_dir.h"
#include "sync/pool.h"
#include "update/updater.h"

namespace ozo {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Small records

BackgroundKind background_kind(std::string_view id) {
  static constexpr std::pair<std::string_view, BackgroundKind> kNames[] = {
      {"smoke", BackgroundKind::Smoke},   {"swamp", BackgroundKind::Swamp},   {"night", BackgroundKind::Night},
      {"sunset", BackgroundKind::Sunset}, {"forest", BackgroundKind::Forest}, {"lava", BackgroundKind::Lava},
      {"custom", BackgroundKind::Custom},
  };
  for (auto [name, kind] : kNames)
    if (name == id) return kind;
  // An id that is not in the table, the empty one included, falls back to Smoke, so a config with
  // an unknown background still gives a valid kind.
  return BackgroundKind::Smoke;
}

// Centres the window on the monitor, each axis by itself. A 1920 × 1080 monitor and a 1180 × 700
// window give (370, 190); a window larger than the monitor starts at 0 instead of a negative
// position.
viewport_commands::OuterPosition centred_position(const std::optional<WindowSize>& monitor, WindowSize window,
                                                  viewport_commands::OuterPosition fallback) {
  if (!monitor) return fallback;
  auto axis = [](float screen, float size) {
    float p = (screen - size) * 0.5f;
    // NaN would pass the comparison below unchanged, so it is turned into 0 here.
    if (std::isnan(p)) return 0.0f;
    return p < 0.0f ? 0.0f : p;
  };
  return {axis(monitor->width, window.width), axis(monitor->height, window.height)};
}

// Shrinks the window to the work area where needed and then moves it inside. Without a usable area
// both wishes are returned untouched.
WindowPlacement fit_to_work_area(WindowSize wanted, viewport_commands::OuterPosition at,
                                 const std::optional<ScreenArea>& work) {
  // Written as a negated >= so that a NaN size is refused along with one below 1.
  if (!work || !(work->width >= 1.0f) || !(work->height >= 1.0f)) return {wanted, at};
  auto axis = [](float size, float pos, float start, float length) {
    // Rounded down to whole units: a length of 1066.7 limits a wanted 1180 to 1066. The position
    // is worked out from this reduced size, so the order of the two steps matters.
    size = std::min(size, std::floor(length));
    // Left and top edges win: the title bar and its buttons stay reachable.
    pos = std::max(std::min(pos, start + length - size), start);
    return std::pair{size, pos};
  };
  const auto [w, x] = axis(wanted.width, at.x, work->x, work->width);
  const auto [h, y] = axis(wanted.height, at.y, work->y, work->height);
  return {{w, h}, {x, y}};
}

// ---------------------------------------------------------------------------
// Construction

AppEnv system_app_env(RepaintHandle repaint, std::shared_ptr<AppWindow> window) {
  AppEnv env;
  env.data_dir = data_dir();
  env.clock = system_clock();
  // A null handle leaves the value AppEnv starts with; the App constructor puts in NullRepaint if
  // that is null too.
  if (repaint) env.repaint = std::move(repaint);
  env.window = std::move(window);
  env.credentials = std::make_shared<SecretServiceStore>();
  env.launch = default_launch_env();
  env.open_url = open_url;
  env.start_pings = [](PingTargets targets) { return spawn_server_pings(std::move(targets)); };
  env.file_dialogs = system_file_dialogs();
  return env;
}

// A receiver with UpdateDone already queued. Start-up has no update to wait for, yet the usual
// path through poll_startup_update still clears the text and frees the slot.
Receiver<UpdateStatus> make_done_update_channel() {
  auto [tx, rx] = channel<UpdateStatus>();
  tx.send(UpdateDone{});
  return std::move(rx);
}

// Requests a frame about every 700 ms until the sleep reports stopping or the flag is set. The
// flag is read after each sleep, so the thread may outlast the App that set it by one interval; it
// therefore owns its handle and flag.
void keepalive_repaint_thread(RepaintHandle repaint, StopFlag stop) {
  while (sleep_unless_stopping(700ms)) {
    if (stop && stop->load()) return;
    if (repaint) repaint->request();
  }
}

// Fills the gaps in the environment and gives every field a usable start without touching the disk
// or the network. build_app later replaces the config and what is derived from it.
App::App(AppEnv e) : env(std::move(e)) {
  if (!env.clock) env.clock = system_clock();
  // Stands in for a missing handle, so the threads and caches given gui_context have an object to
  // call.
  if (!env.repaint) env.repaint = std::make_shared<NullRepaint>();
  if (env.launch.data_dir.empty()) env.launch.data_dir = env.data_dir;
  // A second handle to the same object; the remote image cache gets it too, so all of them wake
  // the same window.
  gui_context = env.repaint;
  remote_images = RemoteImageCache::create(env.repaint, env.clock);

  config = default_config();
  backend_base = config.backend_url;
  settings.channel = config.channel;
  settings.min_ram_gb = config.min_ram_gb;
  settings.max_ram_gb = config.max_ram_gb;
  startup_update_rx = make_done_update_channel();
  check_order.assign(kCheckOrder.begin(), kCheckOrder.end());
  // Each listed check starts with a stored state, so the splash has something to show before the
  // first event arrives.
  for (CheckKind kind : check_order) store_check_state(check_states, kind, CheckState::Pending{});
  checks_started = now();
  last_instances_fetch = now();
}

// The play session's heartbeat, the game log's follower and the frame
// keepalive outlive no App: nobody shows what they post, follow or draw.
App::~App() {
  // The helpers are told to stop before the members they work with are destroyed.
  stop_play_session();
  stop_log_follower();
  if (keepalive_stop) keepalive_stop->store(true);
}

namespace {

// Moves data/pack and data/profile of the single-instance layout under
// data/instances/main.
void migrate_legacy_instance_folders(const fs::path& data) {
  std::error_code ec;
  fs::create_directories(data / "instances" / "main", ec);
  for (const char* name : {"pack", "profile"}) {
    const fs::path from = data / name;
    const fs::path to = data / "instances" / "main" / name;
    std::error_code sec;
    // The link itself is examined, not its target, so a symlinked pack or profile is left where it
    // is. A missing folder ends here as well, which makes later runs do nothing.
    if (!fs::is_directory(fs::symlink_status(from, sec))) continue;
    std::error_code tec;
    (void)fs::symlink_status(to, tec);
    // No error means that something already exists at the destination. It is kept and the old
    // folder stays in place, so a migration never merges or overwrites.
    if (!tec) continue;
    std::error_code rec;
    // A failure is only logged: start-up goes on, and the next start tries again because the
    // source is still there.
    fs::rename(from, to, rec);
    if (rec)
      std::cerr << "WARN: legacy migration " << path_utf8(from) << " -> " << path_utf8(to) << " failed: " << rec.message()
                << "\n";
    else
      std::cerr << "migrated legacy " << path_utf8(from) << " -> " << path_utf8(to) << "\n";
  }
}

}  // namespace

// Runs the whole start-up in a fixed order: folders, config, backend address, App, then the
// background work. What needs the network address comes after endpoint_race, and what needs a
// receiver slot comes after App exists.
std::unique_ptr<App> build_app(AppEnv env) {
  if (!env.credentials) env.credentials = std::make_shared<SecretServiceStore>();
  // A copy, because env is moved into App below while the path is still needed afterwards.
  const fs::path data = env.data_dir;
  migrate_legacy_instance_folders(data);

  // The credential store stays alive after env is moved, since App then holds the shared pointer.
  // That is why tokens can still be used further down.
  const TokenStore tokens(*env.credentials, data);
  // The callback gives a token found while loading the config to the token store instead of
  // leaving it to the config alone.
  Config config = load_config_at(data / "config.json", [&tokens](const std::string& t) { tokens.store(t); });
  if (env.endpoints.empty())
    endpoint_race(config);
  else
    endpoint_race(config, env.endpoints, env.race_deadline);

  auto app = std::make_unique<App>(std::move(env));
  App& a = *app;
  // The constructor worked with defaults, so everything it derived from them is set again from the
  // loaded config here: the address, the channel and the memory limits.
  a.config = std::move(config);
  a.backend_base = a.config.backend_url;
  if (a.config.remember_username) {
    a.login_form.username = *a.config.remember_username;
    a.login_form.remember = true;
  }
  a.settings.background = background_kind(a.config.background_id);
  a.settings.channel = a.config.channel;
  a.settings.min_ram_gb = a.config.min_ram_gb;
  a.settings.max_ram_gb = a.config.max_ram_gb;
  a.selected_instance = a.config.selected_instance;

  if (a.env.start_updater) {
    auto [tx, rx] = channel<UpdateStatus>();
    a.bg_update_rx = std::move(rx);
    (void)start_background_updater(a.backend_base, std::move(tx), kUpdateCheckInterval);
  }

  if (auto token = tokens.load()) {
    tokens.remove_legacy();
    // The check runs on another thread and ends in poll_sign_in like any sign-in. auth_mode marks
    // it as a restore, which the session check on the splash and the remembered name rely on.
    a.auth_rx = spawn_validate_session(a.backend_base, std::move(*token));
    a.auth_mode = AuthMode::RestoreSession;
    a.status_text = "Восстановление сессии…";
  }

  a.instances_rx = spawn_fetch_instances(a.backend_base);
  // Noted at the start of the request, so poll_instances does not ask again until a full interval
  // has passed.
  a.last_instances_fetch = a.now();

  load_custom_bg_cache(data, *a.custom_bg);
  if (a.env.start_custom_bg_fetch && !spawn_custom_bg_fetch(a.backend_base, a.custom_bg, a.gui_context))
    std::cerr << "custom-bg: could not start the fetch thread\n";
  gc_orphan_tmps(data, a.env.clock->wall_now());

  a.startup_rx = spawn_startup_checks(a.backend_base, a.env.startup_checks);
  a.checks_started = a.now();

  if (a.env.make_tray) {
    auto [tx, rx] = channel<std::optional<Tray>>();
    a.tray_setup_rx = std::move(rx);
    // No thread to be had: built here, as before the first frame.
    if (!spawn_named("ozo-tray-setup", [make = a.env.make_tray, repaint = a.gui_context, tx]() mutable {
          // The toolkit's set-up would compete with the first frame.
          wait_for_first_frame();
          tx.send(make(repaint));
        })) {
      // With the slot freed, take_tray cannot wait for or replace the tray built here.
      a.tray_setup_rx.reset();
      a.tray = a.env.make_tray(a.gui_context);
    }
  }

  if (a.env.start_keepalive) {
    // The thread and App share this flag; the destructor sets it, and the thread's own copy keeps
    // it valid afterwards.
    a.keepalive_stop = make_stop_flag();
    (void)spawn_named("ozo-keepalive-repaint",
                      [repaint = a.gui_context, stop = a.keepalive_stop] { keepalive_repaint_thread(repaint, stop); });
  }
  return app;
}

// ---------------------------------------------------------------------------
// Shared operations

fs::path App::config_file() const { return env.data_dir / "config.json"; }

// Queues a save of the config as it is now. The task holds a copy, so later edits do not reach a
// save already queued and need a call of their own. The outcome comes back through poll_storage.
void App::persist_config(SaveFrom from) {
  ensure_storage();
  const std::uint64_t ticket = ++storage_tickets;
  // Remembers the newest save from the settings page. If saves 4 and 5 both come from there, a
  // failure of 4 no longer matches and shows only in the status line.
  if (from == SaveFrom::Settings) last_settings_save = ticket;
  post_storage([path = config_file(), credentials = env.credentials, data = env.data_dir, snapshot = config,
                tx = storage_tx, ticket, from] {
    // Without a credential store the config is still written, and the token callback does nothing.
    std::optional<TokenStore> tokens;
    if (credentials) tokens.emplace(*credentials, data);
    auto store_token = [&tokens](const std::string& t) {
      if (tokens) tokens->store(t);
    };
    std::string unused;
    Result<void> saved = persist_config_at(path, store_token, snapshot, unused);
    // Read before saved is moved into the message on the next line.
    const bool failed = !saved;
    // Sent before the task returns, so the repaint that post_storage requests for a failure finds
    // the outcome waiting.
    tx.send(StorageOutcome{ticket, from, std::move(saved)});
    // A save that worked changes nothing on screen.
    return failed;
  });
}

// Creates the worker and its channel on first use, so an App that stores nothing has no such
// thread. Later calls change nothing.
void App::ensure_storage() {
  if (storage) return;
  auto [tx, rx] = channel<StorageOutcome>();
  // App keeps a sender of its own beside the copies given to tasks, so the channel stays open
  // between saves.
  storage_tx = std::move(tx);
  storage_rx = std::move(rx);
  storage = std::make_unique<SerialWorker>("ozo-storage");
}

// Queues a task on the storage worker. Its result tells whether a frame is needed: true wakes one,
// false leaves the screen alone.
void App::post_storage(std::function<bool()> task) {
  ensure_storage();
  // A task whose outcome shows wakes a frame, which applies it at once.
  storage->post([task = std::move(task), repaint = gui_context] {
    if (task() && repaint) repaint->request();
  });
}

void App::poll_storage() {
  if (!storage_rx) return;
  for (;;) {
    auto got = storage_rx.try_recv();
    if (!got.has_value()) return;
    apply_storage_outcome(std::move(*got.value));
  }
}

void App::apply_storage_outcome(StorageOutcome outcome) {
  // A save that worked says nothing and does not clear an earlier error.
  if (outcome.result) return;
  status_text = config_save_failure_text(outcome.result.error());
  // Only the latest "Сохранить" speaks on the page: an earlier one that
  // failed was written over by it anyway.
  if (outcome.from == SaveFrom::Settings && outcome.ticket == last_settings_save) {
    // The timer of the "saved" notice is dropped, so that the page does not report success and
    // failure together.
    settings.saved_timer.reset();
    settings.save_error = "Не удалось сохранить: " + outcome.result.error().text();
  }
}

// Blocks until the queue is empty and then applies the outcomes at once, for callers that cannot
// wait for the next frame.
void App::wait_for_storage() {
  if (!storage) return;
  storage->wait_idle();
  poll_storage();
}

void App::select_instance(std::string id) {
  selected_instance = id;
  config.selected_instance = std::move(id);
  persist_config();
  // Makes the access check due, so poll_access asks about the new instance as soon as its slot is
  // free rather than after the interval.
  last_access_check.reset();
}

void App::forget_session_token() {
  if (!env.credentials) return;
  // Goes through the same queue as the storing of a token at sign-in, so a removal requested later
  // is also queued later.
  post_storage([credentials = env.credentials, data = env.data_dir] {
    TokenStore tokens(*credentials, data);
    tokens.forget();
    tokens.remove_legacy();
    return false;
  });
}

void App::auth_failed(const AuthFailure& failure) {
  // The shared handler gets the two ways to forget a session as callbacks and decides itself which
  // of them a failure calls for.
  ForgetSession forget{[this] { forget_session_token(); }, [this] { persist_config(); }};
  ozo::auth_failed(*this, status_text, failure, forget);
}

std::optional<std::string> App::resolve_instance_id() const {
  return ozo::resolve_instance_id(instances, selected_instance);
}

const InstanceInfo* App::find_selected_instance() const {
  return ozo::find_selected_instance(instances, selected_instance);
}

std::optional<fs::path> App::instance_folder(std::string_view id) const {
  // The id becomes a folder name under instances, so one that is not plain gives no path at all.
  if (!is_plain_instance_id(id)) return std::nullopt;
  return env.data_dir / "instances" / std::string(id);
}

std::optional<std::string> App::activity_or_selected() const {
  // The instance an activity is running for goes before the selection, which the player may have
  // changed in the meantime.
  if (activity_instance) return activity_instance;
  return resolve_instance_id();
}

void App::repaint_now() const {
  if (gui_context) gui_context->request();
}

void App::repaint_after(std::chrono::milliseconds delay) const {
  if (gui_context) gui_context->request_after(delay);
}

void App::poll_after(std::chrono::milliseconds delay) const {
  if (gui_context) gui_context->poll_after(delay);
}

// The part of the minimum splash time that has passed: 0 before the splash is shown, 0.5 halfway
// through, and 1 from then on once the minimum is over.
float App::splash_time_share() const {
  if (!splash_shown) return 0.0f;
  const double share = std::chrono::duration<double>(now() - *splash_shown) / kSplashMinimum;
  return static_cast<float>(std::clamp(share, 0.0, 1.0));
}

// ---------------------------------------------------------------------------
// The job poll

void App::take_tray(bool wait) {
  if (!tray_setup_rx) return;
  // The waiting form blocks until the tray arrives or its sender is gone, and frees the slot
  // either way.
  if (wait) {
    if (auto got = tray_setup_rx.recv()) tray = std::move(*got);
    tray_setup_rx.reset();
    return;
  }
  auto got = tray_setup_rx.try_recv();
  if (got.value) tray = std::move(*got.value);
  // An empty channel keeps the slot, since the set-up may still be waiting for the first frame.
  if (got.value || got.disconnected()) tray_setup_rx.reset();
}

// One pass over all background work for a frame. The order carries meaning: results are taken
// first, the play flow steps next, and the start-up checks are judged after all of them, so a
// sign-in or catalog that arrived in this frame counts at once.
void App::poll_jobs(const FrameInput& frame) {
  take_tray(false);
  poll_storage();
  poll_startup_update();
  poll_background_update();
  poll_instances();
  poll_access();
  poll_pings();
  poll_ban();
  poll_skin();
  poll_skin_upload(frame);
  poll_skin_delete(frame);
  poll_folder_pick();
  drain_storage_move();
  poll_social(frame);
  poll_topup();
  poll_sign_in();
  // Before the play flow steps and the transitions: Play's first step and
  // the busy look it starts are in the frame right after the click.
  handle_banner_requests();
  poll_sync();
  poll_rollback();
  poll_verify();
  poll_reinstall();
  poll_game_exit();
  poll_game_log();
  update_transitions(frame);
  tick_settings(frame);
  poll_startup_checks();
}

void App::poll_startup_update() {
  if (!startup_update_rx) return;
  auto got = startup_update_rx.try_recv();
  if (got.has_value() && std::holds_alternative<UpdateDone>(*got.value)) {
    // This frees the slot, and the free slot is what lets poll_startup_checks pass the update
    // check.
    update_check_running = false;
    update_text.clear();
    startup_update_rx.reset();
  } else if (got.disconnected()) {
    startup_update_rx.reset();
  }
}

void App::poll_background_update() {
  // Takes everything waiting, because several reports may have come since the last frame; the last
  // staged version is the one kept.
  while (bg_update_rx) {
    auto got = bg_update_rx.try_recv();
    if (got.disconnected()) {
      bg_update_rx.reset();
      break;
    }
    if (!got.has_value()) break;
    if (auto* staged = std::get_if<UpdateStaged>(&*got.value)) {
      std::cerr << "bg-updater: staged " << staged->version << ", ждём перезапуск\n";
      staged_version = staged->version;
      update_ready = true;
      // A newly staged version brings the banner back even if the player had closed it for an
      // earlier one.
      update_banner_dismissed = false;
    }
  }
}

namespace {

// A time that was never set counts as too old, which makes a first request or a reset one due at
// once. Exactly at the limit it is not yet due.
bool older_than(MonoTime now, const std::optional<MonoTime>& since, std::chrono::nanoseconds limit) {
  return !since || now - *since > limit;
}

}  // namespace

void App::poll_instances() {
  // Only a signed-in player gets the periodic refresh; the first fetch was started by build_app
  // without a session. The time is noted when the request starts, so a failure also waits a full
  // interval before the next attempt.
  if (session && !instances_rx && older_than(now(), last_instances_fetch, kCatalogRefreshInterval)) {
    instances_rx = spawn_fetch_instances(config.backend_url);
    last_instances_fetch = now();
  }
  if (!instances_rx) return;
  auto got = instances_rx.try_recv();
  if (got.has_value()) {
    instances_rx.reset();
    if (got.value->has_value()) {
      instances = std::move(**got.value);
      instances_error.reset();
      // A selection the new list no longer contains moves to the first entry, or to none when the
      // list is empty. This changes only the working selection; the config is not saved for it.
      bool listed = false;
      if (selected_instance)
        for (const auto& i : instances) listed = listed || i.id == *selected_instance;
      if (!listed) {
        if (instances.empty())
          selected_instance.reset();
        else
          selected_instance = instances.front().id;
      }
    } else {
      // The previous list stays usable after a failed refresh; only the error text is added, and a
      // later success removes it.
      instances_error = std::move(got.value->error());
    }
  } else if (got.disconnected()) {
    instances_rx.reset();
  } else {
    poll_after(150ms);
  }
}

void App::poll_access() {
  // One access request at a time, for the instance selected when it starts. The catalog must have
  // arrived before there is an id to ask about.
  if (session && !access_rx && !instances.empty() && older_than(now(), last_access_check, kCatalogRefreshInterval)) {
    std::string id = *resolve_instance_id();
    access_rx = spawn_instance_access(config.backend_url, std::move(id), session->token);
    last_access_check = now();
  }
  if (!access_rx) return;
  auto got = access_rx.try_recv();
  if (got.has_value()) {
    access_rx.reset();
    // Filed under the id carried by the reply, so an answer that comes after the player has chosen
    // another instance still lands on its own entry. A reply without an answer leaves the earlier
    // entry as it was.
    if (got.value->answer) instance_access.insert_or_assign(got.value->instance_id, std::move(*got.value->answer));
  } else if (got.disconnected()) {
    access_rx.reset();
  } else {
    poll_after(200ms);
  }
}

void App::poll_pings() {
  if (env.start_pings && !instances.empty() && !ping_rx && older_than(now(), last_ping_cycle, kCatalogRefreshInterval)) {
    PingTargets targets;
    // Instances whose address is blank once trimmed are left out; there is nothing to ping.
    for (const auto& i : instances)
      if (!trim_unicode(i.server_addr).empty()) targets.emplace_back(i.id, i.server_addr);
    ping_rx = env.start_pings(std::move(targets));
    last_ping_cycle = now();
  }
  while (ping_rx) {
    auto got = ping_rx.try_recv();
    if (got.has_value()) {
      ServerPing p = std::move(*got.value);
      if (p.error.empty()) {
        // A good ping drops the stored text, so a later failure is worded anew.
        ping_failures.erase(p.instance_id);
      } else {
        // The shown text is made again only when the raw error changes or none exists yet. The
        // same failure repeated in each cycle keeps the same text.
        auto& [raw, shown] = ping_failures[p.instance_id];
        if (raw != p.error || shown.empty()) {
          raw = p.error;
          shown = user_error_message(p.error, "");
        }
        p.error = shown;
      }
      // The key is copied first, because p is moved into the map in the next statement.
      std::string id = p.instance_id;
      pings.insert_or_assign(std::move(id), std::move(p));
    } else if (got.disconnected()) {
      ping_rx.reset();
    } else {
      // The channel is still open, so another look is scheduled; the check repeats every 500 ms
      // until all pings are in.
      poll_after(500ms);
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// Start-up check results

void App::poll_startup_checks() {
  // The splash is left only once; from then on this method does nothing.
  if (checks_done) return;

  // Events are collected first and applied afterwards, so the state of the receiver is settled
  // before any of them is handled.
  std::vector<StartupEvent> events;
  bool lost = false;
  while (startup_rx) {
    auto got = startup_rx.try_recv();
    if (got.has_value()) {
      events.push_back(std::move(*got.value));
    } else {
      if (got.disconnected()) {
        startup_rx.reset();
        lost = true;
      }
      break;
    }
  }
  for (auto& event : events) {
    std::visit(
        [&](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, StartupEvent::StepStarted>) {
            store_check_state(check_states, e.kind, CheckState::Running{});
            step_text = std::move(e.text);
          } else if constexpr (std::is_same_v<E, StartupEvent::StepPassed>) {
            store_check_state(check_states, e.kind, CheckState::Passed{std::move(e.detail)});
          } else if constexpr (std::is_same_v<E, StartupEvent::StepWarned>) {
            store_check_state(check_states, e.kind, CheckState::Warned{std::move(e.text)});
          } else {
            // Only the first non-empty fingerprint triggers the report. If the sign-in comes later
            // instead, sign_in_succeeded sends it, so both orders are covered.
            const bool first = hwid.empty();
            hwid = std::move(e.hwid);
            // The device report waits for whichever comes last: a sign-in
            // before the fingerprint sends it now.
            if (first && !hwid.empty() && session) {
              if (auto rx = spawn_hwid_send(config.backend_url, hwid, session->token, gui_context))
                ban_rx = std::move(*rx);
            }
          }
        },
        event);
  }

  // A check with no stored state counts as unfinished.
  auto is_final = [&](CheckKind kind) {
    auto state = lookup_check_state(check_states, kind);
    return state && state->is_final();
  };
  // A checks thread that ended early would hold the splash for ever.
  if (lost) {
    // These checks get their results from the thread that is gone, so those still open end with a
    // warning. The update, session and project checks are settled below from App's own slots.
    for (CheckKind kind : {CheckKind::ServerReachability, CheckKind::DeviceFingerprint, CheckKind::JavaRuntime})
      if (!is_final(kind)) store_check_state(check_states, kind, CheckState::Warned{"проверка прервана"});
  }

  // With the update slot free and no result stored, the check passes.
  if (!startup_update_rx && !is_final(CheckKind::UpdateCheck))
    store_check_state(check_states, CheckKind::UpdateCheck, CheckState::Passed{});
  if (!is_final(CheckKind::SessionCheck)) {
    // Holds only while a saved session is being validated. poll_sign_in frees auth_rx when that
    // ends, and the next pass then names the restored session or the guest.
    if (auth_mode == AuthMode::RestoreSession && auth_rx)
      store_check_state(check_states, CheckKind::SessionCheck, CheckState::Running{});
    else
      store_check_state(check_states, CheckKind::SessionCheck,
                        CheckState::Passed{session ? "сессия восстановлена" : "гость"});
  }
  if (!is_final(CheckKind::ProjectList)) {
    // The slot is asked first, so a fetch in progress shows as running; only an empty slot lets
    // the error or the number of instances decide.
    if (instances_rx)
      store_check_state(check_states, CheckKind::ProjectList, CheckState::Running{});
    else if (instances_error)
      store_check_state(check_states, CheckKind::ProjectList, CheckState::Warned{*instances_error});
    else
      store_check_state(check_states, CheckKind::ProjectList,
                        CheckState::Passed{std::to_string(instances.size()) + " проектов"});
  }

  // The first running check in display order supplies the line, in place of the text an event may
  // have set above.
  for (CheckKind kind : check_order) {
    auto state = lookup_check_state(check_states, kind);
    if (state && std::holds_alternative<CheckState::Running>(*state)) {
      step_text = std::string(check_running_text(kind));
      break;
    }
  }

  // Leaving needs every check final and the minimum time over, counted from when the splash was
  // shown. Until then a new look is scheduled every 80 ms, as time passing alone brings no event.
  bool all_final = true;
  for (CheckKind kind : check_order) all_final = all_final && is_final(kind);
  if (!all_final || !splash_shown || now() - *splash_shown < kSplashMinimum) {
    poll_after(80ms);
    return;
  }

  checks_done = true;
  repaint_now();
  // A session restored in time goes straight to the home page; everyone else sees the login.
  page = session ? Page::Home : Page::Login;
  if (env.window) {
    // The splash window becomes the main window. With no monitor size known, the position (370,
    // 190) is used, which is what a 1920 × 1080 screen would give.
    const WindowSize main{1180.0f, 700.0f};
    // A screen too small for it at its scale (1600 × 1000 pixels at 150 %)
    // gets a smaller window rather than caption buttons off the screen.
    const WindowPlacement fit = fit_to_work_area(
        main, centred_position(env.window->monitor_size(), main, {370.0f, 190.0f}), env.window->work_area());
    env.window->viewport(viewport_commands::InnerSize{fit.size});
    // The minimum follows the fitted size rather than 1180 × 700, which would not fit on a small
    // screen.
    env.window->viewport(viewport_commands::MinInnerSize{fit.size});
    env.window->viewport(viewport_commands::Resizable{false});
    env.window->viewport(viewport_commands::AlwaysOnTop{false});
    env.window->viewport(fit.position);
    env.window->viewport(viewport_commands::Focus{});
  }
  repaint_now();
}

}  // namespace ozo
