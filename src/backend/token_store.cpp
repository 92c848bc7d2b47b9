// Placeholder until the credential store lands.
#include "backend/token_store.h"

#include "startup/data_dir.h"

namespace ozo {

std::filesystem::path session_secret_path() { return data_dir() / "session.secret"; }
std::optional<std::string> load_session_token() { return std::nullopt; }
void store_session_token(const std::string&) {}
void delete_session_token() {}
void remove_legacy_session_token() {}

}  // namespace ozo
