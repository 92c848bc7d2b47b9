/*
 * Turns JSON reply bodies into account, statistics, session and history records. Each parse
 * function hands the body to json::read, which fills a record through the read_json overload for
 * its type; nested lists use the overload of their element type in the same way. The history alone
 * has a second accepted shape and so a second attempt.
 */
#include "account/account_records.h"

#include <utility>

namespace ozo {

using json::ObjectReader;

json::Status read_json(const json::Value& v, AccountMe& out) {
  ObjectReader r(v, ObjectReader::Form::ObjectOrArray);
  // The order of these calls is the value order of the array form, so a new field goes at the end,
  // here and in the struct.
  r.field("id", out.id)
      .field("username", out.username)
      .field("minecraft_username", out.minecraft_username)
      .field("email", out.email)
      .field("email_verified", out.email_verified)
      .field("uuid_mc", out.uuid_mc)
      .field("created_at", out.created_at)
      .field("last_login_at", out.last_login_at)
      .field("is_super", out.is_super)
      .field("is_admin", out.is_admin)
      .field("role", out.role)
      .field("banned_at", out.banned_at)
      .field("banned_reason", out.banned_reason)
      .field("hwid_hash", out.hwid_hash)
      .field("pirra_balance", out.pirra_balance)
      .field("mc_sessions_week", out.mc_sessions_week)
      .field("mc_sessions_month", out.mc_sessions_month)
      .field("favorite_instance_id", out.favorite_instance_id)
      .field("favorite_instance_name", out.favorite_instance_name)
      .field("last_launcher_version", out.last_launcher_version)
      .field("last_platform", out.last_platform);
  // The chained calls return no status of their own; the outcome of the whole chain comes out
  // here.
  return r.finish();
}

json::Status read_json(const json::Value& v, PerServerStat& out) {
  // No form is passed, unlike in the other readers here, so an entry stays an object even when the
  // statistics around it come as an array.
  ObjectReader r(v);
  r.field("instance_id", out.instance_id)
      .field("name", out.name)
      .field("playtime_seconds", out.playtime_seconds)
      .field("sessions", out.sessions)
      .field("last_seen", out.last_seen);
  return r.finish();
}

json::Status read_json(const json::Value& v, AccountStats& out) {
  ObjectReader r(v, ObjectReader::Form::ObjectOrArray);
  // In array form, [3600, 4] gives 3600 seconds, 4 sessions and an empty per_server.
  r.field("total_playtime_seconds", out.total_playtime_seconds)
      .field("total_sessions", out.total_sessions)
      .field("per_server", out.per_server);
  return r.finish();
}

json::Status read_json(const json::Value& v, SessionItem& out) {
  ObjectReader r(v, ObjectReader::Form::ObjectOrArray);
  r.field("id", out.id)
      .field("kind", out.kind)
      .field("user_agent", out.user_agent)
      .field("client_ip", out.client_ip)
      .field("created_at", out.created_at)
      .field("expires_at", out.expires_at)
      .field("last_used_at", out.last_used_at)
      .field("current", out.current);
  return r.finish();
}

json::Status read_json(const json::Value& v, AccountSessions& out) {
  ObjectReader r(v, ObjectReader::Form::ObjectOrArray);
  // The array form nests twice: in [[a, b]] the outer array is the record and the inner one is
  // items.
  r.field("items", out.items);
  return r.finish();
}

Result<AccountMe> parse_account_me(std::string_view body) { return json::read<AccountMe>(body); }
Result<AccountStats> parse_account_stats(std::string_view body) { return json::read<AccountStats>(body); }
Result<AccountSessions> parse_account_sessions(std::string_view body) { return json::read<AccountSessions>(body); }

namespace {

// Holds the wrapped shape only, so that parse_history can tell it from the bare list.
struct HistoryRecord {
  std::vector<PirraTx> transactions;
};

json::Status read_json(const json::Value& v, HistoryRecord& out) {
  ObjectReader r(v, ObjectReader::Form::ObjectOrArray);
  r.field("transactions", out.transactions);
  return r.finish();
}

}  // namespace

Result<HistoryResp> parse_history(std::string_view body) {
  // A bare [{...}, {...}] fails here because its first value is an object, not a list; that error
  // is dropped and the body is read again from the start. An empty [] already succeeds here, as a
  // record with no transactions.
  if (auto record = json::read<HistoryRecord>(body)) return HistoryResp{std::move(record->transactions)};
  auto bare = json::read<std::vector<PirraTx>>(body);
  if (!bare) return std::unexpected(std::move(bare.error()));
  return HistoryResp{std::move(*bare)};
}

}  // namespace ozo
