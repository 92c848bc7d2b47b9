// The storage move seen from the App: its messages are applied by the job
// poll whatever page is open, and afterwards the App names the folder now in
// use.
#include <gtest/gtest.h>

#include <fstream>

#include "core/write_freeze.h"
#include "platform/install_location.h"
#include "support/app_harness.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using test::AppHarness;
using test::frames_until;

// The members are order-dependent: root and store are built from h.tmp, so h has to come first.
// The App holds a hook that captures this harness by pointer, so the harness must outlive it; the
// tests declare m before app, which destroys the App first.
struct MoveHarness {
  AppHarness h;
  fs::path root = h.tmp.path() / "old" / "OZO Launcher";
  fs::path store = h.tmp.path() / "config" / "registry.json";

  // An App that works in <root>/game_data and has never drawn the settings page.
  std::unique_ptr<App> app() {
    AppEnv e = h.env();
    e.data_dir = root / "game_data";
    // The same directory is carried in two places, and both have to name root/game_data or the
    // launch side would work elsewhere.
    e.launch.data_dir = e.data_dir;
    fs::create_directories(e.data_dir);
    std::ofstream(e.data_dir / "config.json") << "{}";
    // The new location is recorded in a file under the temp directory, so a run leaves the user's
    // own record alone.
    e.storage_move_hooks.write_location = [this](const fs::path& r) { return write_install_location_to(store, r); };
    e.storage_move_hooks.journal_file = h.tmp.path() / "config" / "storage-move.json";
    e.storage_move_hooks.remove_later = [](const std::vector<fs::path>&) {};
    auto a = std::make_unique<App>(std::move(e));
    a->config.backend_url = "http://127.0.0.1:1";
    a->session = Session{"tok", "uuid", "player", ""};
    return a;
  }
};

TEST(StorageSlots, TheJobPollEndsAMoveOnAnyPage) {
  MoveHarness m;
  auto app = m.app();
  const fs::path picked = m.h.tmp.path() / "elsewhere";
  app->settings.storage_target = picked;
  app->start_storage_move();
  ASSERT_TRUE(app->settings.storage_moving);
  // No frame has run since the move began, so its messages are still unread and the moving flag is
  // up. Play must be refused with exactly this text.
  app->start_play();
  EXPECT_EQ(app->play_phase, PlayPhase(PlayPhase::Error{"Идёт перенос папки лаунчера — дождитесь окончания"}));

  ASSERT_TRUE(frames_until(*app, [&] { return !app->settings.storage_moving; }));
  ASSERT_TRUE(app->settings.storage_done) << app->settings.storage_error.value_or("");
  EXPECT_FALSE(app->storage_move_rx);
  const fs::path new_root = picked / "OZO Launcher";
  EXPECT_EQ(app->storage_root_in_use(), new_root);
  EXPECT_EQ(app->data_dir_in_use(), new_root / "game_data");
  EXPECT_TRUE(fs::exists(new_root / "game_data" / "config.json"));
  thaw_writes();
}

TEST(StorageSlots, AFailedMoveOffTheSettingsPageFreesPlay) {
  MoveHarness m;
  auto app = m.app();
  const fs::path picked = m.h.tmp.path() / "full";
  fs::create_directories(picked / "OZO Launcher");
  // The move appends "OZO Launcher" to the picked folder, so the stray file has to sit in that
  // subfolder to make the destination non-empty.
  std::ofstream(picked / "OZO Launcher" / "x") << "x";
  app->settings.storage_target = picked;
  app->start_storage_move();
  ASSERT_TRUE(frames_until(*app, [&] { return !app->settings.storage_moving; }));
  ASSERT_TRUE(app->settings.storage_error);
  EXPECT_TRUE(app->settings.storage_error->starts_with("Папка назначения уже существует и не пуста"));
  EXPECT_EQ(app->storage_root_in_use(), m.root);

  app->start_play();
  // Only the refusal is ruled out. With an unreachable backend, play may still end in some other
  // phase or error.
  EXPECT_NE(app->play_phase, PlayPhase(PlayPhase::Error{"Идёт перенос папки лаунчера — дождитесь окончания"}));
}

}  // namespace
}  // namespace ozo
