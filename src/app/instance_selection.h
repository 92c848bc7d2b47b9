// Which instance the player has selected, and saving the App's
// configuration. Plain functions over the App's fields, run on the UI thread.
#pragma once

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include "backend/instance_choice.h"
#include "core/clock.h"
#include "startup/config.h"

namespace ozo {

// Saves the App's `config`. On failure `status_text` becomes
// "Не удалось сохранить config: {e}" with the outermost message of the error
// alone; success leaves it as it is. `last_channel` belongs to the
// background updater, which may have written it since the App loaded the
// file: the file's value is kept. The save's own error is returned too.
Result<void> persist_config(const Config& config, std::string& status_text);
// "Не удалось сохранить config: {e}" with the outermost message alone.
std::string config_save_failure_text(const Error& error);
Result<void> persist_config_at(const std::filesystem::path& path, const TokenSink& store_token,
                               const Config& config, std::string& status_text);

// Makes `id` the selection in the App and in `config`, saves, and clears
// `last_access_check` so the next access check starts at once. A failed save
// keeps the new selection in memory.
void select_instance(std::string id, std::optional<std::string>& selected_instance, Config& config,
                     std::optional<MonoTime>& last_access_check, std::string& status_text);

}  // namespace ozo
