// The account and currency routes of the fake backend with per-user state:
// the account record, statistics, sessions, e-mail and password changes,
// ending the other sessions, the currency balance and history, and top-ups
// whose confirmation link points at a local payment page of the same server.
// The tests and the local development platform share them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_backend.h"

namespace ozo::test {

struct AccountProfile {
  nlohmann::json me;        // the /api/account/me object
  nlohmann::json stats;     // the /api/account/stats object
  nlohmann::json sessions;  // the items of /api/account/sessions
  nlohmann::json history;   // transactions, newest first
  std::int64_t balance = 0;
  std::map<std::string, std::int64_t> payments;  // pending payment id -> amount
};

class AccountProfiles {
 public:
  // The profile of `user`, made on first use (demo data derived from the name).
  AccountProfile& of(const std::string& user);
  std::map<std::string, AccountProfile>& all() { return profiles_; }
  std::mutex mu;  // taken for every use of the profiles

 private:
  std::map<std::string, AccountProfile> profiles_;
};

// A profile of demo values for `user` (seeded by the name, fixed times).
AccountProfile demo_profile(const std::string& user);

struct AccountRouteHooks {
  // The user a request's bearer token belongs to; none answers 401.
  std::function<std::optional<std::string>(const RecordedRequest&)> user_of;
  // Checks the current password and stores the new one; false: wrong current.
  std::function<bool(const std::string& user, const std::string& current, const std::string& next)> change_password;
  // Base of the payment page links ("http://127.0.0.1:port").
  std::function<std::string()> base_url;
};

void add_account_profile_routes(FakeBackend& be, std::shared_ptr<AccountProfiles> profiles, AccountRouteHooks hooks);

}  // namespace ozo::test
