/*
 * Tests the App from its construction to the main window: what build_app restores and starts, the
 * 30-second list, access and ping schedules, staged updates, the order of the steps inside one
 * poll, and the start-up checks behind the splash. Each fixture joins a harness, whose clock and
 * window are under the test's control, with a FakeBackend for real requests. A frame is one poll:
 * it takes what waits in the slots and starts what is due on the harness clock. Results are either
 * sent by the test through a channel or awaited from real workers. Tests that start workers see
 * them finished before they end, by running frames, draining slots or waiting for the senders to
 * go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/app.h"
#include "core/user_error.h"
#include "support/app_harness.h"
#include "support/fake_backend.h"
#include "support/wait_for.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using test::AppHarness;
using test::FakeBackend;
using test::listed;
using test::run_frame;
using test::check_of;
namespace vc = viewport_commands;
using Started = StartupEvent::StepStarted;
using Passed = StartupEvent::StepPassed;
using Warned = StartupEvent::StepWarned;

// The order and the addresses count: alpha comes first and becomes the default selection, and beta
// has a blank address. The access routes of Schedules use the same two ids.
constexpr const char* kList = R"([{"id":"alpha","name":"Alpha","server_addr":"a.example:25565"},
                                  {"id":"beta","name":"Beta","server_addr":"  "}])";

// Requests of `method path` seen by the backend once `settle` has passed.
std::size_t settled_count(FakeBackend& be, std::string_view method, std::string_view path,
                          std::chrono::milliseconds settle = 150ms) {
  // Real time, because a request that must not happen can only be given a chance to arrive. The
  // harness clock has no part in it.
  std::this_thread::sleep_for(settle);
  return be.count(method, path);
}

TEST(AppState, AfterConstructionNothingRuns) {
  AppHarness h;
  App app(h.env());
  EXPECT_FALSE(app.session);
  EXPECT_FALSE(app.auth_rx);
  EXPECT_FALSE(app.auth_mode);
  EXPECT_EQ(app.status_text, "");
  EXPECT_EQ(app.play_phase, PlayPhase(PlayPhase::Ready{}));
  EXPECT_EQ(app.step_text, "Запуск проверок…");
  EXPECT_EQ(app.update_text, "Проверка обновлений…");
  EXPECT_EQ(app.topup_amount, "100");
  EXPECT_EQ(app.page, Page::None);
  ASSERT_EQ(app.check_order.size(), 6u);
  // No check has a result before the first poll, so the splash starts with all six pending.
  for (CheckKind k : app.check_order) EXPECT_EQ(test::check_of(app, k), CheckState(CheckState::Pending{}));

  // The start-up update step is already done: the first poll takes it.
  ASSERT_TRUE(app.startup_update_rx);
  run_frame(app);
  EXPECT_FALSE(app.startup_update_rx);
  EXPECT_FALSE(app.update_check_running);
  EXPECT_EQ(app.update_text, "");
  EXPECT_EQ(test::check_of(app, CheckKind::UpdateCheck), CheckState(CheckState::Passed{}));
}

// An unknown name gives Smoke and no error. "lava " with its trailing blank is such a name:
// nothing is trimmed before the comparison.
TEST(AppState, BackgroundKindByExactName) {
  const std::pair<const char*, BackgroundKind> cases[] = {
      {"smoke", BackgroundKind::Smoke}, {"Smoke", BackgroundKind::Smoke}, {"", BackgroundKind::Smoke},
      {"swamp", BackgroundKind::Swamp}, {"lava", BackgroundKind::Lava},   {"custom", BackgroundKind::Custom},
      {"lava ", BackgroundKind::Smoke},
  };
  for (auto [name, kind] : cases) EXPECT_EQ(background_kind(name), kind) << name;
}

class BuildApp : public ::testing::Test {
 protected:
  AppHarness h;
  FakeBackend be;

  // Answers the whole start-up, so that each check can end as passed. The validate answer carries
  // a token other than the stored one, which lets the restore test see a renewal.
  void SetUp() override {
    be.route("HEAD", "/api/health", Answer::status_only(200));
    be.route("HEAD", "/api/launcher/launcher.exe.sha256", Answer::status_only(200));
    be.route("GET", "/api/launcher/instances", Answer::json(200, kList));
    be.route("POST", "/api/auth/validate",
             Answer::json(200, R"({"token":"tok-new","uuid":"u1","minecraft_username":"Steve",
                                  "display_username":"Стив"})"));
  }

  // The backend is the one endpoint offered, so it is the one address that can end up as
  // backend_base. The limits are in real time, since the workers do not follow the harness clock.
  AppEnv env() {
    AppEnv e = h.env();
    e.endpoints = {be.base_url()};
    e.race_deadline = 2000ms;
    e.startup_checks.java_time_limit = 5000ms;
    return e;
  }

  // The order is fixed: the splash minimum counts from the first frame, so time advanced before it
  // would be lost. The 2 s are more than the 1.5 s minimum, and the rest of the wait is for the
  // workers.
  void finish_start_up(App& app) {
    test::run_frame(app);  // the splash's first frame: its minimum starts
    h.clock->advance(2s);
    ASSERT_TRUE(test::frames_until(app, [&] { return app.checks_done; }));
  }
};

TEST_F(BuildApp, RestoresTheStoredSessionAndLandsOnHome) {
  // Has to be stored before build_app, which looks for a token once and starts the restore itself.
  ASSERT_TRUE(h.credentials->write("ozo-launcher", "session-token", "tok-old"));
  auto app = build_app(env());
  EXPECT_EQ(app->backend_base, be.base_url());
  EXPECT_EQ(app->config.backend_url, be.base_url());
  // The sign-in address follows from the endpoint that was chosen, so the two entries of the
  // config change together.
  EXPECT_EQ(app->config.auth_url, be.base_url() + "/yggdrasil");
  EXPECT_EQ(app->auth_mode, AuthMode::RestoreSession);
  EXPECT_TRUE(app->auth_rx);
  EXPECT_EQ(app->status_text, "Восстановление сессии…");
  EXPECT_TRUE(app->instances_rx);

  finish_start_up(*app);
  ASSERT_TRUE(app->session);
  // The server's answer replaces the token: "tok-old" is what the validate request below carries,
  // "tok-new" is what remains in memory and in the store.
  EXPECT_EQ(app->session->token, "tok-new");
  EXPECT_EQ(app->page, Page::Home);
  EXPECT_EQ(test::check_of(*app, CheckKind::SessionCheck), CheckState(CheckState::Passed{"сессия восстановлена"}));
  EXPECT_EQ(test::check_of(*app, CheckKind::ProjectList), CheckState(CheckState::Passed{"2 проектов"}));
  EXPECT_EQ(app->selected_instance, "alpha");
  auto validate = be.requests_to("/api/auth/validate");
  ASSERT_EQ(validate.size(), 1u);
  EXPECT_EQ(validate[0].header("Authorization"), "Bearer tok-old");
  app->wait_for_storage();
  EXPECT_EQ(h.credentials->token(), "tok-new");
}

TEST_F(BuildApp, WithoutATokenNothingIsRestored) {
  auto app = build_app(env());
  EXPECT_FALSE(app->auth_rx);
  EXPECT_FALSE(app->auth_mode);
  EXPECT_EQ(app->status_text, "");
  finish_start_up(*app);
  EXPECT_EQ(app->page, Page::Login);
  EXPECT_EQ(test::check_of(*app, CheckKind::SessionCheck), CheckState(CheckState::Passed{"гость"}));
  // Counted after the start-up is over, so a late request would be seen too.
  EXPECT_EQ(be.count("POST", "/api/auth/validate"), 0u);
}

TEST_F(BuildApp, MovesTheLegacyPackFolderAndKeepsAFile) {
  fs::create_directories(h.data() / "pack" / "mods");
  std::ofstream(h.data() / "pack" / "mods" / "a.jar") << "jar";
  // A file under the name of the other legacy folder: it is no folder to move and must stay where
  // it is.
  std::ofstream(h.data() / "profile") << "not a folder";
  // The capture closes right after build_app, so the message proves that the move is finished
  // before the App is handed out and does not happen later on a worker.
  testing::internal::CaptureStderr();
  auto app = build_app(env());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::exists(h.data() / "instances" / "main" / "pack" / "mods" / "a.jar"));
  EXPECT_FALSE(fs::exists(h.data() / "pack"));
  EXPECT_TRUE(fs::is_regular_file(h.data() / "profile"));
  EXPECT_NE(err.find("migrated legacy " + (h.data() / "pack").string() + " -> " +
                     (h.data() / "instances" / "main" / "pack").string()),
            std::string::npos)
      << err;

  // A second start finds the target in place and moves nothing.
  fs::create_directories(h.data() / "pack");
  testing::internal::CaptureStderr();
  auto again = build_app(env());
  err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::exists(h.data() / "pack"));
  EXPECT_EQ(err.find("migrated legacy"), std::string::npos);
  finish_start_up(*app);
  finish_start_up(*again);
}

TEST_F(BuildApp, FormsAndSettingsComeFromTheConfigFile) {
  Config c;
  c.remember_username = "Стив";
  c.background_id = "custom";
  c.channel = "beta";
  c.selected_instance = "beta";
  // Written before build_app, because the forms and settings take their values from the file while
  // the App is being built.
  ASSERT_TRUE(save_config_at(h.data() / "config.json", c));
  auto app = build_app(env());
  EXPECT_EQ(app->login_form.username, "Стив");
  EXPECT_TRUE(app->login_form.remember);
  EXPECT_EQ(app->settings.background, BackgroundKind::Custom);
  EXPECT_EQ(app->settings.channel, "beta");
  EXPECT_EQ(app->settings.skin_model, "classic");
  EXPECT_EQ(app->selected_instance, "beta");
  finish_start_up(*app);  // no start-up worker outlives the process's static objects
}

TEST_F(BuildApp, LoadsTheCachedBackgroundThenFetchesTheCurrentOne) {
  fs::create_directories(h.data());
  std::ofstream(h.data() / "custom-bg-cache.bin", std::ios::binary) << "CACHED";
  std::ofstream(h.data() / "custom-bg-cache.sha256") << "  \n";  // blank: no key
  // The answer waits until the test has seen what the cache load left.
  std::promise<void> release;
  // A shared future can be copied into the route's handler and waited on by more than one call,
  // which a plain future does not allow.
  std::shared_future<void> released = release.get_future().share();
  struct Unblock {  // a failed assertion must not leave the server waiting
    std::promise<void>& p;
    // On the normal path the promise is already fulfilled and a second set_value throws; that
    // exception is swallowed, since one leaving a destructor would end the process.
    ~Unblock() { try { p.set_value(); } catch (const std::future_error&) {} }
  } unblock{release};
  be.route("GET", "/api/launcher/background", [released](const test::RecordedRequest&) {
    released.wait();
    Answer picture = Answer::bytes(200, "FRESH", "image/png");
    picture.headers.emplace_back("ETag", "\"e1\"");
    return picture;
  });
  AppEnv e = env();
  e.start_custom_bg_fetch = true;
  auto app = build_app(std::move(e));
  {
    // The fetch worker writes the same fields, so each look at the picture or its key takes the
    // lock.
    std::lock_guard lock(app->custom_bg->mu);
    EXPECT_EQ(app->custom_bg->picture, "CACHED");
    EXPECT_FALSE(app->custom_bg->key);
  }
  // Once the request is logged the server is holding it back. Releasing it here shows that the
  // cached picture was in place before any answer.
  ASSERT_TRUE(test::wait_for_count(be, "GET", "/api/launcher/background", 1));
  release.set_value();
  EXPECT_TRUE(test::wait_for([&] {
    std::lock_guard lock(app->custom_bg->mu);
    return app->custom_bg->key.has_value();
  }));
  std::lock_guard lock(app->custom_bg->mu);
  // The key is the ETag without its quotes: "e1" in quotes becomes e1.
  EXPECT_EQ(app->custom_bg->key, "e1");
  EXPECT_EQ(app->custom_bg->picture, "FRESH");
}

// The tray's toolkit starts slowly: build_app leaves it to a worker and the
// job poll takes it when it is there; a close waits for it, since closing
// without a tray quits.
TEST_F(BuildApp, TheTrayIsBuiltOnAWorkerAndTakenWhenReady) {
  for (const bool close_first : {false, true}) {
    SCOPED_TRACE(close_first ? "close" : "poll");
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    // Written on the worker and read here, so it is atomic. It is declared before the App, so it
    // is still alive while the App is destroyed.
    std::atomic<bool> built{false};
    AppEnv e = env();
    e.make_tray = [released, &built](RepaintHandle) {
      released.wait_for(5s);  // a build_app that waited for it would see it built
      built = true;
      return std::optional<Tray>(Tray{});
    };
    auto app = build_app(std::move(e));
    EXPECT_FALSE(built);
    EXPECT_FALSE(app->tray);
    if (close_first) {
      // take_tray(true) blocks this thread, so someone else has to let the tray go. Released from
      // here it would come too late, and the worker would sit out its 5 s.
      std::thread later([release] {
        std::this_thread::sleep_for(50ms);
        release->set_value();
      });
      app->take_tray(true);
      later.join();
      EXPECT_TRUE(app->tray);
    } else {
      // Unlike the close, a frame never waits for the tray: it returns without one and a later
      // frame picks it up.
      test::run_frame(*app);
      EXPECT_FALSE(app->tray);
      release->set_value();
      EXPECT_TRUE(test::frames_until(*app, [&] { return app->tray.has_value(); }));
    }
  }
}

TEST_F(BuildApp, KeepsTheFramesComingWithoutInput) {
  AppEnv e = env();
  e.start_keepalive = true;
  auto repaint = std::make_shared<test::RecordingRepaint>();
  e.repaint = repaint;
  auto app = build_app(std::move(e));
  // One request per 700 ms gives the second at 1400 ms, which leaves 200 ms of slack before the
  // count is read.
  std::this_thread::sleep_for(1600ms);
  {
    std::lock_guard lock(repaint->mu);
    EXPECT_GE(repaint->now_requests, 2) << "one request every 700 ms";
  }
  // The keepalive ends with its App: nothing holds the handle once it is gone.
  app.reset();
  // The local pointer is then the one owner left. A worker still holding the handle would keep the
  // count above 1.
  EXPECT_TRUE(test::wait_for([&] { return repaint.use_count() == 1; }, 30s)) << "a worker of the App outlived it";
}

// ---------------------------------------------------------------------------
// The 30-second schedules

class Schedules : public ::testing::Test {
 protected:
  AppHarness h;
  FakeBackend be;
  std::unique_ptr<App> app = h.app(be.base_url());

  // Alpha is closed and beta is open, so an answer filed under the wrong project would show.
  void SetUp() override {
    be.route("GET", "/api/launcher/instances", Answer::json(200, kList));
    be.route("GET", "/api/launcher/instances/alpha/access",
             Answer::json(200, R"({"play_state":"closed","play_message":"x","premiere_at":"","bypass":false})"));
    be.route("GET", "/api/launcher/instances/beta/access",
             Answer::json(200, R"({"play_state":"open","play_message":"","premiere_at":"","bypass":false})"));
  }

  // Frames until every slot of the catalogue side is empty again.
  void drain() {
    // A list that arrives starts an access check and pings in turn, so all three slots have to be
    // empty at once and not one after another.
    ASSERT_TRUE(test::frames_until(*app, [&] { return !app->instances_rx && !app->access_rx && !app->ping_rx; }));
  }
};

TEST_F(Schedules, ListRefreshAndAccessCheckRunOnlyAfterMoreThanThirtySeconds) {
  // Neither the list refresh nor the access check runs without a session, so the waiting below
  // would prove nothing without this line.
  app->session = test::test_session();
  run_frame(*app);
  // The construction counts as the first fetch.
  EXPECT_EQ(settled_count(be, "GET", "/api/launcher/instances"), 0u);

  h.clock->advance(30s);
  run_frame(*app);
  EXPECT_EQ(settled_count(be, "GET", "/api/launcher/instances"), 0u) << "exactly 30 s starts nothing";
  // 30 000 ms started nothing and 30 001 ms does: the limit must be passed, not just reached.
  h.clock->advance(1ms);
  run_frame(*app);
  drain();
  EXPECT_EQ(be.count("GET", "/api/launcher/instances"), 1u);
  // The list arrived; the access check of the selection started at once.
  EXPECT_EQ(be.count("GET", "/api/launcher/instances/alpha/access"), 1u);
  ASSERT_TRUE(app->instance_access.contains("alpha"));
  EXPECT_EQ(app->instance_access["alpha"].play_state, "closed");
  EXPECT_EQ(be.requests_to("/api/launcher/instances/alpha/access")[0].header("Authorization"), "Bearer tok-123");

  // Both schedules count from the start of their previous job.
  ASSERT_EQ(app->last_instances_fetch, h.clock->now());
  ASSERT_EQ(app->last_access_check, h.clock->now());
  h.clock->advance(30s);
  run_frame(*app);
  EXPECT_EQ(settled_count(be, "GET", "/api/launcher/instances"), 1u);
  EXPECT_EQ(be.count("GET", "/api/launcher/instances/alpha/access"), 1u);
  // With the 30 s before, this makes 70 s since the last start, and still one job of each kind:
  // missed rounds are not made up for.
  h.clock->advance(40s);
  run_frame(*app);
  drain();
  EXPECT_EQ(be.count("GET", "/api/launcher/instances"), 2u);
  EXPECT_EQ(be.count("GET", "/api/launcher/instances/alpha/access"), 2u);

  // Selecting another project checks it without waiting.
  app->select_instance("beta");
  run_frame(*app);
  drain();
  EXPECT_EQ(be.count("GET", "/api/launcher/instances/beta/access"), 1u);

  // Signed out: neither refresh runs.
  app->session.reset();
  h.clock->advance(5min);
  run_frame(*app);
  EXPECT_EQ(settled_count(be, "GET", "/api/launcher/instances"), 2u);
  // Still the one check from the selection: five minutes without a session add nothing.
  EXPECT_EQ(be.count("GET", "/api/launcher/instances/beta/access"), 1u);
}

TEST_F(Schedules, AFetchedListMovesALostSelectionAndKeepsTheOldListOnError) {
  auto [tx, rx] = channel<InstanceListResult>();
  app->instances_rx = std::move(rx);
  // An id that the next list does not contain, so the selection has to move to that list's first
  // entry.
  app->selected_instance = "gone";
  tx.send(std::vector<InstanceInfo>{listed("one"), listed("two")});
  run_frame(*app);
  EXPECT_EQ(app->selected_instance, "one");
  EXPECT_EQ(app->config.selected_instance, std::nullopt) << "the selection fix is not saved";

  auto [tx2, rx2] = channel<InstanceListResult>();
  app->instances_rx = std::move(rx2);
  // An error sets the message but leaves both the two projects and the selection, so the player
  // can go on with what was known.
  tx2.send(std::unexpected(std::string("HTTP 500")));
  run_frame(*app);
  EXPECT_EQ(app->instances_error, "HTTP 500");
  EXPECT_EQ(app->instances.size(), 2u);
  EXPECT_FALSE(app->instances_rx);

  auto [tx3, rx3] = channel<InstanceListResult>();
  app->instances_rx = std::move(rx3);
  // An empty list is a success and not a failure: it clears the selection, and it also clears the
  // error of the fetch before.
  tx3.send(std::vector<InstanceInfo>{});
  run_frame(*app);
  EXPECT_EQ(app->selected_instance, std::nullopt);
  EXPECT_EQ(app->instances_error, std::nullopt);

  // While the fetch is silent the poll comes back after 150 ms.
  auto [tx4, rx4] = channel<InstanceListResult>();
  app->instances_rx = std::move(rx4);
  h.repaint->clear();
  run_frame(*app);
  EXPECT_TRUE(h.repaint->asked_after(150ms));
}

TEST_F(Schedules, AnAccessFailureKeepsTheEarlierAnswer) {
  app->session = test::test_session();
  app->instances = {listed("alpha")};
  app->instance_access["alpha"] = InstanceAccess{"premiere", "soon", "", false};
  // Keeps the periodic check from being due; it would fill the slot again that must be found empty
  // below.
  app->last_access_check = h.clock->now();
  auto [tx, rx] = channel<AccessReply>();
  app->access_rx = std::move(rx);
  // The reply names its project itself, so the App need not rely on the selection still being the
  // same when an answer comes in.
  tx.send(AccessReply{"alpha", std::unexpected(std::string("HTTP 502"))});
  run_frame(*app);
  EXPECT_FALSE(app->access_rx);
  EXPECT_EQ(app->instance_access["alpha"].play_state, "premiere");
}

TEST_F(Schedules, PingCyclesSkipBlankAddressesAndRunWithoutASession) {
  std::vector<PingTargets> cycles;
  std::optional<Sender<ServerPing>> pinger;
  // Replaces the real pinger: it notes whom the App wants to ping and leaves the sending end with
  // the test. Results come by `pinger->send`, and resetting `pinger` ends the cycle.
  app->env.start_pings = [&](PingTargets targets) {
    cycles.push_back(std::move(targets));
    auto [tx, rx] = channel<ServerPing>();
    pinger = std::move(tx);
    return std::move(rx);
  };
  run_frame(*app);
  EXPECT_TRUE(cycles.empty()) << "no list, no pings";

  app->instances = {listed("alpha", "a.example:25565"), listed("beta", " \t"), listed("gamma", " g.example ")};
  run_frame(*app);
  ASSERT_EQ(cycles.size(), 1u);
  // Beta's blanks and tab count as no address and it is left out. Gamma's blanks decide nothing:
  // its address is handed on untrimmed.
  EXPECT_EQ(cycles[0], (PingTargets{{"alpha", "a.example:25565"}, {"gamma", " g.example "}}));
  pinger->send(ServerPing{.instance_id = "alpha", .reachable = true, .players_online = 3});
  // Two results for one project in one frame: both are taken, and the later one, with 4 players,
  // stands.
  pinger->send(ServerPing{.instance_id = "alpha", .reachable = true, .players_online = 4});
  h.repaint->clear();
  run_frame(*app);
  EXPECT_EQ(app->pings["alpha"].players_online, 4);
  EXPECT_TRUE(h.repaint->asked_after(500ms));

  // A cycle that is still running is never doubled.
  h.clock->advance(31s);
  run_frame(*app);
  EXPECT_EQ(cycles.size(), 1u);
  pinger.reset();
  run_frame(*app);
  EXPECT_FALSE(app->ping_rx);
  EXPECT_EQ(cycles.size(), 1u) << "the next cycle counts from the start of this one";
  h.clock->advance(31s);
  run_frame(*app);
  EXPECT_EQ(cycles.size(), 2u);
}

// An unreachable server gets the user's text; its failure is mapped and
// logged once while it stays the same, again when it changes or comes back.
TEST_F(Schedules, APingFailureIsMappedAndLoggedWhenItChanges) {
  std::optional<Sender<ServerPing>> pinger;
  app->env.start_pings = [&](PingTargets) {
    auto [tx, rx] = channel<ServerPing>();
    pinger = std::move(tx);
    return std::move(rx);
  };
  app->instances = {listed("alpha", "a.example"), listed("beta", "b.example")};
  const std::string refused = "connect a.example:25565: Connection refused";
  const std::string timed_out = "connect a.example:25565: Connection timed out";
  struct Sweep {
    // One result for each server. The one marked reachable carries no error.
    std::vector<ServerPing> results;
    int logged;  // "[error-ux]" lines of this sweep
  };
  // The last failure is remembered for each server, so the same text for two servers gives two
  // lines in sweep 0 and none in sweep 1. In sweep 2 alpha's text changes: one line. In sweep 3
  // alpha is reachable, which logs nothing but forgets its failure, so the text of sweep 2 counts
  // as new again in sweep 4.
  const Sweep sweeps[] = {
      {{{.instance_id = "alpha", .error = refused}, {.instance_id = "beta", .error = refused}}, 2},
      {{{.instance_id = "alpha", .error = refused}, {.instance_id = "beta", .error = refused}}, 0},
      {{{.instance_id = "alpha", .error = timed_out}, {.instance_id = "beta", .error = refused}}, 1},
      {{{.instance_id = "alpha", .reachable = true}, {.instance_id = "beta", .error = refused}}, 0},
      {{{.instance_id = "alpha", .error = timed_out}, {.instance_id = "beta", .error = refused}}, 1},
  };
  for (std::size_t n = 0; n < std::size(sweeps); ++n) {
    // More than 30 s, so this frame starts a new cycle and the hook leaves a fresh sender in
    // `pinger`.
    h.clock->advance(31s);
    run_frame(*app);
    ASSERT_TRUE(pinger) << n;
    for (const ServerPing& p : sweeps[n].results) pinger->send(p);
    // Ended before the frame, so that one frame takes the results and also frees the slot for the
    // next sweep.
    pinger.reset();
    ::testing::internal::CaptureStderr();
    run_frame(*app);
    const std::string log = ::testing::internal::GetCapturedStderr();
    int lines = 0;
    for (std::size_t at = log.find("[error-ux]"); at != std::string::npos; at = log.find("[error-ux]", at + 1)) ++lines;
    EXPECT_EQ(lines, sweeps[n].logged) << "sweep " << n << ": " << log;
    for (const ServerPing& p : sweeps[n].results) {
      const ServerPing& got = app->pings.at(p.instance_id);
      // The expected text comes from the same mapping the App uses, so the test holds on to the
      // fact of mapping and not to any wording.
      EXPECT_EQ(got.error, p.reachable ? std::string() : user_error_message(p.error, "")) << "sweep " << n;
    }
  }
}

TEST(BackgroundUpdates, StagedVersionsRaiseTheBannerAgain) {
  AppHarness h;
  App app(h.env());
  auto [tx, rx] = channel<UpdateStatus>();
  app.bg_update_rx = std::move(rx);
  tx.send(UpdateText{"x"});
  // The staged version sits between a text and a progress message, so it must be found among
  // others in one frame.
  tx.send(UpdateStaged{"0.1.37"});
  tx.send(UpdateProgress{1, 2});
  testing::internal::CaptureStderr();
  run_frame(app);
  // Plays the player closing the banner for 0.1.37. The newer 0.1.38 has to lift this mark, or the
  // player would not hear of it.
  app.update_banner_dismissed = true;
  tx.send(UpdateStaged{"0.1.38"});
  run_frame(app);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(app.staged_version, "0.1.38");
  EXPECT_TRUE(app.update_ready);
  EXPECT_FALSE(app.update_banner_dismissed);
  EXPECT_NE(err.find("bg-updater: staged 0.1.37, ждём перезапуск\n"), std::string::npos) << err;
  EXPECT_TRUE(app.bg_update_rx);
  // The channel outlives a staged version, as more may follow; its end is what frees the slot.
  tx.reset();
  run_frame(app);
  EXPECT_FALSE(app.bg_update_rx);
}

// Each step of the poll sees what the earlier steps of the same call did.
TEST(PollOrder, LaterStepsSeeEarlierOnesAndNotTheOtherWayRound) {
  AppHarness h;
  FakeBackend be;
  // The access answer is held back for 300 ms so that its slot is still filled when the frame
  // returns. A quick answer might already have been taken.
  be.route("GET", "/api/launcher/instances/one/access",
           Answer{.status = 200, .body = R"({"play_state":"open"})", .head_delay = 300ms});
  auto app = h.app(be.base_url());
  app->session = test::test_session();
  // Keeps the friends refresh quiet in the first half, where just the list and the access check
  // are of interest.
  app->last_social_refresh = h.clock->now();

  // Step 3 then step 4: the list of this call is checked in this call.
  auto [list_tx, list_rx] = channel<InstanceListResult>();
  app->instances_rx = std::move(list_rx);
  list_tx.send(std::vector<InstanceInfo>{listed("one")});
  run_frame(*app);
  EXPECT_TRUE(app->access_rx);
  EXPECT_EQ(app->last_access_check, h.clock->now());
  // ...and step 12 counts it in the same call.
  EXPECT_EQ(test::check_of(*app, CheckKind::ProjectList), CheckState(CheckState::Passed{"1 проектов"}));

  // Step 10 comes after step 8: a sign-in does not start the friends
  // refresh in its own call, only in the next one.
  app->session.reset();
  // No earlier refresh makes one due at once, so in the first frame the missing session is the one
  // thing that holds it back.
  app->last_social_refresh.reset();
  auto [auth_tx, auth_rx] = channel<AuthResult>();
  app->auth_rx = std::move(auth_rx);
  app->auth_mode = AuthMode::Login;
  auth_tx.send(LoginResponse{"tok", "u", "Steve", ""});
  run_frame(*app);
  ASSERT_TRUE(app->session);
  EXPECT_FALSE(app->social_rx);
  run_frame(*app);
  EXPECT_TRUE(app->social_rx);
}

// ---------------------------------------------------------------------------
// Start-up check results

// Waits (real time, bounded) until every sender of `rx` is gone, taking
// what they sent.
template <class T>
bool senders_gone(Receiver<T>& rx) {
  // One deadline for the whole loop. Counted anew for each message, a worker that keeps sending
  // could hold the test for ever.
  const auto end = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    auto got = rx.recv_until(end);
    // The order of the tests matters: a closed channel also has no value, and taken for a timeout
    // it would turn the wanted end into a failure.
    if (got.disconnected()) return true;
    if (!got.has_value()) return false;
  }
}

class StartUp : public ::testing::Test {
 protected:
  AppHarness h;
  // A sign-in after the fingerprint reports the device: here, not to the
  // deployment's address, and over before the test ends.
  FakeBackend be;
  std::unique_ptr<App> owned = h.app(be.base_url());
  // A reference into `owned`, so `owned` has to stay declared before it and must not be replaced
  // during a test.
  App& app = *owned;
  // Takes the place of the checks thread. While it lives, that thread counts as running, and
  // resetting it plays the thread's end.
  Sender<StartupEvent> checks;

  void SetUp() override {
    auto [tx, rx] = channel<StartupEvent>();
    app.startup_rx = std::move(rx);
    checks = std::move(tx);
  }

  // Sends two finished checks and leaves Java started on purpose. A test that wants the splash to
  // end must send Java's result or close the channel. The fingerprint travels in an event of its
  // own, since the text of its check is shortened for display.
  void pass_thread_checks() {
    checks.send(Started{CheckKind::ServerReachability, "Проверяем доступность сервера…"});
    checks.send(Passed{CheckKind::ServerReachability, "200 OK"});
    checks.send(Started{CheckKind::DeviceFingerprint, "Собираем отпечаток устройства…"});
    checks.send(StartupEvent::Fingerprint{"ab12"});
    checks.send(Passed{CheckKind::DeviceFingerprint, "ab12…"});
    checks.send(Started{CheckKind::JavaRuntime, "Ищем Java Runtime…"});
  }
};

TEST_F(StartUp, SplashStaysOneAndAHalfSecondsAndUntilEveryCheckIsFinal) {
  pass_thread_checks();
  run_frame(app);
  EXPECT_EQ(app.hwid, "ab12");
  EXPECT_EQ(check_of(app, CheckKind::JavaRuntime), CheckState(CheckState::Running{}));
  EXPECT_EQ(app.step_text, "Ищем Java Runtime…");
  // No event is sent for these two checks: their states are derived from the slots. With no
  // sign-in and no list fetch under way they pass at once, as guest and with 0 projects.
  EXPECT_EQ(check_of(app, CheckKind::SessionCheck), CheckState(CheckState::Passed{"гость"}));
  EXPECT_EQ(check_of(app, CheckKind::ProjectList), CheckState(CheckState::Passed{"0 проектов"}));
  h.repaint->clear();
  // Far more than the 1.5 s minimum, so the one reason left for the splash to stay is the
  // unfinished Java check.
  h.clock->advance(5s);
  run_frame(app);
  EXPECT_FALSE(app.checks_done) << "Java is still running";
  EXPECT_TRUE(h.repaint->asked_after(80ms));

  // A second App on the same harness, so it shares the clock and the window. It gets its own
  // channel, in which each check ends at once.
  App quick(h.env());
  auto [tx, rx] = channel<StartupEvent>();
  quick.startup_rx = std::move(rx);
  // A warning is as final as a pass: an unreachable server does not hold the player on the splash.
  tx.send(Warned{CheckKind::ServerReachability, "сеть недоступна: HTTP 503"});
  tx.send(Passed{CheckKind::DeviceFingerprint, std::nullopt});
  tx.send(Warned{CheckKind::JavaRuntime, "java -version: exit 1"});
  // Every check final, and 2 s gone, before the first frame could show the
  // splash: the minimum counts from that frame.
  h.clock->advance(2s);
  run_frame(quick);
  EXPECT_FALSE(quick.checks_done) << "the splash was never seen";
  EXPECT_EQ(quick.splash_time_share(), 0.0f) << "its bar starts empty";
  // 750 ms of the 1500 ms minimum is the share of 0.5 checked below. Another 749 ms make 1499, one
  // short of the end, and the last millisecond completes it.
  h.clock->advance(750ms);
  run_frame(quick);
  EXPECT_FLOAT_EQ(quick.splash_time_share(), 0.5f);
  h.clock->advance(749ms);
  run_frame(quick);
  EXPECT_FALSE(quick.checks_done);
  h.clock->advance(1ms);
  // Centring 1180 x 700 on this monitor gives (1920 - 1180) / 2 = 370 and (1080 - 700) / 2 = 190,
  // the position expected in the commands below.
  h.window->monitor = WindowSize{1920, 1080};
  run_frame(quick);
  ASSERT_TRUE(quick.checks_done);
  EXPECT_EQ(quick.page, Page::Login);
  EXPECT_EQ(check_of(quick, CheckKind::ServerReachability),
            CheckState(CheckState::Warned{"сеть недоступна: HTTP 503"}));
  EXPECT_EQ(h.window->taken_viewport(),
            (std::vector<ViewportCommand>{vc::InnerSize{{1180, 700}}, vc::MinInnerSize{{1180, 700}},
                                          vc::Resizable{false}, vc::AlwaysOnTop{false}, vc::OuterPosition{370, 190},
                                          vc::Focus{}}));
}

TEST_F(StartUp, MainWindowPositionIsCentredOrAFixedFallback) {
  // The window is larger than the monitor, so half the difference is negative, -90 and -50, and is
  // raised to 0 to keep the title bar reachable.
  EXPECT_EQ(centred_position(WindowSize{1000, 600}, {1180, 700}, {370, 190}), (vc::OuterPosition{0, 0}));
  EXPECT_EQ(centred_position(WindowSize{2560, 1440}, {1180, 700}, {370, 190}), (vc::OuterPosition{690, 370}));
  EXPECT_EQ(centred_position(std::nullopt, {1180, 700}, {370, 190}), (vc::OuterPosition{370, 190}));
  // A width that is not a number gives 0 for its own axis and not the fallback, while the height
  // is still centred: (900 - 64) / 2 = 418. The fallback is for a monitor that is not known at
  // all.
  EXPECT_EQ(centred_position(WindowSize{NAN, 900}, {420, 64}, {750, 508}), (vc::OuterPosition{0, 418}));
}

// The main window keeps its size and place where they fit the monitor's work
// area and is cut to it otherwise, its title bar on the screen.
TEST_F(StartUp, MainWindowFitsTheWorkArea) {
  struct Case {
    const char* what;
    std::optional<ScreenArea> work;
    // The wanted place, moved just as far as the area demands. In the row with another origin, x
    // rises from 370 to the left edge 1980. The bottom edge is -200 + 1080 = 880, and 190 + 700
    // would end at 890, so y becomes 180.
    vc::OuterPosition at;
    // The size is settled before the place. 1600 / 1.5 is 1066.67 and gives 1066, so a size is cut
    // down to whole units and never rounded past the edge. An area without extent is treated as
    // unknown, as fitting into it would leave no window.
    WindowPlacement want;
  };
  const Case cases[] = {
      {"fits: as wanted", ScreenArea{0, 0, 1920, 1040}, {370, 170}, {{1180, 700}, {370, 170}}},
      {"1600 x 1000 at 150 % with a task bar", ScreenArea{0, 0, 1600 / 1.5f, 960 / 1.5f}, {0, 0},
       {{1066, 640}, {0, 0}}},
      {"1920 x 1080 at 150 %: only the height is cut", ScreenArea{0, 0, 1280, 1032 / 1.5f}, {50, 10},
       {{1180, 688}, {50, 0}}},
      {"a task bar at the top pushes the window down", ScreenArea{0, 40, 1366, 728}, {93, 34},
       {{1180, 700}, {93, 40}}},
      {"a work area of another origin takes the window in", ScreenArea{1980, -200, 1860, 1080}, {370, 190},
       {{1180, 700}, {1980, 180}}},
      {"right and bottom edges: moved back in", ScreenArea{0, 0, 1280, 720}, {500, 300}, {{1180, 700}, {100, 20}}},
      {"unknown work area", std::nullopt, {370, 190}, {{1180, 700}, {370, 190}}},
      {"empty work area", ScreenArea{0, 0, 0, 0}, {370, 190}, {{1180, 700}, {370, 190}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fit_to_work_area({1180, 700}, c.at, c.work), c.want);
  }

  // What the window is told at the end of the start-up.
  pass_thread_checks();
  checks.send(Passed{CheckKind::JavaRuntime, std::nullopt});
  // Both values are needed: the monitor serves to centre the window, the work area to cut it.
  // Centring alone gives 0, 0 here, since the monitor is smaller than 1180 x 700.
  h.window->monitor = WindowSize{1600 / 1.5f, 1000 / 1.5f};
  h.window->work = ScreenArea{0, 0, 1600 / 1.5f, 960 / 1.5f};
  run_frame(app);
  h.clock->advance(2s);
  run_frame(app);
  ASSERT_TRUE(app.checks_done);
  auto sent = h.window->taken_viewport();
  // Other commands may have been sent before, so the comparison begins at the main window's size
  // and covers everything after it.
  const auto main_size = std::find(sent.begin(), sent.end(), ViewportCommand(vc::InnerSize{{1066, 640}}));
  // Has to stop the test here: without a match the list below would be built from an empty range.
  ASSERT_NE(main_size, sent.end());
  // The minimum size is cut along with the size. A minimum of 1180 x 700 would contradict the
  // smaller window.
  EXPECT_EQ(std::vector<ViewportCommand>(main_size, sent.end()),
            (std::vector<ViewportCommand>{vc::InnerSize{{1066, 640}}, vc::MinInnerSize{{1066, 640}},
                                          vc::Resizable{false}, vc::AlwaysOnTop{false}, vc::OuterPosition{0, 0},
                                          vc::Focus{}}));
}

TEST_F(StartUp, SessionAndListChecksFollowTheirJobs) {
  auto [auth_tx, auth_rx] = channel<AuthResult>();
  app.auth_rx = std::move(auth_rx);
  app.auth_mode = AuthMode::RestoreSession;
  auto [list_tx, list_rx] = channel<InstanceListResult>();
  app.instances_rx = std::move(list_rx);
  run_frame(app);
  EXPECT_EQ(check_of(app, CheckKind::SessionCheck), CheckState(CheckState::Running{}));
  EXPECT_EQ(check_of(app, CheckKind::ProjectList), CheckState(CheckState::Running{}));
  // Both checks are running, and one line has room for one text, so the display order decides for
  // the session.
  EXPECT_EQ(app.step_text, "Восстанавливаем сессию…") << "the first running check in display order";

  list_tx.send(std::unexpected(std::string("Сервис временно недоступен")));
  // A refused restore is no fault of the start-up: the check passes as guest, while the failed
  // list in the same frame ends as a warning with its text.
  auth_tx.send(std::unexpected(AuthFailure{"HTTP 401", 401}));
  run_frame(app);
  EXPECT_EQ(check_of(app, CheckKind::SessionCheck), CheckState(CheckState::Passed{"гость"}));
  EXPECT_EQ(check_of(app, CheckKind::ProjectList), CheckState(CheckState::Warned{"Сервис временно недоступен"}));

  // A final state is never left, whatever the jobs do next.
  auto [list_tx2, list_rx2] = channel<InstanceListResult>();
  // A new fetch in the slot would normally mean Running, so this shows that the check no longer
  // follows its job.
  app.instances_rx = std::move(list_rx2);
  run_frame(app);
  EXPECT_EQ(check_of(app, CheckKind::ProjectList), CheckState(CheckState::Warned{"Сервис временно недоступен"}));
}

TEST_F(StartUp, AChecksThreadThatEndsEarlyDoesNotHoldTheSplash) {
  checks.send(Started{CheckKind::ServerReachability, "Проверяем доступность сервера…"});
  // The thread dies with one check started and two never begun. All three must end as warnings, or
  // the splash would wait for results that cannot come.
  checks.reset();
  run_frame(app);
  h.clock->advance(2s);
  run_frame(app);
  EXPECT_FALSE(app.startup_rx);
  for (CheckKind k : {CheckKind::ServerReachability, CheckKind::DeviceFingerprint, CheckKind::JavaRuntime})
    EXPECT_EQ(check_of(app, k), CheckState(CheckState::Warned{"проверка прервана"}));
  EXPECT_TRUE(app.checks_done);
}

TEST_F(StartUp, ARestoredSessionLandsOnHome) {
  // The fingerprint and the sign-in together start a device report, so the backend has to know the
  // route.
  be.route("POST", "/api/launcher/hwid", Answer{.status = 200, .body = "{}"});
  pass_thread_checks();
  checks.send(Passed{CheckKind::JavaRuntime, "openjdk 17"});
  auto [auth_tx, auth_rx] = channel<AuthResult>();
  app.auth_rx = std::move(auth_rx);
  app.auth_mode = AuthMode::RestoreSession;
  auth_tx.send(LoginResponse{"tok", "u", "Steve", "Стив"});
  run_frame(app);
  // Exactly the minimum, counted from the frame above, which also took each result.
  h.clock->advance(1500ms);
  run_frame(app);
  EXPECT_TRUE(app.checks_done);
  EXPECT_EQ(app.page, Page::Home);
  EXPECT_EQ(check_of(app, CheckKind::SessionCheck), CheckState(CheckState::Passed{"сессия восстановлена"}));
  // The workers the sign-in started, the device report and the skin, are
  // over before the test ends.
  EXPECT_TRUE(senders_gone(app.ban_rx));
  EXPECT_TRUE(senders_gone(app.skin_rx));
  // Read after the report's worker has ended, so the count is final and a second report could not
  // still be on its way.
  EXPECT_EQ(be.count("POST", "/api/launcher/hwid"), 1u);
}

}  // namespace
}  // namespace ozo
