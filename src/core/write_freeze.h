// While the storage move copies the launcher's folder, the launcher's own
// writers (configuration, token file, telemetry, staged builds) must not
// change it: a file written behind the copy would be lost with the old
// folder. Writers ask for a permit per write; the move freezes a folder, which
// waits for the writes in flight and then refuses new ones below it.
#pragma once

#include <filesystem>
#include <optional>
#include <shared_mutex>

namespace ozo {

class WritePermit {
 public:
  explicit WritePermit(std::shared_lock<std::shared_mutex> lock) : lock_(std::move(lock)) {}

 private:
  std::shared_lock<std::shared_mutex> lock_;
};

// A permit held for the duration of one write to `path`, or nothing while
// `path` lies below a frozen folder.
std::optional<WritePermit> permit_write(const std::filesystem::path& path);

// Refuses writes below `folder` (as written and as resolved) from now on;
// returns once the writes in flight have ended. One folder at a time.
void freeze_writes_below(const std::filesystem::path& folder);
void thaw_writes();

// True while `path` lies below the frozen folder.
bool writes_frozen_for(const std::filesystem::path& path);

inline constexpr std::string_view kFrozenWriteText = "папка лаунчера переносится — запись отложена";

}  // namespace ozo
