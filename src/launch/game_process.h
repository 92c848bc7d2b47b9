// The one way a game starts: a plan fills a GameCommand, spawn_game_process
// writes jvm_args.txt, points the game's output at minecraft.log and starts
// Java from an argument vector (never through a shell).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/session.h"
#include "core/error.h"
#include "platform/process.h"
#include "startup/config.h"
#include "sync/manifest.h"

namespace ozo {

class TelemetryState;

// What the launch hands to a plan, borrowed for the duration of the call.
struct LaunchContext {
  Config config;
  std::string instance_id;
  Session session;
  Manifest manifest;
};

// The game's command. A plan creates it with the Java executable and the game
// folder and appends arguments in order; spawn_game_process consumes it.
struct GameCommand {
  std::filesystem::path program;
  std::filesystem::path working_dir;
  std::vector<std::string> args;

  GameCommand() = default;
  GameCommand(std::filesystem::path program_, std::filesystem::path working_dir_)
      : program(std::move(program_)), working_dir(std::move(working_dir_)) {}

  GameCommand& arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
};

// How a game ended: its exit code, or the signal that ended it.
using GameExit = ProcessExit;

// The running game. Owns a process handle, so waiting never confuses it with
// a recycled PID. Move-only; dropping it closes the handle without waiting (a
// game that outlives its handle is reaped by a later try_wait or not at all).
class GameProcess {
 public:
  GameProcess() = default;
  explicit GameProcess(ProcessHandle handle) : handle_(std::move(handle)) {}
  GameProcess(GameProcess&& other) noexcept;
  GameProcess& operator=(GameProcess&& other) noexcept;
  GameProcess(const GameProcess&) = delete;
  GameProcess& operator=(const GameProcess&) = delete;
  ~GameProcess();

  std::uint32_t pid() const { return handle_.pid(); }
  const ProcessHandle& handle() const { return handle_; }
  bool valid() const { return handle_.valid(); }

  // Without waiting: the exit once the game has ended (reaping it), else none.
  Result<std::optional<GameExit>> try_wait();
  // Blocks until the game ends (reaping it).
  Result<GameExit> wait();
  // SIGKILL or TerminateProcess; for tests and shutdown.
  void kill();

 private:
  ProcessHandle handle_;
  std::optional<GameExit> exit_;
};

// The text of jvm_args.txt: header lines, the quoted Java path, then each
// argument on its own line after two blanks, with token values hidden.
std::string jvm_args_text(const GameCommand& command, const std::filesystem::path& java_exe,
                          const std::filesystem::path& game_dir);

// Starts the game: writes game_dir/jvm_args.txt (a failure there is ignored),
// truncates game_dir/minecraft.log and sends stdout and stderr into it, starts
// `program` with `args` in `working_dir` and the launcher's environment. With
// telemetry running it records the PID, two events and starts the thread
// "ozo-mc-log-tail". Errors: "open MC log {path}", "dup MC log handle",
// "spawn java (path: {java_exe})", each over its cause.
Result<GameProcess> spawn_game_process(GameCommand command, const std::filesystem::path& java_exe,
                                       const std::filesystem::path& game_dir);
// The same with an explicit telemetry state (null: telemetry not running).
Result<GameProcess> spawn_game_process(GameCommand command, const std::filesystem::path& java_exe,
                                       const std::filesystem::path& game_dir,
                                       std::shared_ptr<TelemetryState> telemetry);

struct LogTailTiming {
  std::chrono::milliseconds first_wait{800};
  std::chrono::milliseconds poll{500};
  int max_failures = 20;  // the thread ends at the next failed opening in a row
};

// Body of "ozo-mc-log-tail": copies each non-empty line of the game's log into
// the telemetry state. Starts over from the beginning when the log shrank, and
// ends once the game (`game`, when valid) has ended and the log has been read
// to its end, or after too many failed openings in a row.
void game_log_tail(const std::filesystem::path& log_path, std::shared_ptr<TelemetryState> telemetry,
                   ProcessHandle game = {}, LogTailTiming timing = {});

}  // namespace ozo
