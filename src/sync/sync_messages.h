// What the sync job tells the App, the cancel flag, and the sync log
// `launcher.log` that every step of a sync writes into.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "sync/manifest.h"

namespace ozo {

struct SyncProgress {
  std::string current_file;
  std::vector<std::string> recent_files;  // oldest first, at most 12
  std::uint64_t files_total = 0;
  std::uint64_t files_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t current_file_size = 0;
  std::uint64_t speed = 0;     // bytes per second
  std::uint64_t eta_secs = 0;  // at most 86400

  bool operator==(const SyncProgress&) const = default;
};

struct SyncEvent {
  struct Status {
    std::string text;
    bool operator==(const Status&) const = default;
  };
  struct Start {
    std::uint64_t files_total = 0;
    std::uint64_t bytes_total = 0;
    bool operator==(const Start&) const = default;
  };
  struct Progress {
    SyncProgress progress;
    bool operator==(const Progress&) const = default;
  };
  struct Done {
    Manifest manifest;
    bool operator==(const Done&) const = default;
  };
  struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
  };

  std::variant<Status, Start, Progress, Done, Failed> value;

  static SyncEvent status(std::string text) { return {Status{std::move(text)}}; }
  static SyncEvent start(std::uint64_t files, std::uint64_t bytes) { return {Start{files, bytes}}; }
  static SyncEvent progress(SyncProgress p) { return {Progress{std::move(p)}}; }
  static SyncEvent done(Manifest m) { return {Done{std::move(m)}}; }
  static SyncEvent failed(std::string text) { return {Failed{std::move(text)}}; }

  template <class V>
  const V* get() const {
    return std::get_if<V>(&value);
  }

  bool operator==(const SyncEvent&) const = default;
};

using SyncSender = Sender<SyncEvent>;
using SyncReceiver = Receiver<SyncEvent>;

// Created false by the App for each sync; only the App sets it.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The text every cancellable step fails with.
inline constexpr std::string_view kCancelledText = "отменено";

// Appends "[{unix_ms}] {message}\n" to `<dir>/launcher.log` through the one
// process-wide buffered writer. Never fails; a line that cannot be written is
// lost.
void append_launcher_log(const std::filesystem::path& dir, std::string_view message);

// Writes out the buffered lines of the open log file and closes it (the next
// line opens it again); failures are ignored. The sync calls it whenever a
// run ends, whatever the outcome.
void flush_launcher_log();

// What the player reads for the failure text of a sync: texts the sync
// already gives in Russian stay as they are; the engine's own English texts
// become one Russian sentence (why the manifest or the files could not be
// had, or that the manifest is broken). The text itself stays in the sync's
// launcher.log and in the "[error-ux]" line on standard error.
std::string sync_failure_user_text(std::string_view failure);

// "0 B", "1023 B", "1.5 KB", "1.0 MB", "5120.0 GB" (powers of 1024).
std::string format_byte_size(std::uint64_t count);

}  // namespace ozo
