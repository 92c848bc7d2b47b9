/*
 * Binds loading and updating the configuration to its real path and to the system's session token
 * store.
 */
#include "backend/stored_config.h"

#include "backend/token_store.h"
#include "startup/data_dir.h"

namespace ozo {

Config load_config() { return load_config_at(config_path(), store_session_token); }

Result<Config> update_config(const std::function<void(Config&)>& change) {
  return update_config_at(config_path(), store_session_token, change);
}

}  // namespace ozo
