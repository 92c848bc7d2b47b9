// One secret per (service, user) in the system's credential store.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace ozo {

enum class CredentialFault {
  NotFound,  // no such entry: not a failure for most callers
  Failed,    // anything else; `text` says what
};

struct CredentialError {
  CredentialFault fault = CredentialFault::Failed;
  std::string text;
};

template <class T = void>
using CredentialResult = std::expected<T, CredentialError>;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialResult<std::string> read(std::string_view service, std::string_view user) = 0;
  virtual CredentialResult<> write(std::string_view service, std::string_view user, std::string_view secret) = 0;
  virtual CredentialResult<> remove(std::string_view service, std::string_view user) = 0;
};

// A secret service that never answers would otherwise hold the caller for the
// D-Bus default of 25 s.
inline constexpr std::chrono::milliseconds kCredentialStoreTimeout{3000};

// The system's secret store. Here the freedesktop secret service through
// libsecret (or its file backend when SECRET_BACKEND=file), the secret stored
// as UTF-8 text; every call runs on a helper thread and gives up, cancelling
// it, after `timeout`; with no session bus it fails at once. On Windows,
// Credential Manager: a generic credential named "<user>.<service>", the
// secret as UTF-16 text, persisted for the user's logons.
class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds timeout = kCredentialStoreTimeout) : timeout_(timeout) {}
  CredentialResult<std::string> read(std::string_view service, std::string_view user) override;
  CredentialResult<> write(std::string_view service, std::string_view user, std::string_view secret) override;
  CredentialResult<> remove(std::string_view service, std::string_view user) override;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace ozo
