// The account records the profile shows: the account itself, the play
// statistics, the login sessions and the currency history. Each reader takes
// the whole reply body; only blanks may follow the value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/pirra_tx.h"
#include "core/error.h"
#include "core/json.h"

namespace ozo {

// GET /api/account/me. Every field may be absent; optional ones also null.
struct AccountMe {
  std::int64_t id = 0;
  std::string username;
  std::string minecraft_username;
  std::optional<std::string> email;
  bool email_verified = false;
  std::string uuid_mc;
  std::int64_t created_at = 0;  // Unix seconds
  std::optional<std::int64_t> last_login_at;
  bool is_super = false;
  bool is_admin = false;
  std::string role;
  std::optional<std::int64_t> banned_at;
  std::optional<std::string> banned_reason;
  std::optional<std::string> hwid_hash;
  std::int64_t pirra_balance = 0;
  std::int64_t mc_sessions_week = 0;
  std::int64_t mc_sessions_month = 0;
  std::optional<std::string> favorite_instance_id;
  std::optional<std::string> favorite_instance_name;
  std::optional<std::string> last_launcher_version;
  std::optional<std::string> last_platform;
  bool operator==(const AccountMe&) const = default;
};

// One entry of the statistics' per-server list (objects only).
struct PerServerStat {
  std::string instance_id;
  std::string name;  // may be empty: the id stands in
  std::int64_t playtime_seconds = 0;
  std::int64_t sessions = 0;
  std::int64_t last_seen = 0;  // Unix seconds
  bool operator==(const PerServerStat&) const = default;
};

// GET /api/account/stats; a 404 stores the empty record.
struct AccountStats {
  std::int64_t total_playtime_seconds = 0;
  std::int64_t total_sessions = 0;
  std::vector<PerServerStat> per_server;
  bool operator==(const AccountStats&) const = default;
};

// One login session of the account.
struct SessionItem {
  std::string id;
  std::string kind;  // "admin", "client", "launcher", "web" or another word
  std::string user_agent;
  std::string client_ip;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  std::int64_t last_used_at = 0;
  bool current = false;
  bool operator==(const SessionItem&) const = default;
};

// GET /api/account/sessions; a 404 stores the empty list.
struct AccountSessions {
  std::vector<SessionItem> items;
  bool operator==(const AccountSessions&) const = default;
};

// GET /api/pirra/history?limit=50: the transactions in reply order.
struct HistoryResp {
  std::vector<PirraTx> transactions;
  bool operator==(const HistoryResp&) const = default;
};

// AccountMe, AccountStats, AccountSessions and SessionItem also read the
// array form (values in declaration order, missing ones at the end default).
json::Status read_json(const json::Value& v, AccountMe& out);
json::Status read_json(const json::Value& v, PerServerStat& out);
json::Status read_json(const json::Value& v, AccountStats& out);
json::Status read_json(const json::Value& v, SessionItem& out);
json::Status read_json(const json::Value& v, AccountSessions& out);

// The error is the reader's one-line message.
Result<AccountMe> parse_account_me(std::string_view body);
Result<AccountStats> parse_account_stats(std::string_view body);
Result<AccountSessions> parse_account_sessions(std::string_view body);

// A HistoryResp (object, or its array form whose first value is the list),
// else a bare array of transactions. The error is the message of the
// bare-array attempt.
Result<HistoryResp> parse_history(std::string_view body);

}  // namespace ozo
