// The settings page's state changes: the memory sliders follow the current
// project, "Сохранить" writes them with the update channel, and the
// confirmation fades.
#include <algorithm>

#include "app/app.h"

namespace ozo {

inline constexpr float kSavedConfirmationSeconds = 1.6f;

void App::sync_settings_project() {
  auto id = resolve_instance_id();
  // Loads the sliders only when the project changes. Reloading for the same project would
  // overwrite values the user has moved but not yet saved.
  if (!id || settings.ram_instance == id) return;
  auto [min_gb, max_gb] = instance_ram(config, *id);
  settings.min_ram_gb = min_gb;
  settings.max_ram_gb = max_gb;
  settings.ram_instance = std::move(id);
}

void App::save_settings() {
  const std::uint32_t min_gb = settings.min_ram_gb;
  const std::uint32_t max_gb = settings.max_ram_gb;
  if (auto id = resolve_instance_id()) {
    // Creates the project's entry if it has none yet.
    InstanceSettings& entry = config.instances[*id];
    entry.min_ram_gb = std::max<std::uint32_t>(min_gb, 1);
    // A maximum below the minimum is raised to it: sliders at 4 and 2 are stored as 4 and 4.
    entry.max_ram_gb = std::max(max_gb, min_gb);
  } else {
    config.min_ram_gb = min_gb;
    config.max_ram_gb = max_gb;
  }
  config.ram_gb = max_gb;
  config.channel = settings.channel;

  persist_config(SaveFrom::Settings);
  settings.saved_timer = kSavedConfirmationSeconds;
  settings.save_error.reset();
}

void App::tick_settings(const FrameInput& frame) {
  // An empty timer means no confirmation is showing, so no further repaint is requested.
  if (!settings.saved_timer) return;
  *settings.saved_timer -= frame.dt;
  // Each frame takes off its own duration, so the confirmation lasts about 1.6 seconds at any
  // frame rate.
  if (*settings.saved_timer <= 0.0f)
    settings.saved_timer.reset();
  else
    repaint_after(std::chrono::milliseconds(16));
}

}  // namespace ozo
