// Value types the App holds and its jobs send: the play phase, the update
// status (update/update_status.h), the tray command and the friends load
// state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "launch/play_phase.h"
#include "app/tray_command.h"
#include "update/update_status.h"

namespace ozo {

namespace friends_states {
struct NotLoaded {
  bool operator==(const NotLoaded&) const = default;
};
struct Loading {
  bool operator==(const Loading&) const = default;
};
struct Loaded {
  bool operator==(const Loaded&) const = default;
};
struct Failed {
  std::string text;
  bool operator==(const Failed&) const = default;
};
}  // namespace friends_states

struct FriendsState
    : std::variant<friends_states::NotLoaded, friends_states::Loading, friends_states::Loaded, friends_states::Failed> {
  using NotLoaded = friends_states::NotLoaded;
  using Loading = friends_states::Loading;
  using Loaded = friends_states::Loaded;
  using Failed = friends_states::Failed;
  using variant::variant;
};

}  // namespace ozo
