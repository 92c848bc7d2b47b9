// Messages of the update jobs to the App.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace ozo {

// A progress text of the updater.
struct UpdateText {
  std::string text;
  bool operator==(const UpdateText&) const = default;
};

// Download progress of an update file; total is 0 when the server announced
// no size.
struct UpdateProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const UpdateProgress&) const = default;
};

// The update step has finished.
struct UpdateDone {
  bool operator==(const UpdateDone&) const = default;
};

// A build of this version is verified and staged; it runs after a restart.
struct UpdateStaged {
  std::string version;
  bool operator==(const UpdateStaged&) const = default;
};

using UpdateStatus = std::variant<UpdateText, UpdateProgress, UpdateDone, UpdateStaged>;

}  // namespace ozo
