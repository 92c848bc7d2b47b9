// The play state of the App, which the launch moves on: shared by the
// application core and the launch, so it lives with the lower of the two.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "sync/sync_messages.h"

namespace ozo {

namespace play_phases {
struct Ready {
  bool operator==(const Ready&) const = default;
};
// The latest status line of the start of the sync.
struct Connecting {
  std::string text;
  bool operator==(const Connecting&) const = default;
};
// The latest progress snapshot of the sync.
struct Downloading {
  SyncProgress progress;
  bool operator==(const Downloading&) const = default;
};
struct Verifying {
  bool operator==(const Verifying&) const = default;
};
struct Launching {
  bool operator==(const Launching&) const = default;
};
struct Playing {
  std::uint32_t pid = 0;
  bool operator==(const Playing&) const = default;
};
// The reason shown to the player.
struct Error {
  std::string text;
  bool operator==(const Error&) const = default;
};
}  // namespace play_phases

// The play state of the App; a new phase replaces the old one whole.
struct PlayPhase : std::variant<play_phases::Ready, play_phases::Connecting, play_phases::Downloading,
                                play_phases::Verifying, play_phases::Launching, play_phases::Playing,
                                play_phases::Error> {
  using Ready = play_phases::Ready;
  using Connecting = play_phases::Connecting;
  using Downloading = play_phases::Downloading;
  using Verifying = play_phases::Verifying;
  using Launching = play_phases::Launching;
  using Playing = play_phases::Playing;
  using Error = play_phases::Error;
  using variant::variant;
};

// The short label of the phase ("Готов", "Скачивание", ...).
std::string_view play_phase_word(const PlayPhase& phase);

// Fill of the download bar: fetched ÷ total, at most 1; 0 when the total is 0.
float download_fill(const SyncProgress& progress);

}  // namespace ozo
