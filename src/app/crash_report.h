// What the player sees and gets opened when the game ends with an error:
// the last lines of the game's log and the most relevant crash or log file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "launch/game_process.h"

namespace ozo {

inline constexpr std::size_t kCrashTailLines = 40;
inline constexpr std::string_view kEmptyLogTail = "<minecraft.log пуст или отсутствует>";

// The last `lines` lines of a log in file order, joined with "\n": lines end
// at "\n", a "\r" before it is dropped, a last line without "\n" counts, a
// final "\n" adds no empty line. Reads backwards from the end of the file,
// never more than `max_bytes` of it (a longer tail starts at the first line
// boundary inside that window). Nothing when the file cannot be read, the
// tail is empty or it is not valid UTF-8.
std::optional<std::string> read_log_tail(const std::filesystem::path& log, std::size_t lines = kCrashTailLines,
                                         std::size_t max_bytes = 4 * 1024 * 1024);

// The file to open for the player: the newest "*.txt" in
// `<profile>/crash-reports` written at most 300 whole seconds before `now`
// (or after it; the first listed wins a tie), else `<profile>/logs/latest.log`,
// else `log_path`, when they exist.
std::optional<std::filesystem::path> crash_file_to_open(const std::filesystem::path& profile_dir,
                                                        const std::filesystem::path& log_path, WallTime now);

// The exit status as the crash report writes it. A game ended by a signal
// reports 128 + the signal number, as a shell would.
std::int32_t game_exit_code(const GameExit& exit);

// "Minecraft упал (код {code})\nЛог: {path}\n\n--- последние строки ---\n{tail}"
std::string crash_report_text(std::int32_t code, const std::filesystem::path& log_path, std::string_view tail);

}  // namespace ozo
