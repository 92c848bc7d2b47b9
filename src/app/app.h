// The launcher's application object. It is built once, then owned and
// touched only by the UI thread: every slow step runs on a worker that
// reports through a channel whose receiving end the App keeps in a job slot
// (a field ending in `_rx`; a null receiver is an empty slot), and
// `poll_jobs` drains the slots once per frame in a fixed order.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "account/profile_state.h"
#include "account/skin.h"
#include "account/skin_jobs.h"
#include "app/app_records.h"
#include "app/app_types.h"
#include "app/app_window.h"
#include "app/reinstall.h"
#include "app/sign_in.h"
#include "app/startup_checks.h"
#include "backend/instance_access.h"
#include "backend/instances.h"
#include "backend/session.h"
#include "catalog/mc_status.h"
#include "catalog/preview.h"
#include "catalog/project_content.h"
#include "catalog/remote_image.h"
#include "core/channel.h"
#include "core/clock.h"
#include "core/repaint.h"
#include "core/serial_worker.h"
#include "launch/game_process.h"
#include "launch/launch_game.h"
#include "platform/credential_store.h"
#include "social/friend_actions.h"
#include "social/heartbeat.h"
#include "social/social_update.h"
#include "startup/config.h"
#include "storage/storage_move.h"
#include "sync/manifest.h"
#include "sync/sync_messages.h"
#include "sync/verify.h"
#include "update/update_status.h"

namespace ozo {

// What the toolkit reports for the frame being built.
struct FrameInput {
  double time = 0.0;  // GUI input time, seconds
  float dt = 0.0f;    // time step of this frame, seconds
};

// The notification-area icon and the commands its listener sends after it
// has shown or hidden the window itself.
struct Tray {
  std::shared_ptr<void> icon;  // dropping the last handle removes the icon
  Receiver<TrayCommand> tray_rx;
};

// Starts one cycle of server-list pings; the channel closes when it is done.
using PingStarter = std::function<Receiver<ServerPing>(PingTargets targets)>;

// Everything that differs between the launcher and a test run.
struct AppEnv {
  std::filesystem::path data_dir;
  std::shared_ptr<Clock> clock = system_clock();
  // The GUI context: repaint requests of the App and its jobs.
  RepaintHandle repaint = std::make_shared<NullRepaint>();
  std::shared_ptr<AppWindow> window;  // null: no window to command
  // Endpoint race candidates, the first being the fallback; empty: the
  // deployment's backend and mirror.
  std::vector<std::string> endpoints;
  std::chrono::milliseconds race_deadline{5000};
  // Where the session token is kept (with the file beside it in data_dir).
  std::shared_ptr<CredentialStore> credentials;
  // Its data_dir is the App's.
  LaunchEnv launch;
  StartupCheckOptions startup_checks;
  std::function<Result<void>(std::string_view)> open_url;
  // The file and folder dialogs; null: none can be shown.
  std::shared_ptr<FileDialogs> file_dialogs;
  // What the storage move uses of the system.
  StorageMoveHooks storage_move_hooks = system_storage_move_hooks();
  // Starts the launcher again (program, whole environment) after a storage
  // move; then `exit_process` ends this one.
  std::function<Result<void>(const std::filesystem::path&, const std::vector<std::string>&)> relaunch;
  std::function<void()> exit_process;
  // Empty: no ping cycle starts (the launcher's own pings every 30 s).
  PingStarter start_pings;
  // Builds the tray icon and starts its listener; empty or nothing returned:
  // no tray (closing the window then minimises it).
  std::function<std::optional<Tray>(RepaintHandle)> make_tray;
  bool start_updater = true;
  bool start_keepalive = true;
  bool start_custom_bg_fetch = true;
};

// The launcher's own environment: data_dir(), the system clock, the
// system's credential store, the real launch plans.
AppEnv system_app_env(RepaintHandle repaint, std::shared_ptr<AppWindow> window);

struct App : SignInState {
  // The state right after construction, with nothing started; build_app
  // starts the jobs.
  explicit App(AppEnv env);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // ---- configuration (the sign-in forms come from SignInState) ----
  Config config;
  std::string backend_base;
  SettingsPage settings;

  // ---- session and the Play flow ----
  std::optional<Session> session;
  PlayPhase play_phase;
  std::string status_text;
  Receiver<SyncEvent> sync_rx;
  CancelFlag sync_cancel;  // null: none
  std::shared_ptr<std::atomic<std::uint64_t>> sync_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  Receiver<bool> rollback_rx;  // a cancelled download's pack removal: true once the pack is gone
  std::optional<GameProcess> game_process;
  Receiver<VerifyReport> verify_rx;
  std::optional<Manifest> pending_manifest;
  std::optional<MonoTime> last_exit_poll;
  bool game_ready_seen = false;

  // ---- updates ----
  Receiver<UpdateStatus> startup_update_rx;
  std::string update_text = "Проверка обновлений…";
  Receiver<UpdateStatus> bg_update_rx;
  std::optional<std::string> staged_version;
  bool update_check_running = true;
  bool update_ready = false;
  bool update_banner_dismissed = false;
  bool healthy_written = false;

  // ---- instances, access and pings ----
  std::vector<InstanceInfo> instances;
  Receiver<InstanceListResult> instances_rx;
  std::optional<std::string> instances_error;
  std::unordered_map<std::string, InstanceAccess> instance_access;
  Receiver<AccessReply> access_rx;
  std::unordered_map<std::string, ServerPing> pings;
  // The raw failure of each unreachable server and its user text: a failure
  // is mapped (and logged) when it changes, not at every sweep.
  std::unordered_map<std::string, std::pair<std::string, std::string>> ping_failures;
  Receiver<ServerPing> ping_rx;
  std::optional<std::string> selected_instance;
  // The instance of the running download, verification or game.
  std::optional<std::string> activity_instance;
  std::optional<std::string> open_project;
  std::optional<MonoTime> last_instances_fetch;
  std::optional<MonoTime> last_access_check;
  std::optional<MonoTime> last_ping_cycle;
  // Network pictures (pixels and states; the textures live in ui/).
  std::shared_ptr<RemoteImageCache> remote_images;

  // ---- the game log, the backdrop and the play session ----
  std::deque<std::string> game_log;  // at most kGameLogLines, oldest first
  std::optional<Receiver<std::string>> game_log_rx;
  StopFlag log_follower_stop;  // null: none
  std::shared_ptr<CustomBackground> custom_bg = std::make_shared<CustomBackground>();
  StopFlag play_session_stop;  // null: none
  StopFlag keepalive_stop;  // null: none
  float project_view_anim = 0.0f;
  float project_detail_anim = 0.0f;
  float play_busy_anim = 0.0f;
  bool show_reinstall_dialog = false;
  // The full reinstall's wipe; occupied while it runs.
  Receiver<ReinstallOutcome> reinstall_rx;
  // One-shot requests of the play banner, consumed by poll_jobs.
  bool play_pressed = false;
  bool reinstall_pressed = false;

  // ---- start-up checks, device and ban ----
  std::vector<CheckKind> check_order;
  CheckStates check_states;
  std::string step_text = "Запуск проверок…";
  Receiver<StartupEvent> startup_rx;
  std::string hwid;
  Receiver<std::string> ban_rx;
  std::optional<std::string> ban_reason;
  MonoTime checks_started;
  // The first frame that drew the splash: its 1.5 s minimum and its bar
  // count from what the player could see, not from the start of the process.
  std::optional<MonoTime> splash_shown;
  bool checks_done = false;
  bool splash_sized = false;
  Page page = Page::None;
  bool window_visible = true;

  // ---- tray, GUI context, account and friends ----
  std::string catalog_query;
  std::optional<Tray> tray;
  // The tray while a worker builds it (its toolkit starts up slowly): the
  // first frame does not wait for it. Taken by the frame update.
  Receiver<std::optional<Tray>> tray_setup_rx;
  RepaintHandle gui_context;
  // The skin fetch after sign-in: the skin, no skin, or a failure.
  Receiver<Result<std::optional<SkinInfo>>> skin_rx;
  // A failed skin fetch may be repeated once, by the settings or the profile.
  bool skin_fetch_retried = false;
  Receiver<SkinUploadOutcome> skin_upload_rx;  // one upload at a time
  Receiver<Result<void>> skin_delete_rx;       // one deletion at a time
  std::vector<Friend> friends;
  std::vector<FriendRequest> friend_requests;
  Receiver<SocialUpdate> social_rx;
  std::string friend_name_input;
  std::optional<std::string> friends_status;
  FriendsState friends_state;
  Receiver<TopupResult> topup_rx;
  std::string topup_amount = "100";
  std::optional<std::string> topup_message;
  // The current skin's uploaded_at (its picture version); 0: no skin.
  std::optional<std::int64_t> skin_revision;
  std::optional<std::int64_t> currency_balance;
  std::optional<MonoTime> last_social_refresh;
  double friends_status_time = 0.0;  // GUI input time of friends_status
  double last_frame_time = 0.0;      // GUI input time of the latest job poll
  bool topup_pending = false;
  ProfileUiState profile;

  AppEnv env;

  // ---- project page content, shared with its fetch threads ----
  MediaCacheHandle media_cache = std::make_shared<MediaCache>(kMediaCacheRule, env.clock);
  ReviewsCacheHandle reviews_cache = std::make_shared<ReviewsCache>(kReviewsCacheRule, env.clock);
  NewsCacheHandle news_cache = std::make_shared<NewsCache>(kNewsCacheRule, env.clock);
  PreviewCacheHandle preview_cache = std::make_shared<PreviewCache>(kPreviewCacheRule, env.clock);
  // The open media lightbox of the project page.
  std::optional<LightboxState> lightbox;

  // ---- operations ----

  // Drains every job slot once, in the fixed order, applies the results and
  // starts the periodic jobs. Never blocks.
  void poll_jobs(const FrameInput& frame);
  // Takes the tray once its worker has built it; `wait` for it when a close
  // must know whether there is one.
  void take_tray(bool wait);
  // Called by the frame that draws the splash; the first call stamps it.
  void note_splash_drawn() {
    if (!splash_shown) splash_shown = now();
  }
  // How far into the splash's minimum time the player is, 0..1: the bar
  // fills no faster, so it never arrives already full.
  float splash_time_share() const;

  // Turns a Play press into a sync job (or an Error phase).
  void start_play();
  // The reinstall dialog's confirmation: wipes the selected project's
  // downloads on a worker (refused while a download, a check or the game
  // runs), then starts Play for it. Refusals and failures go to play_phase.
  void reinstall_selected_instance();
  // After a successful sync: keeps the manifest and starts the verification.
  void pre_launch_gate(Manifest manifest);
  // After the verification: repairs or starts the game.
  void launch_game(VerifyReport report);

  // Starts a friends refresh when none runs and a user is signed in.
  void spawn_social_refresh();
  // A new social channel whose receiver replaces whatever the social slot
  // held (that job's messages are lost); returns its sending end.
  Sender<SocialUpdate> replace_social_channel();
  // Starts a friend action of the signed-in user on a worker whose one
  // result arrives on the social slot; nothing without a session.
  void start_friend_action(FriendAction action);
  // The friends page's send: `name` is already trimmed.
  void spawn_friend_request(std::string name);
  // The friends page's retry after a failed list: a fresh refresh now.
  void retry_friends();

  // ---- the profile (profile_jobs.cpp) ----
  // Starts the account fetch and the open tab's fetch when they are due.
  void spawn_profile_fetches();
  // Applies the outcomes of the e-mail, password and revoke requests that
  // have arrived; `now` is the GUI input time (for the toasts).
  void apply_profile_outcomes(double now);
  void show_toast(std::string text, bool is_error, double now);
  // The account record, or one made of the session while none is loaded.
  AccountMe snapshot_profile_state() const;
  // The form requests; each refuses while its form is busy or nobody is
  // signed in. The e-mail is sent trimmed.
  void start_email_change();
  void start_password_change();
  void start_revoke();
  // Starts the payment request for a checked amount.
  void start_topup(std::int64_t amount);
  // The one repeat of a failed skin fetch after sign-in.
  void retry_skin_fetch();
  // Forgets everything of the signed-in user: profile, friends, requests,
  // balance, top-up text and skin.
  void clear_user_state();

  void select_instance(std::string id);
  // Saves a copy of `config` on the storage worker, after every save asked
  // before it. A failure shows in the status line once the worker reports
  // it (poll_storage); a settings save's failure also replaces the page's
  // confirmation with settings.save_error.
  enum class SaveFrom : std::uint8_t { Other, Settings };
  void persist_config(SaveFrom from = SaveFrom::Other);
  // Blocks until the storage worker has done everything asked so far and
  // applies its outcomes: tests, and the end of the process.
  void wait_for_storage();

  // ---- the settings page (app/settings.cpp) ----
  // Loads the memory sliders from the configuration when the current project
  // is not the one they hold (unsaved slider edits are dropped then).
  void sync_settings_project();
  // "Сохранить": the sliders into the current project's entry (or the global
  // values without a project), the channel, then config.json on the storage
  // worker. The confirmation starts at once; when the worker reports that
  // the file could not be written, settings.save_error takes its place.
  void save_settings();

  // ---- the skin jobs (app/skin_slots.cpp), shared with the profile ----
  // Starts the skin fetch unless one runs; needs a session.
  void start_skin_fetch();
  // The settings page's upkeep: asks for the skin once per run when no
  // answer has come yet.
  void settings_skin_upkeep();
  // Start the upload (dialog, checks, request) or the deletion with the
  // session's token; false when one already runs or nobody is signed in.
  // Their outcomes are applied by the job poll whatever page is open, into
  // settings.current_skin, settings.skin_model, skin_revision and
  // settings.skin_status.
  bool start_skin_upload();
  bool start_skin_delete();
  bool skin_upload_running() const { return static_cast<bool>(skin_upload_rx); }
  bool skin_delete_running() const { return static_cast<bool>(skin_delete_rx); }
  // A skin answer: a skin replaces the current one; none only resets the
  // picture version.
  void refresh_skin(const std::optional<SkinInfo>& skin);

  // ---- the storage move (app/storage_slots.cpp) ----
  Receiver<Result<std::optional<std::filesystem::path>>> folder_pick_rx;
  Receiver<StorageMoveState> storage_move_rx;
  // "Обзор…": the folder dialog on a worker; a chosen folder opens the
  // confirmation, a cancelled one changes nothing.
  bool pick_storage_folder();
  // "Открыть папку": the current root in the file manager.
  void open_storage_folder();
  // "Перенести": refused while a download, a check or the game runs;
  // otherwise starts "ozo-storage-move" with the picked folder.
  void start_storage_move();
  // Applies the waiting messages of the move; the job poll runs it on
  // every page.
  void drain_storage_move();
  // The root and the data folder the launcher's files are in now: after a
  // finished move the new ones, else those this process started with.
  std::filesystem::path storage_root_in_use() const;
  std::filesystem::path data_dir_in_use() const;
  // "Перезапустить" after a move: the new root's host build, else its
  // staged core, else this program, with the new root's environment; this
  // process ends only once that one has started.
  void restart_after_storage_move();
  // Routes a failed sign-in to its form.
  void auth_failed(const AuthFailure& failure);

  // The selected id when listed, else the first id; nothing for no list.
  std::optional<std::string> resolve_instance_id() const;
  const InstanceInfo* find_selected_instance() const;

  // <data>/config.json
  std::filesystem::path config_file() const;
  MonoTime now() const { return env.clock->now(); }

  // The job poll's step for the play banner's requests; on its own it shows
  // what a press does before the poll applies the messages of the jobs it
  // started.
  void handle_banner_requests();

 private:
  // Job poll steps, in poll order.
  void poll_startup_update();
  void poll_background_update();
  void poll_instances();
  void poll_access();
  void poll_pings();
  void poll_ban();
  void poll_skin();
  // Both also show the profile's toast of the outcome.
  void poll_skin_upload(const FrameInput& frame);
  void poll_skin_delete(const FrameInput& frame);
  void poll_folder_pick();
  void poll_social(const FrameInput& frame);
  void poll_topup();
  void poll_sign_in();
  void poll_sync();
  void poll_rollback();
  void poll_verify();
  void poll_reinstall();
  void poll_game_exit();
  void poll_game_log();
  void update_transitions(const FrameInput& frame);
  void tick_settings(const FrameInput& frame);
  void poll_startup_checks();

  void sign_in_succeeded(const LoginResponse& reply);
  void sign_out_for_good();
  void cancel_activity();
  void stop_game();
  void end_of_game(std::int32_t code);
  // A Play that fails before its game started: Error with `text`, and the
  // play session it opened is ended.
  void fail_play(std::string text);
  void stop_play_session();
  void stop_log_follower();
  // The App lets go of a game it no longer follows.
  void release_game();
  void forget_session_token();
  // <data>/instances/<id>, or nothing for an unsafe id.
  std::optional<std::filesystem::path> instance_folder(std::string_view id) const;
  // The instance the running activity is about: activity_instance, else
  // the resolved selection.
  std::optional<std::string> activity_or_selected() const;
  void repaint_now() const;
  void repaint_after(std::chrono::milliseconds delay) const;
  // A job still runs: look at it again after `delay` (drawing only when it
  // has sent something).
  void poll_after(std::chrono::milliseconds delay) const;

  // ---- storage work off the UI thread (app/app.cpp) ----
  struct StorageOutcome {
    std::uint64_t ticket = 0;
    SaveFrom from = SaveFrom::Other;
    Result<void> result;
  };
  // Runs `task` on the storage worker after everything posted before it; a
  // task returns true when its outcome must be shown (a frame is asked for).
  void post_storage(std::function<bool()> task);
  void ensure_storage();
  void poll_storage();
  void apply_storage_outcome(StorageOutcome outcome);
  std::uint64_t storage_tickets = 0;
  std::uint64_t last_settings_save = 0;  // ticket of the latest "Сохранить"
  Sender<StorageOutcome> storage_tx;
  Receiver<StorageOutcome> storage_rx;
  // Declared last, so destroyed first: what is still queued is written
  // before anything it could need goes.
  std::unique_ptr<SerialWorker> storage;
};

// Races the endpoints, restores a saved session and starts the instance list,
// the start-up checks, the pool clean-up, the background updater, the tray
// and the keep-alive repaint. Never fails.
std::unique_ptr<App> build_app(AppEnv env);

// A receiver that already holds one UpdateDone and has no sender.
Receiver<UpdateStatus> make_done_update_channel();

// Body of "ozo-keepalive-repaint": a repaint request every 700 ms until the
// process ends or `stop` is set.
void keepalive_repaint_thread(RepaintHandle repaint, StopFlag stop);

inline constexpr std::size_t kGameLogLines = 600;
inline constexpr std::chrono::seconds kCatalogRefreshInterval{30};
inline constexpr std::chrono::milliseconds kExitPollSpacing{400};
inline constexpr std::chrono::milliseconds kSplashMinimum{1500};
inline constexpr std::chrono::milliseconds kRollbackDelay{400};
inline constexpr double kFriendsStatusSeconds = 4.0;

// Body of "ozo-dl-rollback": after kRollbackDelay on `clock` (none: the
// system's), removes `dir` (three attempts) unless `generation` has moved
// away from `captured`; then sends whether a folder was there and is gone,
// and asks for a repaint.
void remove_dir_later_thread(std::shared_ptr<std::atomic<std::uint64_t>> generation, std::uint64_t captured,
                             std::filesystem::path dir, Sender<bool> removed = {}, RepaintHandle repaint = {},
                             std::shared_ptr<Clock> clock = {});

// Body of "ozo-skin-info": one skin fetch, sent as the skin, no skin, or the
// failure, then one repaint.
void skin_info_thread(Sender<Result<std::optional<SkinInfo>>> tx, std::string base_url, std::string token,
                      RepaintHandle repaint);

// Body of the top-up request: POST /api/pirra/topup {"amount_rub": amount},
// one TopupResult, then one repaint.
void topup_thread(Sender<TopupResult> tx, std::string base_url, std::string token, std::int64_t amount,
                  RepaintHandle repaint);

}  // namespace ozo
