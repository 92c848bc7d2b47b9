#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "app/frame_update.h"
#include "core/thread.h"
#include "sync/download.h"
#include "launch/launch_fixtures.h"
#include "launch/run_support.h"
#include "platform/words.h"
#include "support/app_harness.h"
#include "support/fake_backend.h"
#include "support/pack_fixtures.h"
#include "support/sync_fixtures.h"
#include "support/system_traits.h"
#include "sync/download.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using test::AppHarness;
using test::FakeBackend;
using test::phase_is_error;
using test::listed;
using test::PackServer;
using test::run_frame;

// The Java 17 runtime the sync looks for, already in place.
// The Java 17 runtime in place: the system's JDK where a link can be made,
// else the stand-in program under the runtime's Java name.
void install_runtime(const fs::path& data) {
  const fs::path java = data / "runtime" / (std::string(OZO_RUNTIME_TAG) + "-java17") / "jdk" / kJavaExeRelative;
  fs::create_directories(java.parent_path());
  if (test::kSymbolicLinks) fs::create_symlink(test::test_java(), java);
  else test::write_program(fs::path(java).replace_extension(), {});
}

// A plan's own failure is told in the log; the player reads this.
constexpr std::string_view kLaunchFailed = "Не удалось запустить игру. Подробности — в launcher.log в папке лаунчера.";

class PlayFlow : public ::testing::Test {
 protected:
  const int workers_before_ = running_workers();
  AppHarness h;
  FakeBackend be;
  std::unique_ptr<App> app = h.app(be.base_url());

  void SetUp() override {
    be.route("POST", "/api/launcher/play-session", Answer::status_only(204));
    app->session = test::test_session();
    app->instances = {listed("alpha"), listed("beta")};
    app->selected_instance = "alpha";
    install_runtime(h.data());
  }

  // What a test started ends with it, before its backend and pack server go:
  // the play session's heartbeat (on the fake clock it would post without
  // pause, with the backend gone, into the tests that follow) and the syncs.
  // Whatever sleeps on a held clock wakes as it moves.
  void TearDown() override {
    if (app->play_session_stop) app->play_session_stop->store(true);
    if (app->sync_cancel) app->sync_cancel->store(true);
    app.reset();
    EXPECT_TRUE(test::wait_for([&] {
      h.clock->advance(std::chrono::hours(1));
      return running_workers() <= workers_before_;
    }, 20s)) << "workers still running: " << running_workers() - workers_before_;
  }


  fs::path pack(const std::string& id = "alpha") const { return h.data() / "instances" / id / "pack"; }

  void press() {
    app->play_pressed = true;
    run_frame(*app);
  }
  // A press that only the banner step takes: what the press itself does,
  // before a frame's poll applies the first messages of the sync it started
  // (which may come at once).
  void press_alone() {
    if (std::holds_alternative<PlayPhase::Ready>(app->play_phase)) app->activity_instance.reset();
    app->play_pressed = true;
    app->handle_banner_requests();
  }

  bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20000ms) {
    return test::frames_until(*app, done, limit, h.clock.get());
  }
};

TEST_F(PlayFlow, StartIsRefusedWithTheReasonAndNothingRuns) {
  struct Case {
    const char* what;
    std::function<void(App&)> setup;
    std::optional<std::string> error;  // none: nothing changes at all
  } cases[] = {
      {"no session, sync running", [](App& a) {
         a.session.reset();
         a.sync_rx = channel<SyncEvent>().second;
       },
       "Нет активной сессии"},
      {"sync running", [](App& a) { a.sync_rx = channel<SyncEvent>().second; }, std::nullopt},
      {"no list", [](App& a) { a.instances.clear(); }, "Список версий ещё не загружен"},
      {"closed", [](App& a) { a.instance_access["alpha"] = {"closed", "  обновление ядра \n", "", false}; },
       "Тех. работы: обновление ядра"},
      {"closed, no message", [](App& a) { a.instance_access["alpha"] = {"closed", "", "", false}; },
       "Сервер сейчас на технических работах. Загляните позже."},
      {"premiere, blank message", [](App& a) { a.instance_access["alpha"] = {"premiere", " \t ", "", false}; },
       "Сервер ещё не открыт. Скоро открытие!"},
      {"premiere", [](App& a) { a.instance_access["alpha"] = {"premiere", "в пятницу", "", false}; },
       "Скоро открытие: в пятницу"},
      {"unsafe id", [](App& a) { a.instances = {listed("../x")}; }, "Недопустимый идентификатор сервера: ../x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = h.app(be.base_url());
    a->session = test::test_session();
    a->instances = app->instances;
    a->selected_instance = "alpha";
    a->status_text = "before";
    c.setup(*a);
    const bool had_sync = static_cast<bool>(a->sync_rx);
    a->start_play();
    if (c.error)
      EXPECT_TRUE(phase_is_error(*a, *c.error)) << play_phase_word(a->play_phase);
    else
      EXPECT_EQ(a->play_phase, PlayPhase(PlayPhase::Ready{}));
    EXPECT_EQ(a->status_text, "before");
    EXPECT_EQ(a->sync_generation->load(), 0u);
    EXPECT_EQ(static_cast<bool>(a->sync_rx), had_sync);
    EXPECT_FALSE(a->play_session_stop);
    EXPECT_FALSE(a->activity_instance);
  }
}

TEST_F(PlayFlow, StartRunsTheSyncOfTheResolvedInstance) {
  struct Case {
    const char* what;
    std::function<void(App&)> setup;
    std::string instance;
    bool heartbeat;
  } cases[] = {
      {"plain", [](App&) {}, "alpha", true},
      {"selection not listed", [](App& a) { a.selected_instance = "zeta"; }, "alpha", true},
      {"bypass", [](App& a) { a.instance_access["alpha"] = {"closed", "x", "", true}; }, "alpha", true},
      {"state differs by case", [](App& a) { a.instance_access["alpha"] = {"Closed", "", "", false}; }, "alpha",
       true},
      {"state with a blank", [](App& a) { a.instance_access["alpha"] = {"premiere ", "", "", false}; }, "alpha",
       true},
      {"other selected", [](App& a) { a.selected_instance = "beta"; }, "beta", true},
      {"empty token", [](App& a) { a.session->token.clear(); }, "alpha", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = h.app(be.base_url());
    a->session = test::test_session();
    a->instances = app->instances;
    a->selected_instance = "alpha";
    c.setup(*a);
    a->start_play();
    EXPECT_EQ(a->play_phase, PlayPhase(PlayPhase::Connecting{"Подключение к серверу…"}));
    EXPECT_EQ(a->status_text, "Загружаю «" + c.instance + "»…");
    EXPECT_EQ(a->activity_instance, c.instance);
    EXPECT_EQ(a->sync_generation->load(), 1u);
    EXPECT_TRUE(a->sync_rx);
    ASSERT_TRUE(a->sync_cancel);
    EXPECT_FALSE(a->sync_cancel->load());
    EXPECT_EQ(static_cast<bool>(a->play_session_stop), c.heartbeat);
    a->sync_cancel->store(true);
    if (a->play_session_stop) a->play_session_stop->store(true);
  }
}

TEST_F(PlayFlow, SyncEventsMoveThePhaseInOrder) {
  auto [tx, rx] = channel<SyncEvent>();
  app->sync_rx = std::move(rx);
  app->play_phase = PlayPhase::Connecting{"Подключение к серверу…"};
  SyncProgress p;
  p.bytes_done = 10;
  p.bytes_total = 100;
  tx.send(SyncEvent::status("Получаю манифест…"));
  tx.send(SyncEvent::start(3, 100));
  tx.send(SyncEvent::progress(p));
  run_frame(*app);
  EXPECT_EQ(app->play_phase, PlayPhase(PlayPhase::Downloading{p}));
  EXPECT_EQ(app->status_text, "Получаю манифест…");

  tx.send(SyncEvent::start(7, 700));
  run_frame(*app);
  SyncProgress fresh;
  fresh.files_total = 7;
  fresh.bytes_total = 700;
  EXPECT_EQ(app->play_phase, PlayPhase(PlayPhase::Downloading{fresh}));

  tx.send(SyncEvent::status("Загружаю Java 17…"));
  h.repaint->clear();
  run_frame(*app);
  EXPECT_EQ(app->play_phase, PlayPhase(PlayPhase::Connecting{"Загружаю Java 17…"}));
  EXPECT_TRUE(h.repaint->asked_after(80ms));

  // A failure ends the sync; the status line keeps the last status.
  // The player reads a Russian sentence for the engine's text.
  tx.send(SyncEvent::failed("manifest: HTTP 500"));
  ::testing::internal::CaptureStderr();
  run_frame(*app);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("manifest: HTTP 500"), std::string::npos);
  const std::string shown = "Не удалось получить манифест сборки: Сервис временно недоступен";
  EXPECT_TRUE(phase_is_error(*app, shown));
  EXPECT_EQ(app->status_text, "Загружаю Java 17…");
  EXPECT_FALSE(app->sync_rx);

  // A lost worker keeps an earlier error; while busy it is an error itself.
  auto [tx2, rx2] = channel<SyncEvent>();
  app->sync_rx = std::move(rx2);
  tx2.reset();
  run_frame(*app);
  EXPECT_TRUE(phase_is_error(*app, shown));
  auto [tx3, rx3] = channel<SyncEvent>();
  app->sync_rx = std::move(rx3);
  app->play_phase = PlayPhase::Downloading{};
  tx3.reset();
  run_frame(*app);
  EXPECT_TRUE(phase_is_error(*app, "Загрузчик отключился"));

  // A failure that comes after a cancel is dropped.
  auto [tx4, rx4] = channel<SyncEvent>();
  app->sync_rx = std::move(rx4);
  app->play_phase = PlayPhase::Ready{};
  tx4.send(SyncEvent::failed("отменено"));
  run_frame(*app);
  EXPECT_EQ(app->play_phase, PlayPhase(PlayPhase::Ready{}));
}

TEST_F(PlayFlow, TheGateAndTheLaunchUseTheActivityNotANewerSelection) {
  // The player picks another project while alpha downloads: alpha's pack is
  // verified and alpha is launched.
  test::put_text(pack("alpha") / "mods" / "a.jar", "alpha-mod");
  std::vector<std::pair<fs::path, std::string>> plans;
  app->env.launch.plans.vanilla = [&](const fs::path& pack_dir, const fs::path&, const fs::path&,
                                      const LaunchContext& ctx) -> Result<GameProcess> {
    plans.emplace_back(pack_dir, ctx.instance_id);
    return fail("plan not run");
  };
  auto [tx, rx] = channel<SyncEvent>();
  app->sync_rx = std::move(rx);
  app->activity_instance = "alpha";
  app->play_phase = PlayPhase::Downloading{};
  app->play_session_stop = make_stop_flag();
  StopFlag heartbeat = app->play_session_stop;
  app->selected_instance = "beta";
  Manifest m;
  m.loader.type = "vanilla";
  m.files = {test::manifest_file_for("mods/a.jar", "alpha-mod")};
  tx.send(SyncEvent::done(m));
  run_frame(*app);
  // A verification of one small file may already end within the same frame.
  if (app->play_phase == PlayPhase(PlayPhase::Verifying{})) {
    EXPECT_EQ(app->pending_manifest, m);
  } else {
    EXPECT_TRUE(phase_is_error(*app, kLaunchFailed));
  }
  EXPECT_FALSE(app->sync_rx);
  EXPECT_FALSE(app->sync_cancel);
  ASSERT_TRUE(frames_until([&] { return !app->verify_rx; }));
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].first, pack("alpha"));
  EXPECT_EQ(plans[0].second, "alpha");
  EXPECT_TRUE(phase_is_error(*app, kLaunchFailed));
  EXPECT_TRUE(heartbeat->load()) << "a Play that fails before its game runs ends its play session";
  EXPECT_FALSE(app->play_session_stop);

  // The same when the activity has left the list meanwhile.
  app->instances = {listed("beta")};
  app->pending_manifest = m;
  app->launch_game(VerifyReport{});
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[1].first, pack("alpha"));
}

TEST_F(PlayFlow, TheGateStopsWhenTheSessionOrTheListIsGone) {
  for (bool signed_out : {true, false}) {
    auto [tx, rx] = channel<SyncEvent>();
    app->sync_rx = std::move(rx);
    app->activity_instance = "alpha";
    app->play_phase = PlayPhase::Downloading{};
    app->pending_manifest.reset();
    if (signed_out)
      app->session.reset();
    else
      app->instances.clear();
    tx.send(SyncEvent::done(Manifest{}));
    run_frame(*app);
    EXPECT_TRUE(phase_is_error(*app, signed_out ? "Сессия пропала" : "Нет выбранной версии"));
    EXPECT_FALSE(app->verify_rx);
    EXPECT_FALSE(app->pending_manifest);
    app->session = test::test_session();
  }
}

TEST_F(PlayFlow, ALostVerificationDropsTheManifest) {
  for (bool verifying : {true, false}) {
    auto [tx, rx] = channel<VerifyReport>();
    app->verify_rx = std::move(rx);
    app->pending_manifest = Manifest{};
    app->play_phase = verifying ? PlayPhase(PlayPhase::Verifying{}) : PlayPhase(PlayPhase::Ready{});
    tx.reset();
    run_frame(*app);
    EXPECT_FALSE(app->pending_manifest);
    EXPECT_FALSE(app->verify_rx);
    if (verifying)
      EXPECT_TRUE(phase_is_error(*app, "Внутренняя ошибка: проверка целостности прервана"));
    else
      EXPECT_EQ(app->play_phase, PlayPhase(PlayPhase::Ready{}));
  }
}

class CancelDownload : public PlayFlow {
 protected:
  std::unique_ptr<PackServer> server;

  void SetUp() override {
    PlayFlow::SetUp();
    server = std::make_unique<PackServer>(
        be, "alpha",
        std::vector<test::PackFileSpec>{{"mods/a.jar", test::pack_bytes(1000, 1)},
                                        {"big.bin", test::pack_bytes(400'000, 2)}});
    server->fault_next(
        PackServer::Source::Backend, "big.bin",
        [](Answer& a) {
          // Every transfer of it stalls longer than any test waits on a slow
          // machine: only a cancel ends it.
          a.stall_after = 100'000;
          a.body_stall = 60s;
        },
        1000);
    test::put_text(pack() / "marker.txt", "kept unless the pack is removed");
  }

  void download() {
    press();
    ASSERT_TRUE(frames_until([&] {
      auto* d = std::get_if<PlayPhase::Downloading>(&app->play_phase);
      return d && d->progress.bytes_done > 0;
    }));
  }
};

TEST_F(CancelDownload, RemovesThePackAboutFourHundredMillisecondsLater) {
  download();
  CancelFlag cancel = app->sync_cancel;
  StopFlag heartbeat = app->play_session_stop;
  ASSERT_TRUE(cancel && heartbeat);
  // The rollback's pause runs on the test's clock.
  h.clock->hold_sleepers();
  press();
  const MonoTime cancelled_at = h.clock->now();
  EXPECT_EQ(app->play_phase, PlayPhase(PlayPhase::Ready{}));
  EXPECT_EQ(app->status_text, "Загрузка отменена, можно начать заново") << "nothing is removed yet";
  EXPECT_TRUE(cancel->load());
  EXPECT_TRUE(heartbeat->load());
  EXPECT_FALSE(app->sync_rx);
  EXPECT_FALSE(app->sync_cancel);
  EXPECT_FALSE(app->play_session_stop);
  EXPECT_TRUE(fs::exists(pack() / "marker.txt"));
  // Nothing goes before the clock has moved 400 ms, whenever the rollback
  // began its pause.
  h.clock->advance(399ms);
  ASSERT_TRUE(app->rollback_rx);
  EXPECT_FALSE(app->rollback_rx.try_recv().has_value());
  EXPECT_TRUE(fs::exists(pack() / "marker.txt"));
  ASSERT_TRUE(frames_until([&] { return !fs::exists(pack()); }));
  EXPECT_GE(h.clock->now() - cancelled_at, 400ms);
  EXPECT_TRUE(frames_until([&] { return app->status_text == "Загрузка отменена — файлы удалены, можно начать заново"; }))
      << app->status_text;
}

TEST_F(CancelDownload, ACancelThatRemovesNothingDoesNotSaySo) {
  // A download phase without an activity: no pack folder to remove.
  app->play_phase = PlayPhase::Connecting{"…"};
  app->activity_instance.reset();
  press();
  EXPECT_EQ(app->play_phase, PlayPhase(PlayPhase::Ready{}));
  EXPECT_EQ(app->status_text, "Загрузка отменена, можно начать заново");

  // A project whose pack folder was never made: the removal finds nothing.
  fs::remove_all(pack());
  app->play_phase = PlayPhase::Connecting{"…"};
  app->activity_instance = "alpha";
  press();
  ASSERT_TRUE(frames_until([&] { return !app->rollback_rx; }));
  EXPECT_EQ(app->status_text, "Загрузка отменена, можно начать заново");
}

// Draws nothing and starts nothing: only the frame's window handling counts.
class NoScreens final : public FrameScreens {
 public:
  void ensure_assets() override {}
  void splash(const App&) override {}
  void access_denied(std::string_view) override {}
  void main_window(App&) override {}
  BannerClicks update_banner(std::string_view) override { return {}; }
};

TEST_F(CancelDownload, QuittingWithoutATrayStopsTheSyncAndTheNextPlayResumes) {
  if (kCloseWithoutTrayMinimises) GTEST_SKIP() << "closing without a tray minimises the window here: nothing quits";
  download();
  const fs::path partial = download_tmp_path(pack() / "big.bin");
  // big.bin stalls after its first 100000 bytes, which wait in the
  // download's write buffer: a clean stop writes them out.
  ASSERT_TRUE(test::wait_for_count(be, "GET", "/api/launcher/instances/alpha/files/big.bin", 1));
  std::this_thread::sleep_for(1s);

  ASSERT_FALSE(app->tray);
  NoScreens screens;
  const FrameSystem system{.current_exe = [] { return Result<fs::path>(fail("none")); },
                           .spawn_and_exit = [](const fs::path&) {}};
  app->checks_done = true;
  app->splash_sized = true;
  app->healthy_written = true;
  const auto closed_at = std::chrono::steady_clock::now();
  update_frame(*app, {.close_requested = true}, screens, system);
  EXPECT_LT(std::chrono::steady_clock::now() - closed_at, 2500ms) << "the stall was not waited out";

  // The sync had ended before the frame did; its partial file stays.
  EXPECT_TRUE(!app->sync_rx || app->sync_rx.try_recv().disconnected());
  std::error_code ec;
  const auto kept = fs::file_size(partial, ec);
  ASSERT_FALSE(ec) << "the partial download is kept";
  EXPECT_EQ(kept, 100'000u);
  EXPECT_TRUE(fs::exists(pack() / "marker.txt")) << "quitting removes nothing";

  // The next start's Play asks only for the rest.
  app->sync_rx.reset();
  app->sync_cancel.reset();
  app->activity_instance.reset();
  app->play_phase = PlayPhase::Ready{};
  press();
  ASSERT_TRUE(frames_until([&] {
    for (const auto& r : be.requests())
      if (r.path.ends_with("/big.bin") && r.header("Range")) return true;
    return false;
  }));
  for (const auto& r : be.requests()) {
    if (r.path.ends_with("/big.bin") && r.header("Range")) {
      EXPECT_EQ(*r.header("Range"), "bytes=" + std::to_string(kept) + "-");
    }
  }
  app->sync_cancel->store(true);
}

TEST_F(CancelDownload, APlayWithinFourHundredMillisecondsKeepsThePack) {
  download();
  h.clock->hold_sleepers();  // the rollback's pause runs on the test's clock
  press();        // cancel
  press_alone();  // and Play again at once: the same project, a new download
  EXPECT_EQ(app->play_phase, PlayPhase(PlayPhase::Connecting{"Подключение к серверу…"}));
  EXPECT_EQ(app->sync_generation->load(), 2u);
  // The rollback has looked at the generation once it reports.
  ASSERT_TRUE(app->rollback_rx);
  ASSERT_TRUE(frames_until([&] { return !app->rollback_rx; }));
  EXPECT_TRUE(fs::exists(pack() / "marker.txt"));
  EXPECT_NE(app->status_text, "Загрузка отменена — файлы удалены, можно начать заново");
  EXPECT_TRUE(test::wait_for_count(be, "POST", "/api/launcher/play-session", 2));
  EXPECT_TRUE(app->sync_cancel) << "the second download is still running";
}

TEST_F(PlayFlow, RetryAfterAnErrorStartsAnewWithoutASecondHeartbeat) {
  be.route("GET", "/api/launcher/instances/alpha/manifest", Answer::text(500, "down"));
  press_alone();
  StopFlag first = app->play_session_stop;
  ASSERT_TRUE(first);
  ASSERT_TRUE(frames_until([&] { return std::holds_alternative<PlayPhase::Error>(app->play_phase); }));
  EXPECT_EQ(be.count("GET", "/api/launcher/instances/alpha/manifest"), 3u);
  EXPECT_TRUE(first->load()) << "the failed Play's session is over";
  EXPECT_FALSE(app->play_session_stop);

  press_alone();  // retry
  EXPECT_EQ(app->play_phase, PlayPhase(PlayPhase::Connecting{"Подключение к серверу…"}));
  EXPECT_EQ(app->sync_generation->load(), 2u);
  ASSERT_TRUE(app->play_session_stop);
  ASSERT_TRUE(frames_until([&] { return std::holds_alternative<PlayPhase::Error>(app->play_phase); }));
  EXPECT_TRUE(test::wait_for_count(be, "POST", "/api/launcher/play-session", 2));

  // A session that is still open (its game's end could not be read) is not
  // doubled by a retry.
  StopFlag open_session = make_stop_flag();
  app->play_session_stop = open_session;
  press_alone();
  EXPECT_EQ(app->play_session_stop, open_session);
  EXPECT_EQ(app->sync_generation->load(), 3u);
  ASSERT_TRUE(frames_until([&] { return std::holds_alternative<PlayPhase::Error>(app->play_phase); }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(be.count("POST", "/api/launcher/play-session"), 2u);
}

TEST_F(PlayFlow, StopEndsTheRunningGame) {
  test::TempDir dir;
  const fs::path java = test::write_program(dir / "java", {test::step::sleep(30s)});
  auto game = spawn_game_process(GameCommand(java, dir.path()), java, dir.path(), nullptr);
  ASSERT_TRUE(game) << game.error().text();
  auto watch = game->handle().duplicate();
  ASSERT_TRUE(watch) << watch.error().text();
  const std::uint32_t pid = game->pid();
  app->game_process.emplace(std::move(*game));
  app->play_phase = PlayPhase::Playing{pid};
  app->activity_instance = "alpha";
  app->log_follower_stop = make_stop_flag();
  app->play_session_stop = make_stop_flag();
  StopFlag follower = app->log_follower_stop;
  StopFlag heartbeat = app->play_session_stop;
  app->game_log_rx = channel<std::string>().second;

  press();
  EXPECT_EQ(app->play_phase, PlayPhase(PlayPhase::Ready{}));
  EXPECT_EQ(app->status_text, "Minecraft остановлен");
  EXPECT_FALSE(app->game_process);
  EXPECT_TRUE(watch->wait_ended(0ms)) << "killed and waited for";
  EXPECT_TRUE(follower->load());
  EXPECT_TRUE(heartbeat->load());
  EXPECT_FALSE(app->game_log_rx);
  EXPECT_FALSE(app->log_follower_stop);
  EXPECT_FALSE(app->play_session_stop);
}

TEST_F(PlayFlow, APressForAnotherProjectOnlyExplains) {
  app->activity_instance = "alpha";
  app->selected_instance = "beta";
  app->play_phase = PlayPhase::Playing{42};
  press();
  EXPECT_EQ(app->status_text, "Идёт работа с другим проектом — вернись через мини-окно снизу");
  EXPECT_EQ(app->play_phase, PlayPhase(PlayPhase::Playing{42}));

  app->instances.clear();
  app->status_text.clear();
  press();
  EXPECT_EQ(app->status_text, "Идёт работа с другим проектом — вернись через мини-окно снизу");

  // A cancel without an activity resets without touching the disk.
  test::put_text(pack() / "x", "x");
  app->instances = {listed("alpha")};
  app->activity_instance.reset();
  app->play_phase = PlayPhase::Verifying{};
  app->pending_manifest = Manifest{};
  app->play_pressed = true;
  app->poll_jobs({});
  EXPECT_EQ(app->play_phase, PlayPhase(PlayPhase::Ready{}));
  EXPECT_FALSE(app->pending_manifest);
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(fs::exists(pack() / "x"));
}

TEST_F(PlayFlow, AReinstallPressDefersAPlayPressByOneFrame) {
  // The sync waits in its manifest request: it cannot fail within the frame.
  test::Gate manifest;
  be.route("GET", "/api/launcher/instances/alpha/manifest", manifest.hold(Answer::status_only(503)));
  app->reinstall_pressed = true;
  app->play_pressed = true;
  run_frame(*app);
  EXPECT_TRUE(app->show_reinstall_dialog);
  EXPECT_TRUE(app->play_pressed);
  EXPECT_EQ(app->play_phase, PlayPhase(PlayPhase::Ready{}));
  run_frame(*app);
  EXPECT_FALSE(app->play_pressed);
  EXPECT_TRUE(std::holds_alternative<PlayPhase::Connecting>(app->play_phase));
  app->sync_cancel->store(true);
}

TEST_F(PlayFlow, TransitionValuesEaseTowardsTheirTargets) {
  app->open_project = "alpha";
  app->play_phase = PlayPhase::Verifying{};
  h.repaint->clear();
  app->poll_jobs(FrameInput{0.0, 0.05f});
  EXPECT_NEAR(app->project_view_anim, 1.0f - std::exp(-7.5f * 0.05f), 1e-6);
  EXPECT_NEAR(app->project_detail_anim, 1.0f - std::exp(-6.5f * 0.05f), 1e-6);
  EXPECT_NEAR(app->play_busy_anim, 1.0f - std::exp(-8.0f * 0.05f), 1e-6);
  // Moving values ask for the next frame at once.
  EXPECT_GT(h.repaint->now_requests, 0);
  // A long frame counts as 0.1 s; the values land exactly on their target.
  for (int i = 0; i < 200; ++i) app->poll_jobs(FrameInput{0.0, 5.0f});
  EXPECT_EQ(app->project_view_anim, 1.0f);
  EXPECT_EQ(app->play_busy_anim, 1.0f);
  // Settled, a busy phase asks for no frames of its own.
  h.repaint->clear();
  app->poll_jobs(FrameInput{0.0, 0.05f});
  EXPECT_EQ(h.repaint->now_requests, 0);
  EXPECT_FALSE(h.repaint->asked_after(16ms));
  app->open_project.reset();
  app->play_phase = PlayPhase::Ready{};
  for (int i = 0; i < 200; ++i) app->poll_jobs(FrameInput{0.0, 0.1f});
  EXPECT_EQ(app->project_view_anim, 0.0f);
  EXPECT_EQ(app->play_busy_anim, 0.0f);
  h.repaint->clear();
  app->poll_jobs(FrameInput{0.0, 0.1f});
  EXPECT_FALSE(h.repaint->asked_after(16ms));
}

}  // namespace
}  // namespace ozo
