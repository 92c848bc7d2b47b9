// The step of the Play flow after the pack verification: repair what it
// found damaged and stop, or prepare the game folder, run the loader's plan
// and start the watchers. Runs on the UI thread over the App's fields.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/instances.h"
#include "backend/session.h"
#include "core/channel.h"
#include "core/repaint.h"
#include "launch/game_process.h"
#include "launch/game_watchers.h"
#include "launch/play_phase.h"
#include "platform/launcher_window.h"
#include "startup/config.h"
#include "sync/manifest.h"
#include "sync/verify.h"

namespace ozo {

// The App's fields that the launch reads and changes.
struct LaunchAppState {
  std::optional<Manifest>& pending_manifest;
  const std::optional<Session>& session;
  const std::vector<InstanceInfo>& instance_list;
  const std::optional<std::string>& selected_instance_id;
  const std::optional<std::string>& play_instance_id;
  const Config& config;
  PlayPhase& play_phase;
  std::string& status_text;
  std::optional<GameProcess>& game_process;
  std::optional<Receiver<std::string>>& game_log_slot;
  std::shared_ptr<std::atomic<bool>>& log_follower_stop;
  std::deque<std::string>& game_log;
  bool& game_ready_seen;
  RepaintHandle gui_context;
  LauncherWindowHandle window;
};

using LaunchPlan = std::function<Result<GameProcess>(const std::filesystem::path& pack_dir,
                                                     const std::filesystem::path& game_dir,
                                                     const std::filesystem::path& assets_dir, const LaunchContext&)>;
using LoaderLaunchPlan = std::function<Result<GameProcess>(
    const std::filesystem::path& pack_dir, const std::filesystem::path& game_dir,
    const std::filesystem::path& assets_dir, const LaunchContext&, std::string_view loader)>;

struct LaunchPlans {
  LaunchPlan forge;
  LoaderLaunchPlan fabric;
  LaunchPlan vanilla;
};

// The plans of the three loader families.
LaunchPlans default_launch_plans();

// What differs between the launcher and a test.
struct LaunchEnv {
  std::filesystem::path data_dir;
  LaunchPlans plans;
  FollowTiming follow_timing;
};

// data_dir() and the real plans.
LaunchEnv default_launch_env();

struct RepairTally {
  std::uint64_t pack_deleted = 0;
  std::uint64_t pool_deleted = 0;
  std::uint64_t cross_deleted = 0;
  std::uint64_t cross_quarantined = 0;
  std::vector<std::string> errors;
};

// Removes the damaged files from the instance's pack, their entries from the
// pool (only when an entry really fails its digest) and the same files from
// the other instances' packs (only copies that hold the damaged content: the
// same file as the damaged pack file or pool entry, or the same bytes).
// Writes the "cross-repair: " and "verify: " lines to standard error.
RepairTally repair_damaged_files(const std::vector<BadFile>& bad, const std::filesystem::path& data_dir,
                                 std::string_view instance_id, const std::vector<std::string>& other_instances);

// The player's text after a repair ("Целостность пака нарушена ...").
std::string repair_report_text(const std::vector<BadFile>& bad, const RepairTally& tally);

// The App's launch_game; `report` is consumed.
void launch_game(LaunchAppState app, VerifyReport report, const LaunchEnv& env);
void launch_game(LaunchAppState app, VerifyReport report);

}  // namespace ozo
