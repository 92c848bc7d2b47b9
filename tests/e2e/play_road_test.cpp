// The Play road of a player in the real launcher, checked on disk, in the
// running game and in the development platform's request log:
// - the first Play of a project syncs its whole pack into the data folder and
//   starts the fake game with the authentication agent and the player's name;
//   the status pill follows the game on the home page and opens the project;
//   "ОСТАНОВИТЬ" ends the game, and the button and the pill are at rest again;
// - a second project whose pack shares all but one file with the first
//   fetches that one file alone: the rest comes from the pool;
// - a file damaged on disk (in the pool and the pack alike, as they share it)
//   is found by the check before the launch; the next Play fetches it once,
//   and the game starts from the mended pack.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <thread>

#include <algorithm>
#include <fstream>
#include <set>

#include "core/files.h"
#include "demo_platform.h"
#include "launch/launch_fixtures.h"
#include "road.h"
#include "support/play_walk.h"
#include "support/real_program.h"
#include "support/sync_fixtures.h"
#include "ui/kit/theme.h"

namespace ozo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kClassic = "classic-creative";
const std::string kOwnFile = "config/ozo-demo.txt";  // the one file the two packs do not share
const std::string kDamaged = "client.jar";

// The status pill in the bottom-right corner of the window: its phase bar
// along the left edge, and a point inside it.
constexpr int kPillBarX = 1180 - 342 + 1;
constexpr int kPillY = 700 - 100 + 39;
constexpr int kPillX = 1180 - 342 + 160;

bool pill_shows_playing(const Screenshot& s) { return near(s.at(kPillBarX, kPillY), ui::ACCENT, 14); }
bool home_shown(const Screenshot& s) { return road::rail_shows(s, road::RailEntry::Home); }

// The manifest paths the launcher fetched of a project's pack, on every
// address of the platform, as single files and inside batches; sorted.
std::vector<std::string> file_requests(devplatform::DemoPlatform& platform, const std::string& id) {
  std::vector<std::string> out;
  for (PackServer* pack : platform.packs(id)) {
    std::set<std::string> manifest;
    for (const auto& f : pack->files()) manifest.insert(f.path);
    for (auto source : {PackServer::Source::Backend, PackServer::Source::Cdn, PackServer::Source::Batch})
      for (auto& path : pack->requested(source))
        if (manifest.count(path)) out.push_back(path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> added(std::vector<std::string> after, const std::vector<std::string>& before) {
  std::vector<std::string> out;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(out));
  return out;
}

fs::path pack_dir(const RealLauncher& l, const std::string& id) { return l.data_dir() / "instances" / id / "pack"; }
fs::path game_dir(const RealLauncher& l, const std::string& id) { return l.data_dir() / "instances" / id / "profile"; }

// Every file of the served pack is in the instance's pack folder, byte for byte.
::testing::AssertionResult pack_synced(const RealLauncher& l, PackServer& pack) {
  for (const auto& f : pack.files()) {
    auto got = read_file(pack_dir(l, pack.instance_id()) / f.path);
    if (!got) return ::testing::AssertionFailure() << f.path << " is missing: " << got.error().text();
    if (*got != f.data) return ::testing::AssertionFailure() << f.path << " differs from the served file";
  }
  return ::testing::AssertionSuccess() << pack.files().size() << " files";
}

struct GameSeen {
  pid_t pid = -1;
  std::vector<std::string> args;
};

// The running process started in `game`, found by its game folder argument;
// no pid and no arguments when no such process runs.
GameSeen find_game(const fs::path& game) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto raw = read_file(entry.path() / "cmdline");
    if (!raw || raw->empty()) continue;
    std::vector<std::string> args;
    for (std::size_t at = 0; at < raw->size();) {
      const std::size_t end = std::min(raw->find('\0', at), raw->size());
      args.push_back(raw->substr(at, end - at));
      at = end + 1;
    }
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "--gameDir" && fs::path(args[i + 1]) == game) return {std::stoi(name), args};
  }
  return {};
}

std::vector<std::string> game_command_line(const fs::path& game) { return find_game(game).args; }

bool has_pair(const std::vector<std::string>& args, std::string_view key, std::string_view value) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == key && args[i + 1] == value) return true;
  return false;
}

// The fake game of `id` runs signed in as the demo player, with the agent.
void expect_game_signed_in(const RealLauncher& l, const std::string& id) {
  std::vector<std::string> args;
  EXPECT_TRUE(wait_until([&] { return !(args = game_command_line(game_dir(l, id))).empty(); }, 30s))
      << "no game process for " << id;
  EXPECT_TRUE(std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.starts_with("-javaagent:"); }));
  EXPECT_TRUE(has_pair(args, "--username", "demo"));
  const fs::path log = game_dir(l, id) / "minecraft.log";
  EXPECT_TRUE(wait_until([&] { return log_holds(log, "Setting user: demo"); }, 60s)) << id;
  if (agent_is_fixture()) {
    EXPECT_TRUE(log_holds(log, "ozo-test-agent: ")) << id;
  }
}

// Flips bytes in the middle of `file` in place: the same file (and so the
// pool entry linked to it), the same size, other content.
// Opens the project in `column` of the home grid, waits for its ready button
// with the picture in `accent` and presses Play until the game runs; the
// screenshots are named "{shot}-page", "-ready", "-pressed" and "-playing".
Result<Screenshot> play_from_home(RealLauncher& l, int column, ui::Color32 accent, const std::string& shot) {
  auto page = road::open_project(l, column, shot + "-page");
  if (!page) return page;
  if (auto ready = l.wait_screen(shot + "-ready", ready_with_picture(accent), 60s); !ready) return ready;
  if (auto pressed = press_until(l, kPlayX, kButtonY, shot + "-pressed", settled_ready(accent), left_ready, 60s);
      !pressed)
    return pressed;
  return l.wait_screen(shot + "-playing", shows_playing, 180s);
}

void damage_in_place(const fs::path& file) {
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f);
  f.seekg(0, std::ios::end);
  const auto size = static_cast<std::streamoff>(f.tellg());
  ASSERT_GT(size, 64);
  std::string middle(16, '\0');
  f.seekg(size / 2);
  f.read(middle.data(), 16);
  for (char& c : middle) c = static_cast<char>(~c);
  f.seekp(size / 2);
  f.write(middle.data(), 16);
  ASSERT_TRUE(f.flush());
}

TEST(PlayRoadProgram, PlaySyncsLaunchesSharesThePoolAndMendsADamagedFile) {
  OZO_REQUIRE_REAL_PROGRAM();
  // The fake game keeps running until it is stopped.
  auto run = road::start_signed_in({.name = "road-play", .env = {std::string(kGameRunsLong)}});
  ASSERT_TRUE(run) << run.error().text();
  RealLauncher& l = **run;
  devplatform::DemoPlatform& platform = *l.platform();

  // The two vanilla projects share every file but their own config.
  const std::vector<PackServer*> swamp = platform.packs(kSwamp);
  const std::vector<PackServer*> classic = platform.packs(kClassic);
  ASSERT_FALSE(swamp.empty());
  ASSERT_FALSE(classic.empty());
  {
    std::vector<std::string> differing;
    for (const auto& f : classic[0]->files()) {
      auto same = std::find_if(swamp[0]->files().begin(), swamp[0]->files().end(),
                               [&](const PackFileSpec& s) { return s.path == f.path && s.data == f.data; });
      if (same == swamp[0]->files().end()) differing.push_back(f.path);
    }
    ASSERT_EQ(differing, std::vector<std::string>{kOwnFile});
  }

  // ---- The first Play: the whole pack, the game signed in, the pill, stop.
  auto playing = play_from_home(l, 0, kSwampAccent, "real-road-play");
  ASSERT_TRUE(playing) << playing.error().text() << "\n" << l.log();
  EXPECT_TRUE(pack_synced(l, *swamp[0]));
  expect_game_signed_in(l, kSwamp);
  {
    // Each distinct file fetched once at most: the pack's copies of one
    // library share a pool entry.
    const auto fetched = file_requests(platform, kSwamp);
    EXPECT_EQ(std::adjacent_find(fetched.begin(), fetched.end()), fetched.end());
    EXPECT_FALSE(fetched.empty());
  }

  // Elsewhere in the launcher the pill shows the running game; a click on it
  // opens the project again.
  auto home = click_until(l, kBackX, kBackY, "real-road-play-pill", pill_shows_playing, 15s);
  ASSERT_TRUE(home) << home.error().text() << "\n" << l.log();
  auto back = click_until(l, kPillX, kPillY, "real-road-play-from-pill", [](const Screenshot& s) {
    return road::project_page_shown(s) && shows_playing(s);  // settled, not sliding in
  }, 15s);
  ASSERT_TRUE(back) << back.error().text() << "\n" << l.log();

  auto stopped =
      press_until(l, kPlayX, kButtonY, "real-road-play-stopped", shows_playing, settled_ready(kSwampAccent), 60s);
  ASSERT_TRUE(stopped) << stopped.error().text() << "\n" << l.log();
  EXPECT_TRUE(wait_until([&] { return game_command_line(game_dir(l, kSwamp)).empty(); }, 30s))
      << "the game still runs";
  EXPECT_FALSE(log_holds(game_dir(l, kSwamp) / "minecraft.log", "Stopping worker threads"))
      << "the game ended by itself rather than by the stop";
  auto rest = click_until(l, kBackX, kBackY, "real-road-play-home-at-rest", [](const Screenshot& s) {
    return home_shown(s) && !pill_shows_playing(s);
  }, 15s);
  ASSERT_TRUE(rest) << rest.error().text() << "\n" << l.log();

  // ---- A second project: only the file the pool lacks is fetched.
  const auto swamp_fetched = file_requests(platform, kSwamp);
  ASSERT_TRUE(file_requests(platform, kClassic).empty());
  playing = play_from_home(l, 1, kClassicAccent, "real-road-second");
  ASSERT_TRUE(playing) << playing.error().text() << "\n" << l.log();
  EXPECT_TRUE(pack_synced(l, *classic[0]));
  EXPECT_EQ(file_requests(platform, kClassic), std::vector<std::string>{kOwnFile});
  EXPECT_EQ(file_requests(platform, kSwamp), swamp_fetched);
  // One copy on disk: both packs link the pool's entry.
  EXPECT_TRUE(fs::equivalent(pack_dir(l, kSwamp) / kDamaged, pack_dir(l, kClassic) / kDamaged));
  expect_game_signed_in(l, kClassic);
  stopped = press_until(l, kPlayX, kButtonY, "real-road-second-stopped", shows_playing, settled_ready(kClassicAccent),
                        60s);
  ASSERT_TRUE(stopped) << stopped.error().text() << "\n" << l.log();

  // ---- A damaged file: found before the launch, fetched once, mended.
  const fs::path damaged = pack_dir(l, kSwamp) / kDamaged;
  damage_in_place(damaged);
  std::string served;
  for (const auto& f : swamp[0]->files())
    if (f.path == kDamaged) served = f.data;
  ASSERT_FALSE(served.empty());
  ASSERT_NE(read_file(damaged).value_or(""), served);

  ASSERT_TRUE(click_until(l, kBackX, kBackY, "real-road-repair-home", home_shown, 15s)) << l.log();
  auto page = road::open_project(l, 0, "real-road-repair-page");
  ASSERT_TRUE(page) << page.error().text() << "\n" << l.log();
  ASSERT_TRUE(l.wait_screen("real-road-repair-ready", settled_ready(kSwampAccent), 60s)) << l.log();
  const auto before_repair = file_requests(platform, kSwamp);
  const std::size_t log_mark = l.log().size();
  auto found = press_until(l, kPlayX, kButtonY, "real-road-repair-found", settled_ready(kSwampAccent), shows_error, 120s);
  ASSERT_TRUE(found) << found.error().text() << "\n" << l.log();
  EXPECT_TRUE(l.wait_log("verify: bad=1 pack_deleted=1 pool_deleted=1", 30s, log_mark)) << l.log();
  EXPECT_FALSE(fs::exists(damaged));
  EXPECT_TRUE(game_command_line(game_dir(l, kSwamp)).empty()) << "the game started from a damaged pack";

  // The next Play fetches the file again, and only it, and the game starts.
  fs::remove(game_dir(l, kSwamp) / "minecraft.log");
  playing = press_until(l, kPlayX, kButtonY, "real-road-repair-playing", shows_error, shows_playing, 180s);
  ASSERT_TRUE(playing) << playing.error().text() << "\n" << l.log();
  EXPECT_EQ(read_file(damaged).value_or(""), served);
  EXPECT_EQ(added(file_requests(platform, kSwamp), before_repair), std::vector<std::string>{kDamaged});
  EXPECT_EQ(file_requests(platform, kSwamp).size(), before_repair.size() + 1);
  expect_game_signed_in(l, kSwamp);
  EXPECT_TRUE(l.running());
}

// Where no tray host runs (these tests start the launcher without a session
// bus), the close button ends the launcher; the game it started plays on.
TEST(PlayRoadProgram, ClosingWithoutATrayQuitsAndTheGameKeepsRunning) {
  OZO_REQUIRE_REAL_PROGRAM();
  auto run = road::start_signed_in({.name = "road-close", .env = {std::string(kGameRunsLong)}});
  ASSERT_TRUE(run) << run.error().text();
  RealLauncher& l = **run;

  auto playing = play_from_home(l, 0, kSwampAccent, "real-road-close");
  ASSERT_TRUE(playing) << playing.error().text() << "\n" << l.log();
  GameSeen game;
  ASSERT_TRUE(wait_until([&] { return (game = find_game(game_dir(l, kSwamp))).pid > 0; }, 30s)) << l.log();
  const fs::path game_log = game_dir(l, kSwamp) / "minecraft.log";
  ASSERT_TRUE(wait_until([&] { return log_holds(game_log, "Setting user: demo"); }, 60s));

  ASSERT_TRUE(l.click(1180 - 22, 16));  // the close caption button
  EXPECT_TRUE(wait_until([&] { return !l.running(); }, 15s)) << "the launcher is still running\n" << l.log();
  EXPECT_EQ(l.exit_code(), std::optional<int>(0)) << l.log();

  std::this_thread::sleep_for(1s);
  EXPECT_EQ(find_game(game_dir(l, kSwamp)).pid, game.pid) << "the game ended with the launcher";
  EXPECT_FALSE(log_holds(game_log, "Stopping worker threads"));
  ::kill(game.pid, SIGKILL);
  (void)::waitpid(game.pid, nullptr, 0);  // an orphan of this process once the launcher is gone
}

}  // namespace
}  // namespace ozo::test
