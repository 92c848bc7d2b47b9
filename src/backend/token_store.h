// Where the session token outlives the process: the credential store first,
// a 0600 file in the data folder second.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ozo {

std::filesystem::path session_secret_path();
std::optional<std::string> load_session_token();
void store_session_token(const std::string& token);
void delete_session_token();
void remove_legacy_session_token();

}  // namespace ozo
