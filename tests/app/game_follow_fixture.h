// The App following a game that a stand-in program plays.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "launch/game_process.h"
#include "launch/run_support.h"
#include "support/app_harness.h"

namespace ozo::test {

class GameFollow : public ::testing::Test {
 protected:
  AppHarness h;
  std::unique_ptr<App> app = h.app("http://127.0.0.1:9");

  std::filesystem::path profile(const std::string& id) const { return h.data() / "instances" / id / "profile"; }

  // A game that runs `steps` with its output in the profile's
  // minecraft.log, followed by the App as `launch_game` leaves it.
  void run_game(const std::string& id, const std::vector<test::ProgramStep>& steps) {
    const std::filesystem::path game_dir = profile(id);
    fs::create_directories(game_dir);
    const std::filesystem::path java = test::write_program(h.tmp / ("game-" + id), steps);
    auto game = spawn_game_process(GameCommand(java, game_dir), java, game_dir, nullptr);
    ASSERT_TRUE(game) << game.error().text();
    app->play_phase = PlayPhase::Playing{game->pid()};
    app->game_process.emplace(std::move(*game));
    app->activity_instance = id;
    app->log_follower_stop = make_stop_flag();
    app->play_session_stop = make_stop_flag();
  }

  bool frames_until(const std::function<bool()>& done) {
    return test::frames_until(*app, done, std::chrono::milliseconds(20000), h.clock.get());
  }
};

}  // namespace ozo::test
