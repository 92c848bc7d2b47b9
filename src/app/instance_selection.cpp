/*
 * Saves the App's configuration by handing update_config a callback that overwrites the stored
 * Config but puts its last_channel back. save_app_config then turns a failure into status text and
 * also returns the error. Selecting an instance changes memory first and then saves along the same
 * path.
 */
#include "app/instance_selection.h"

#include <utility>

#include "backend/stored_config.h"

namespace ozo {
namespace {

Result<void> save_app_config(const Result<Config>& saved, std::string& status_text) {
  if (saved) return {};
  status_text = config_save_failure_text(saved.error());
  return fail(saved.error());
}

// Everything is the App's except last_channel, which only the updater writes.
std::function<void(Config&)> take_app_record(const Config& config) {
  // Holds config by reference, so the callback must not outlive it; both callers pass it straight
  // into the update call.
  return [&config](Config& on_disk) {
    auto last_channel = std::move(on_disk.last_channel);
    on_disk = config;
    on_disk.last_channel = std::move(last_channel);
  };
}

}  // namespace

std::string config_save_failure_text(const Error& error) {
  const auto& chain = error.chain();
  return "Не удалось сохранить config: " + (chain.empty() ? std::string() : chain.front());
}

Result<void> persist_config(const Config& config, std::string& status_text) {
  return save_app_config(update_config(take_app_record(config)), status_text);
}

Result<void> persist_config_at(const std::filesystem::path& path, const TokenSink& store_token,
                               const Config& config, std::string& status_text) {
  return save_app_config(update_config_at(path, store_token, take_app_record(config)), status_text);
}

void select_instance(std::string id, std::optional<std::string>& selected_instance, Config& config,
                     std::optional<MonoTime>& last_access_check, std::string& status_text) {
  // Copies id, because the next line moves it away.
  selected_instance = id;
  config.selected_instance = std::move(id);
  persist_config(config, status_text);
  last_access_check.reset();
}

}  // namespace ozo
