/*
 * Answers account, session and currency requests from JSON state kept in memory per user. A
 * signed-in request passes through one wrapper that resolves the user with a hook, locks the
 * shared profiles, fetches or seeds that user's profile and hands it to the route's handler. A
 * top-up takes two steps: the POST stores a pending payment and returns a link, and opening the
 * confirm page under /pay/ moves the amount into balance and history. That page does not use the
 * user hook; it finds the owner by payment id under the same mutex.
 */
#include "support/account_routes.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "support/sync_fixtures.h"

namespace ozo::test {

namespace {

using AccountJson = nlohmann::json;

Answer account_json_answer(int status, const AccountJson& body) { return Answer::json(status, body.dump()); }
Answer account_error_answer(int status, const std::string& text) { return account_json_answer(status, AccountJson{{"error", text}}); }

// Malformed JSON makes the parser throw, and valid JSON such as an array or a number is not an
// object; both end as nullopt, so handlers need one check before they index by key.
std::optional<AccountJson> body_object(const RecordedRequest& r) {
  try {
    auto j = AccountJson::parse(r.body);
    if (j.is_object()) return j;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// An empty `ref` leaves the ref_text key out instead of sending an empty string. `ref` is
// dereferenced, so it must not be null.
AccountJson tx(std::int64_t id, std::int64_t delta, std::int64_t after, const char* reason, const char* ref, std::int64_t at) {
  AccountJson t{{"id", id}, {"delta", delta}, {"balance_after", after}, {"reason", reason}, {"created_at", at}};
  if (*ref) t["ref_text"] = ref;
  return t;
}

}  // namespace

// The caller must hold `mu`. The returned reference survives later insertions because std::map
// never moves its nodes.
AccountProfile& AccountProfiles::of(const std::string& user) {
  auto it = profiles_.find(user);
  if (it == profiles_.end()) it = profiles_.emplace(user, demo_profile(user)).first;
  return it->second;
}

// Ids and the uuid come from the name's hash and repeat between runs, while the times are offsets
// from the moment of the call. The slices below reach past the 32nd character of the hash, so it
// must be at least that long.
AccountProfile demo_profile(const std::string& user) {
  const std::int64_t now = unix_now();
  const std::string hash = sha256_of(user);
  AccountProfile p;
  // The cast binds before the remainder: a hash starting with 'a' (97) gives 1000 and one starting
  // with '0' (48) gives 1048. Users whose hashes start alike share an id, so profiles are looked
  // up by name. The uuid takes the first 32 hash characters in groups of 8-4-4-4-12.
  p.me = AccountJson{{"id", 1000 + static_cast<int>(hash[0]) % 97},
              {"username", user},
              {"minecraft_username", user},
              {"email", user + "@example.invalid"},
              {"email_verified", true},
              {"uuid_mc", hash.substr(0, 8) + "-" + hash.substr(8, 4) + "-" + hash.substr(12, 4) + "-" +
                              hash.substr(16, 4) + "-" + hash.substr(20, 12)},
              {"created_at", now - 86400 * 214},
              {"last_login_at", now - 3600 * 3},
              {"is_super", false},
              {"is_admin", false},
              {"role", "user"},
              {"banned_at", nullptr},
              {"banned_reason", nullptr},
              {"hwid_hash", sha256_of("device:" + user)},
              {"pirra_balance", 1500},
              {"mc_sessions_week", 4},
              {"mc_sessions_month", 17},
              {"favorite_instance_id", "swamp-survival"},
              {"favorite_instance_name", "Болотное выживание"},
              {"last_launcher_version", "0.1.36"},
              {"last_platform", "linux-x64"}};
  // The entries cover awkward display cases: a very long name, an empty name, a last visit over a
  // year ago and a last_seen of 0.
  AccountJson per_server = AccountJson::array({
      AccountJson{{"instance_id", "swamp-survival"}, {"name", "Болотное выживание"}, {"playtime_seconds", 45000}, {"sessions", 31}, {"last_seen", now - 3600 * 5}},
      AccountJson{{"instance_id", "frog-fabric"}, {"name", "Лягушачий Fabric"}, {"playtime_seconds", 30600}, {"sessions", 12}, {"last_seen", now - 86400 * 2}},
      AccountJson{{"instance_id", "forge-tech"}, {"name", "Техно-болото на Forge с очень длинным именем"}, {"playtime_seconds", 12600}, {"sessions", 9}, {"last_seen", now - 86400 * 12}},
      AccountJson{{"instance_id", "quilt-lily"}, {"name", ""}, {"playtime_seconds", 5400}, {"sessions", 4}, {"last_seen", now - 86400 * 40}},
      AccountJson{{"instance_id", "neo-reeds"}, {"name", "Камыши NeoForge"}, {"playtime_seconds", 1800}, {"sessions", 2}, {"last_seen", now - 86400 * 400}},
      AccountJson{{"instance_id", "vanilla-pond"}, {"name", "Ванильный пруд"}, {"playtime_seconds", 600}, {"sessions", 1}, {"last_seen", 0}},
  });
  // The totals are summed from the list so that they agree with it: 96000 seconds and 59 sessions
  // for the entries above.
  std::int64_t total = 0, sessions = 0;
  for (const auto& s : per_server) {
    total += s["playtime_seconds"].get<std::int64_t>();
    sessions += s["sessions"].get<std::int64_t>();
  }
  p.stats = AccountJson{{"total_playtime_seconds", total}, {"total_sessions", sessions}, {"per_server", per_server}};
  // Exactly one entry is current; it is the one left after the other sessions are revoked. The
  // last entry has an empty agent and address and a last_used_at of 0.
  p.sessions = AccountJson::array({
      AccountJson{{"id", "launcher-" + hash.substr(0, 24)}, {"kind", "launcher"}, {"user_agent", "ozo-launcher/0.1.36"},
           {"client_ip", "127.0.0.1"}, {"created_at", now - 3600 * 3}, {"expires_at", now + 86400 * 30},
           {"last_used_at", now - 30}, {"current", true}},
      AccountJson{{"id", "web-" + hash.substr(24, 8)}, {"kind", "web"},
           {"user_agent", "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0"},
           {"client_ip", "192.0.2.17"}, {"created_at", now - 86400 * 6}, {"expires_at", now + 86400 * 24},
           {"last_used_at", now - 86400 * 2}, {"current", false}},
      AccountJson{{"id", "c" + hash.substr(32, 20)}, {"kind", "client"}, {"user_agent", ""}, {"client_ip", ""},
           {"created_at", now - 7200}, {"expires_at", now + 86400}, {"last_used_at", 0}, {"current", false}},
  });
  // Must equal both pirra_balance above and the balance_after of the newest transaction below.
  p.balance = 1500;
  // Read from the bottom, each balance_after is the previous one plus delta: 500, 700, 1700, 1500.
  // Ids run from 1 without gaps, which the payment page relies on when it numbers the next
  // transaction.
  p.history = AccountJson::array({
      tx(4, -200, 1500, "purchase", "Набор «Кувшинка»", now - 3600 * 20),
      tx(3, 1000, 1700, "topup_yookassa", "Платёж 2f9c", now - 86400 * 3),
      tx(2, 200, 700, "admin_grant", "", now - 86400 * 20),
      tx(1, 500, 500, "topup", "Демо-пополнение", now - 86400 * 60),
  });
  return p;
}

void add_account_profile_routes(FakeBackend& be, std::shared_ptr<AccountProfiles> profiles, AccountRouteHooks hooks) {
  // The handlers share this one copy and keep it alive after this function returns. `user_of` and
  // `base_url` must be set, since calling an empty std::function throws; only `change_password` is
  // tested first.
  auto hooks_ptr = std::make_shared<AccountRouteHooks>(std::move(hooks));
  // Runs `f(profile, request)` for a signed-in user under the profiles' lock.
  auto authed = [&be, profiles, hooks_ptr](std::string method, std::string path,
                                           std::function<Answer(AccountProfile&, const RecordedRequest&,
                                                                const std::string& user)> f,
                                           Match match = Match::Exact) {
    be.route(std::move(method), std::move(path),
             [profiles, hooks_ptr, f = std::move(f)](const RecordedRequest& r) {
               auto user = hooks_ptr->user_of(r);
               if (!user) return account_error_answer(401, "unauthorized");
               // Taken after `user_of` but held while `f` runs, so the `change_password` and
               // `base_url` hooks must not lock `mu` themselves: std::mutex is not recursive and
               // would deadlock.
               std::lock_guard lock(profiles->mu);
               return f(profiles->of(*user), r, *user);
             },
             match);
  };

  authed("GET", "/api/account/me", [](AccountProfile& p, const RecordedRequest&, const std::string&) {
    return account_json_answer(200, p.me);
  });
  authed("GET", "/api/account/stats", [](AccountProfile& p, const RecordedRequest&, const std::string&) {
    return account_json_answer(200, p.stats);
  });
  authed("GET", "/api/account/sessions", [](AccountProfile& p, const RecordedRequest&, const std::string&) {
    return account_json_answer(200, AccountJson{{"items", p.sessions}});
  });
  authed("PUT", "/api/account/profile", [](AccountProfile& p, const RecordedRequest& r, const std::string&) {
    auto body = body_object(r);
    if (!body || !body->contains("email") || !(*body)["email"].is_string()) return account_error_answer(400, "email required");
    const std::string email = (*body)["email"].get<std::string>();
    if (email.find('@') == std::string::npos) return account_error_answer(422, "invalid email");
    // The type test comes first so that a null or absent stored address counts as different.
    if (p.me.value("email", AccountJson()).is_string() && p.me["email"] == email) return account_error_answer(409, "email unchanged");
    p.me["email"] = email;
    // A changed address has to be verified anew.
    p.me["email_verified"] = false;
    return account_json_answer(200, AccountJson::object());
  });
  authed("POST", "/api/account/password",
         [hooks_ptr](AccountProfile&, const RecordedRequest& r, const std::string& user) {
           auto body = body_object(r);
           // The size is tested before indexing because operator[] on a missing key inserts null.
           // A body with "current" and some other key passes the size test, then fails on the null
           // "new".
           if (!body || body->size() != 2 || !(*body)["current"].is_string() || !(*body)["new"].is_string())
             return account_error_answer(400, "current and new required");
           const std::string next = (*body)["new"].get<std::string>();
           if (next.size() < 8) return account_error_answer(422, "password too short");
           // An unset hook answers 403, just like a wrong password.
           if (!hooks_ptr->change_password || !hooks_ptr->change_password(user, (*body)["current"].get<std::string>(), next))
             return account_error_answer(403, "wrong current password");
           return account_json_answer(200, AccountJson::object());
         });
  authed("POST", "/api/account/sessions/revoke-all-others", [](AccountProfile& p, const RecordedRequest&, const std::string&) {
    AccountJson kept = AccountJson::array();
    for (const auto& s : p.sessions)
      if (s.value("current", false)) kept.push_back(s);
    p.sessions = std::move(kept);
    return account_json_answer(200, AccountJson::object());
  });
  authed("GET", "/api/pirra/history", [](AccountProfile& p, const RecordedRequest&, const std::string&) {
    return account_json_answer(200, AccountJson{{"transactions", p.history}});
  });
  authed("GET", "/api/pirra/balance", [](AccountProfile& p, const RecordedRequest&, const std::string&) {
    // History is newest first, so its first five entries are the latest ones.
    AccountJson recent = AccountJson::array();
    for (std::size_t i = 0; i < p.history.size() && i < 5; ++i) recent.push_back(p.history[i]);
    return account_json_answer(200, AccountJson{{"balance", p.balance}, {"recent", recent}});
  });
  authed("POST", "/api/pirra/topup", [hooks_ptr](AccountProfile& p, const RecordedRequest& r, const std::string&) {
    // Shared by all backends in the process, each with its own profiles lock, hence the atomic.
    static std::atomic<int> next_payment{1};
    auto body = body_object(r);
    if (!body || !(*body)["amount_rub"].is_number_integer()) return account_error_answer(400, "amount_rub required");
    const std::int64_t amount = (*body)["amount_rub"].get<std::int64_t>();
    // Both bounds are accepted: 50 and 100000 pass, 49 does not.
    if (amount < 50 || amount > 100000) return account_error_answer(400, "amount out of range");
    const std::string id = "pay-" + std::to_string(next_payment++);
    // Only noted as pending; balance and history stay untouched until the confirm link is opened.
    p.payments[id] = amount;
    return account_json_answer(200, AccountJson{{"payment_id", id}, {"confirmation_url", hooks_ptr->base_url() + "/pay/" + id}});
  });
  // The local payment page: opening its confirm link credits the balance.
  be.route("GET", "/pay/", [profiles](const RecordedRequest& r) {
    // Drops the 5 characters of "/pay/", then the 8 of "/confirm" if present: "/pay/pay-1/confirm"
    // becomes "pay-1".
    std::string rest = r.path.substr(5);
    const bool confirm = rest.ends_with("/confirm");
    if (confirm) rest.resize(rest.size() - 8);
    std::lock_guard lock(profiles->mu);
    for (auto& [user, p] : profiles->all()) {
      (void)user;
      auto it = p.payments.find(rest);
      if (it == p.payments.end()) continue;
      // Copied because the erase below invalidates `it`.
      const std::int64_t amount = it->second;
      if (!confirm) {
        Answer a = Answer::bytes(200,
                                 "<!doctype html><meta charset=utf-8><title>Оплата</title><h1>Демо-оплата: " +
                                     std::to_string(amount) + " руб</h1><p><a href=\"/pay/" + rest +
                                     "/confirm\">Оплатить</a></p>",
                                 "text/html; charset=utf-8");
        return a;
      }
      // Erasing makes confirmation work once; opening the link again ends in the 404 below.
      p.payments.erase(it);
      p.balance += amount;
      const std::int64_t id = static_cast<std::int64_t>(p.history.size()) + 1;
      // Inserted in front to keep newest first, and after the balance changed so that
      // balance_after includes the payment. A first top-up of 500 on a demo profile adds id 5 with
      // balance_after 2000.
      p.history.insert(p.history.begin(), tx(id, amount, p.balance, "topup_yookassa", ("Платёж " + rest).c_str(), unix_now()));
      return Answer::bytes(200, "<!doctype html><meta charset=utf-8><h1>Оплата прошла</h1>", "text/html; charset=utf-8");
    }
    return Answer::text(404, "no such payment");
  }, Match::Prefix);
}

}  // namespace ozo::test
