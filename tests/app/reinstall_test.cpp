// The full reinstall against real files: what goes, what must stay (the
// worlds, another project's folder, pool entries another pack still links),
// the refusals, and the App's side of the worker.
#include "app/reinstall.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "launch/run_support.h"
#include "support/app_harness.h"
#include "platform/words.h"
#include "support/system_traits.h"
#include "support/undeletable_file.h"
#include "sync/pool.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;
using test::AppHarness;
using test::listed;
using test::phase_is_error;
using test::run_frame;

// A data folder as a few syncs and games leave it: the pool with read-only
// entries, two projects linking into it, both runtimes and a folder beside
// them, worlds, settings and logs.
struct DataFolder {
  fs::path data;
  explicit DataFolder(fs::path d) : data(std::move(d)) {
    entry("aa", "own");          // linked by alpha only
    entry("bb", "shared");       // linked by alpha and beta
    entry("cc", "unrelated");    // linked by nobody
    link("aa", alpha() / "pack/mods/own.jar");
    link("bb", alpha() / "pack/mods/shared.jar");
    link("bb", beta() / "pack/mods/shared.jar");
    write_text(alpha() / "pack/config/game.cfg", "copy");
    write_text(alpha() / "pack/locked/inner.txt", "x");
    if (test::kPermissionBits) fs::permissions(alpha() / "pack/locked", fs::perms::owner_read | fs::perms::owner_exec);
    // A link out of the pack: the folder it names is not the pack's.
    write_text(data / "elsewhere/keep.txt", "keep");
    if (test::kSymbolicLinks) fs::create_directory_symlink(data / "elsewhere", alpha() / "pack/outside");
    write_text(alpha() / "profile/saves/Мир/level.dat", "world");
    write_text(alpha() / "profile/options.txt", "opts");
    write_text(alpha() / "profile/logs/latest.log", "log");
    write_text(alpha() / "profile/crash-reports/crash.txt", "crash");
    write_text(beta() / "profile/logs/latest.log", "beta log");
    write_text(data / "runtime" / OZO_RUNTIME_TAG / kJavaExeRelative, "21");
    write_text(data / "runtime" / (OZO_RUNTIME_TAG "-java17") / kJavaExeRelative, "17");
    if (test::kPermissionBits)
      fs::permissions(data / "runtime" / OZO_RUNTIME_TAG / "bin", fs::perms::owner_read | fs::perms::owner_exec);
    else
      EXPECT_EQ(set_file_mode(data / "runtime" / OZO_RUNTIME_TAG / kJavaExeRelative, 0444), 0);
    write_text(data / "runtime/other/bin/java", "other");
  }
  fs::path alpha() const { return data / "instances/alpha"; }
  fs::path beta() const { return data / "instances/beta"; }
  fs::path pool(const std::string& d) const { return pool_entry_path(data, d + std::string(62, '0')); }
  void entry(const std::string& d, const std::string& text) const {
    write_text(pool(d), text);
    ASSERT_TRUE(set_readonly(pool(d)));
  }
  void link(const std::string& d, const fs::path& to) const {
    fs::create_directories(to.parent_path());
    fs::create_hard_link(pool(d), to);
  }
};

TEST(Reinstall, WipesOnlyTheProjectsOwnDownloads) {
  test::TempDir tmp;
  DataFolder f(tmp / "data");

  EXPECT_TRUE(wipe_instance_downloads(f.data, f.alpha()).empty());

  EXPECT_FALSE(fs::exists(f.alpha() / "pack"));
  EXPECT_FALSE(fs::exists(f.pool("aa"))) << "only alpha used it";
  EXPECT_EQ(read_text(f.pool("bb")), "shared") << "beta's pack still links it";
  EXPECT_EQ(read_text(f.pool("cc")), "unrelated");
  EXPECT_EQ(read_text(f.beta() / "pack/mods/shared.jar"), "shared");
  EXPECT_EQ(fs::status(f.pool("bb")).permissions() & fs::perms::owner_write, fs::perms::none)
      << "the pool's entries stay read-only";
  EXPECT_EQ(read_text(f.data / "elsewhere/keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(f.data / "runtime" / OZO_RUNTIME_TAG));
  EXPECT_FALSE(fs::exists(f.data / "runtime" / (OZO_RUNTIME_TAG "-java17")));
  EXPECT_TRUE(fs::exists(f.data / "runtime/other/bin/java"));
  EXPECT_EQ(read_text(f.alpha() / "profile/saves/Мир/level.dat"), "world");
  EXPECT_EQ(read_text(f.alpha() / "profile/options.txt"), "opts");
  EXPECT_FALSE(fs::exists(f.alpha() / "profile/logs"));
  EXPECT_FALSE(fs::exists(f.alpha() / "profile/crash-reports"));
  EXPECT_EQ(read_text(f.beta() / "profile/logs/latest.log"), "beta log");

  // Nothing left to remove is no failure either.
  EXPECT_TRUE(wipe_instance_downloads(f.data, f.alpha()).empty());
  EXPECT_TRUE(wipe_instance_downloads(f.data, f.data / "instances/none").empty());
}

#ifndef _WIN32
// Marks a file or folder immutable (even root cannot unlink it or, for a
// folder, its entries) for as long as it lives.
class Immutable {
 public:
  explicit Immutable(fs::path p) : path_(std::move(p)) { ok_ = set(true); }
  ~Immutable() {
    if (ok_) (void)set(false);
  }
  bool ok() const { return ok_; }

 private:
  bool set(bool on) const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }
  fs::path path_;
  bool ok_ = false;
};
#endif

// A file the pack cannot lose (held open on Windows, immutable here) and,
// here, a pool folder whose entry cannot go.
TEST(Reinstall, PackAndPoolFailuresAreNamedAndPlayDoesNotStart) {
  AppHarness h;
  auto app = h.app("http://127.0.0.1:1");
  DataFolder f(h.data());
  write_text(f.alpha() / "pack/mods/held.jar", "held");
  write_text(h.data() / "pack-pool/dd" / ("dd" + std::string(62, '0')), "pinned");
  fs::create_hard_link(h.data() / "pack-pool/dd" / ("dd" + std::string(62, '0')), f.alpha() / "pack/mods/pinned.jar");
  test::UndeletableFile held(f.alpha() / "pack/mods/held.jar");
  if (!held.made()) GTEST_SKIP() << "this file system cannot keep a file from removal";
#ifndef _WIN32
  Immutable pool_folder(h.data() / "pack-pool/dd");
  if (!pool_folder.ok()) GTEST_SKIP() << "this file system cannot mark files immutable";
#endif

  app->session = test::test_session();
  app->instances = {listed("alpha"), listed("beta")};
  app->selected_instance = "alpha";
  app->reinstall_selected_instance();
  ASSERT_TRUE(app->reinstall_rx);
  EXPECT_TRUE(test::frames_until(*app, [&] { return !app->reinstall_rx; }));

  auto* error = std::get_if<PlayPhase::Error>(&app->play_phase);
  ASSERT_TRUE(error) << app->play_phase.index();
  if (test::kPermissionBits) {
    EXPECT_EQ(error->text, "Не удалось очистить: pack: Operation not permitted; pool: Operation not permitted. "
                           "Закройте Minecraft если он запущен.");
  } else {  // the system's own words for a file in use
    EXPECT_TRUE(error->text.starts_with("Не удалось очистить: pack: ")) << error->text;
    EXPECT_TRUE(error->text.ends_with(". Закройте Minecraft если он запущен.")) << error->text;
  }
  EXPECT_EQ(app->sync_generation->load(), 0u) << "Play did not start";
  // The steps after a failure still ran.
  EXPECT_FALSE(fs::exists(h.data() / "runtime" / (OZO_RUNTIME_TAG "-java17")));
  EXPECT_FALSE(fs::exists(f.alpha() / "profile/logs"));
  EXPECT_EQ(read_text(f.alpha() / "profile/saves/Мир/level.dat"), "world");
}

TEST(Reinstall, RefusedWhileTheGameADownloadOrACheckRuns) {
  AppHarness h;
  auto app = h.app("http://127.0.0.1:1");
  DataFolder f(h.data());
  app->session = test::test_session();
  app->instances = {listed("alpha")};

  test::TempDir dir;
  const fs::path java = test::write_program(dir / "java", {test::step::sleep(std::chrono::seconds(30))});
  auto game = spawn_game_process(GameCommand(java, dir.path()), java, dir.path(), nullptr);
  ASSERT_TRUE(game) << game.error().text();
  app->play_phase = PlayPhase::Playing{game->pid()};
  app->game_process.emplace(std::move(*game));
  app->reinstall_selected_instance();
  EXPECT_TRUE(phase_is_error(*app, "Minecraft запущен — закройте его перед переустановкой"));
  EXPECT_FALSE(app->reinstall_rx);
  app->game_process->kill();
  (void)app->game_process->wait();
  app->game_process.reset();

  auto [sync_tx, sync_rx] = channel<SyncEvent>();
  app->sync_rx = std::move(sync_rx);
  app->reinstall_selected_instance();
  EXPECT_TRUE(phase_is_error(*app, "Сейчас идёт скачивание — дождитесь окончания"));
  app->sync_rx.reset();

  auto [verify_tx, verify_rx] = channel<VerifyReport>();
  app->verify_rx = std::move(verify_rx);
  app->reinstall_selected_instance();
  EXPECT_TRUE(phase_is_error(*app, "Сейчас идёт скачивание — дождитесь окончания"));
  app->verify_rx.reset();

  app->instances = {listed("../beta")};
  app->reinstall_selected_instance();
  EXPECT_TRUE(phase_is_error(*app, "Недопустимый идентификатор сервера: ../beta"));
  app->instances.clear();
  app->reinstall_selected_instance();
  EXPECT_TRUE(phase_is_error(*app, "Версия не выбрана — нечего переустанавливать"));

  EXPECT_FALSE(app->reinstall_rx);
  EXPECT_EQ(read_text(f.pool("aa")), "own");
  EXPECT_EQ(read_text(f.alpha() / "pack/mods/own.jar"), "own");
  EXPECT_EQ(read_text(f.alpha() / "profile/logs/latest.log"), "log");
  EXPECT_TRUE(fs::exists(h.data() / "runtime" / OZO_RUNTIME_TAG / kJavaExeRelative));
}

TEST(Reinstall, WipeThenPlayForTheSameProject) {
  AppHarness h;
  auto app = h.app("http://127.0.0.1:1");
  DataFolder f(h.data());
  app->session = test::test_session();
  app->instances = {listed("alpha"), listed("beta")};
  app->selected_instance = "gone";  // not listed: the first project

  app->reinstall_selected_instance();
  ASSERT_TRUE(app->reinstall_rx);
  EXPECT_EQ(app->activity_instance, "alpha");
  EXPECT_TRUE(std::holds_alternative<PlayPhase::Connecting>(app->play_phase));
  ASSERT_TRUE(test::frames_until(*app, [&] { return !app->reinstall_rx; }));
  // The Play that follows may already have made a fresh, empty pack folder.
  EXPECT_FALSE(fs::exists(f.alpha() / "pack/mods/own.jar"));
  EXPECT_FALSE(fs::exists(f.alpha() / "pack/config"));
  EXPECT_EQ(app->sync_generation->load(), 1u) << "Play started once";
  EXPECT_EQ(app->status_text, "Загружаю «alpha»…");
  // The sync against the closed port ends in its own error.
  EXPECT_TRUE(test::frames_until(*app, [&] { return !app->sync_rx; }));
}

TEST(Reinstall, TheWorkersEndIsNeverLostAndPlayFollowsOnlyTheSameSelection) {
  AppHarness h;
  auto app = h.app("http://127.0.0.1:1");
  app->session = test::test_session();
  app->instances = {listed("alpha"), listed("beta")};
  app->selected_instance = "alpha";

  {  // A worker that ends without its message.
    auto [tx, rx] = channel<ReinstallOutcome>();
    app->reinstall_rx = std::move(rx);
    app->play_phase = PlayPhase::Connecting{"Удаляем файлы проекта…"};
  }
  run_frame(*app);
  EXPECT_FALSE(app->reinstall_rx);
  EXPECT_TRUE(phase_is_error(*app, "Переустановка прервалась, не сообщив результата"));

  auto [tx, rx] = channel<ReinstallOutcome>();
  app->reinstall_rx = std::move(rx);
  app->play_phase = PlayPhase::Connecting{"Удаляем файлы проекта…"};
  app->activity_instance = "alpha";
  // A Play press while the wipe runs neither cancels nor starts anything.
  app->play_pressed = true;
  run_frame(*app);
  EXPECT_FALSE(app->play_pressed);
  EXPECT_TRUE(app->reinstall_rx);
  EXPECT_TRUE(std::holds_alternative<PlayPhase::Connecting>(app->play_phase));
  EXPECT_EQ(app->sync_generation->load(), 0u);

  // The player picked another project while the files went.
  app->selected_instance = "beta";
  tx.send(ReinstallOutcome{"alpha", {}});
  run_frame(*app);
  EXPECT_FALSE(app->reinstall_rx);
  EXPECT_EQ(app->play_phase, PlayPhase(PlayPhase::Ready{}));
  EXPECT_EQ(app->sync_generation->load(), 0u);
  EXPECT_EQ(app->status_text, "Файлы «alpha» удалены — нажмите «ИГРАТЬ», чтобы скачать заново");
}

TEST(Reinstall, AStorageMoveWaitsForTheWipe) {
  AppHarness h;
  auto app = h.app("http://127.0.0.1:1");
  auto [tx, rx] = channel<ReinstallOutcome>();
  app->reinstall_rx = std::move(rx);
  app->settings.storage_target = h.tmp / "elsewhere";
  app->start_storage_move();
  EXPECT_FALSE(app->storage_move_rx);
  EXPECT_TRUE(app->settings.storage_error);
}

}  // namespace
}  // namespace ozo
