// Where the session token outlives the process: the credential store first,
// a 0600 file in the data folder second.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.h"

namespace ozo {

std::filesystem::path session_secret_path();
std::optional<std::string> load_session_token();
void store_session_token(const std::string& token);
void delete_session_token();
void remove_legacy_session_token();

inline constexpr std::string_view kTokenCredentialService = "ozo-launcher";
inline constexpr std::string_view kTokenCredentialUser = "session-token";

// The token store over an explicit credential store and data folder; the
// functions above use the system's store and data_dir(). Never fails towards
// the caller: problems become "[ token_store ]" lines on standard error.
class TokenStore {
 public:
  TokenStore(CredentialStore& credentials, std::filesystem::path data_dir);

  std::filesystem::path secret_path() const;  // session.secret
  std::filesystem::path legacy_path() const;  // session.token

  std::optional<std::string> load() const;
  void store(const std::string& token) const;
  void forget() const;
  void remove_legacy() const;

 private:
  CredentialStore& credentials_;
  std::filesystem::path data_dir_;
};

}  // namespace ozo
