/*
 * Keeps users, two-way friendships and pending requests in one mutex-guarded state and answers the
 * friends routes from it as JSON. A test fills the state through the direct methods, and install()
 * registers handlers that share it, so a change made on one side shows on the other. A handler
 * first finds out who is calling, then takes the lock and holds it while it reads or edits the
 * state and builds the answer. A pending request turns into a friendship when its recipient
 * accepts it, and disappears on either reply.
 */
#include "support/friends_routes.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

namespace ozo::test {

namespace {

using FriendsJson = nlohmann::ordered_json;

Answer friends_json_answer(int status, const FriendsJson& body) { return Answer::json(status, body.dump()); }
Answer friends_error_answer(int status, const std::string& text) { return friends_json_answer(status, FriendsJson{{"error", text}}); }

// The decimal id at the end of `path` after `prefix`; none for anything else.
std::optional<std::int64_t> id_after(const std::string& path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  const std::string rest = path.substr(prefix.size());
  if (rest.empty() || rest.size() > 19) return std::nullopt;
  // A leading minus is left out of the digit check: "-5" gives -5, while "-" alone has no digits
  // and gives none.
  std::size_t i = rest[0] == '-' ? 1 : 0;
  if (i == rest.size()) return std::nullopt;
  // The whole rest must be digits, because stoll stops quietly at the first other character and
  // would read "12/x" as 12.
  for (std::size_t k = i; k < rest.size(); ++k)
    if (rest[k] < '0' || rest[k] > '9') return std::nullopt;
  return std::stoll(rest);
}

}  // namespace

// The helpers here take no lock themselves: the caller holds `mu` for the call and for as long as
// it uses a returned pointer.
struct FriendsService::State {
  struct Request {
    std::int64_t id;
    std::string from, to;
    std::int64_t created_at;
  };
  mutable std::mutex mu;
  // Keyed by user name, the same name that friendships and requests refer to.
  std::map<std::string, FriendsUser> users;
  std::map<std::pair<std::string, std::string>, std::int64_t> friendships;  // both directions, value: since
  // Pending requests only, oldest first; a reply erases the entry.
  std::vector<Request> requests;
  // Shared by add_request and the request route, and only ever counted up, so the id of an
  // answered request is not given out again.
  std::int64_t next_request_id = 1;

  // Users are keyed by name, so finding one by id means a scan; if two share an id, the first by
  // name wins. The pointer leads into the map.
  const FriendsUser* by_id(std::int64_t id) const {
    for (const auto& [name, u] : users)
      if (u.id == id) return &u;
    return nullptr;
  }

  FriendsJson friend_json(const FriendsUser& u, std::int64_t since) const {
    // The ordered JSON type keeps fields in the order they are added here. An empty display name
    // or instance id is left out of the object instead of being sent as an empty string.
    FriendsJson j{{"user_id", u.id}, {"username", u.username}};
    if (!u.display_username.empty()) j["display_username"] = u.display_username;
    j["uuid"] = u.uuid;
    j["status"] = u.status;
    if (!u.instance_id.empty()) j["instance_id"] = u.instance_id;
    j["last_seen"] = u.last_seen;
    j["since"] = since;
    return j;
  }
};

FriendsService::FriendsService() : state_(std::make_shared<State>()) {}

void FriendsService::add_user(FriendsUser user) {
  std::lock_guard lock(state_->mu);
  // The key is read before the assignment moves the name away. A user already stored under this
  // name is replaced whole, while friendships and requests stay, since they hold only names.
  state_->users[user.username] = std::move(user);
}

bool FriendsService::has_user(const std::string& username) const {
  std::lock_guard lock(state_->mu);
  return state_->users.count(username) > 0;
}

std::optional<FriendsUser> FriendsService::user(const std::string& username) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->users.find(username);
  if (it == state_->users.end()) return std::nullopt;
  // Returns a copy, so the caller can read it after the lock is gone; later changes do not reach
  // it.
  return it->second;
}

// Stores the pair under both orders, so a lookup from either side needs just one key. Repeating
// the call overwrites `since`, and neither name has to belong to a known user.
void FriendsService::befriend(const std::string& a, const std::string& b, std::int64_t since) {
  std::lock_guard lock(state_->mu);
  state_->friendships[{a, b}] = since;
  state_->friendships[{b, a}] = since;
}

// Makes none of the checks of the request route: unknown names, duplicates and existing friends
// are all accepted.
std::int64_t FriendsService::add_request(const std::string& from, const std::string& to, std::int64_t created_at) {
  std::lock_guard lock(state_->mu);
  const std::int64_t id = state_->next_request_id++;
  state_->requests.push_back({id, from, to, created_at});
  return id;
}

// Stores the status as given, unlike the heartbeat route, which narrows it to two values. An
// unknown name changes nothing.
void FriendsService::set_presence(const std::string& username, std::string status, std::string instance_id) {
  std::lock_guard lock(state_->mu);
  auto it = state_->users.find(username);
  if (it == state_->users.end()) return;
  it->second.status = std::move(status);
  it->second.instance_id = std::move(instance_id);
  it->second.last_seen = unix_now();
}

std::vector<std::string> FriendsService::friends_of(const std::string& username) const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> out;
  // The map sorts by the first name and then the second, so the friends come out in name order.
  for (const auto& [pair, since] : state_->friendships)
    if (pair.first == username) out.push_back(pair.second);
  return out;
}

std::vector<std::string> FriendsService::requesters_of(const std::string& username) const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> out;
  for (const auto& r : state_->requests)
    if (r.to == username) out.push_back(r.from);
  return out;
}

void FriendsService::install(FakeBackend& be, UserOf user_of) {
  // The handlers hold their own reference to the state, so they keep working after the service
  // object is destroyed.
  auto st = state_;
  auto authed = [user_of](const RecordedRequest& r, auto&& body) -> Answer {
    // Runs before the handler takes the lock, so `user_of` may itself call methods of this
    // service; under the non-recursive mutex that would deadlock.
    auto user = user_of(r);
    if (!user) return friends_error_answer(401, "unauthorized");
    return body(*user);
  };

  be.route("GET", "/api/friends/list", [st, authed](const RecordedRequest& r) {
    return authed(r, [&](const std::string& me) {
      std::lock_guard lock(st->mu);
      FriendsJson list = FriendsJson::array();
      for (const auto& [pair, since] : st->friendships) {
        if (pair.first != me) continue;
        auto it = st->users.find(pair.second);
        // A friend without a user record is skipped, as there is nothing to fill the entry from.
        if (it != st->users.end()) list.push_back(st->friend_json(it->second, since));
      }
      return friends_json_answer(200, list);
    });
  });
  be.route("GET", "/api/friends/incoming", [st, authed](const RecordedRequest& r) {
    return authed(r, [&](const std::string& me) {
      std::lock_guard lock(st->mu);
      FriendsJson list = FriendsJson::array();
      for (const auto& q : st->requests) {
        if (q.to != me) continue;
        auto it = st->users.find(q.from);
        // A requester without a user record is still listed, with user id 0.
        const std::int64_t from_id = it != st->users.end() ? it->second.id : 0;
        list.push_back(FriendsJson{{"id", q.id}, {"user_id", from_id}, {"username", q.from}, {"created_at", q.created_at}});
      }
      return friends_json_answer(200, list);
    });
  });
  be.route("POST", "/api/friends/request", [st, authed](const RecordedRequest& r) {
    return authed(r, [&](const std::string& me) {
      std::string target;
      try {
        auto body = FriendsJson::parse(r.body);
        // Valid JSON of another shape leaves `target` empty and gets the missing-name answer
        // below; only a body that does not parse ends in the catch.
        if (body.is_object() && body.contains("username") && body["username"].is_string())
          target = body["username"].get<std::string>();
      } catch (const std::exception&) {
        return friends_error_answer(400, "bad request");
      }
      std::lock_guard lock(st->mu);
      // The first failing check decides the answer, so an unknown name gives 404 before the
      // caller's own name is considered.
      if (target.empty()) return friends_error_answer(400, "Укажите ник");
      if (!st->users.count(target)) return friends_error_answer(404, "Игрок не найден");
      if (target == me) return friends_error_answer(400, "Нельзя добавить себя");
      if (st->friendships.count({me, target})) return friends_error_answer(409, "Уже в друзьях");
      // A pending request in either direction blocks a new one: if A has asked B, then B asking A
      // gets 409 and has to accept instead.
      for (const auto& q : st->requests)
        if ((q.from == me && q.to == target) || (q.from == target && q.to == me))
          return friends_error_answer(409, "Заявка уже есть");
      st->requests.push_back({st->next_request_id++, me, target, unix_now()});
      return friends_json_answer(200, FriendsJson{{"ok", true}});
    });
  });
  // Builds both reply handlers; `accept` picks the path prefix to strip and whether a friendship
  // is written before the request is erased.
  auto answer_request = [st, authed](bool accept) {
    return [st, authed, accept](const RecordedRequest& r) {
      return authed(r, [&](const std::string& me) {
        const auto id = id_after(r.path, accept ? "/api/friends/accept/" : "/api/friends/reject/");
        std::lock_guard lock(st->mu);
        // Only the recipient can reply. A malformed id, an unknown one and someone else's request
        // all end in the same 404.
        auto it = std::find_if(st->requests.begin(), st->requests.end(),
                               [&](const State::Request& q) { return id && q.id == *id && q.to == me; });
        if (it == st->requests.end()) return friends_error_answer(404, "Заявка не найдена");
        if (accept) {
          // Must come before the erase, which destroys the name that `it` points to.
          st->friendships[{me, it->from}] = unix_now();
          st->friendships[{it->from, me}] = unix_now();
        }
        st->requests.erase(it);
        return friends_json_answer(200, FriendsJson{{"ok", true}});
      });
    };
  };
  be.route("POST", "/api/friends/accept/", answer_request(true), Match::Prefix);
  be.route("POST", "/api/friends/reject/", answer_request(false), Match::Prefix);
  be.route("POST", "/api/friends/heartbeat", [st, authed](const RecordedRequest& r) {
    return authed(r, [&](const std::string& me) {
      std::string status, instance;
      try {
        auto body = FriendsJson::parse(r.body);
        if (body.is_object()) {
          if (body.contains("status") && body["status"].is_string()) status = body["status"].get<std::string>();
          if (body.contains("instance_id") && body["instance_id"].is_string())
            instance = body["instance_id"].get<std::string>();
        }
      } catch (const std::exception&) {
        return friends_error_answer(400, "bad request");
      }
      std::lock_guard lock(st->mu);
      auto it = st->users.find(me);
      if (it != st->users.end()) {
        // Anything but "playing" counts as "online", even "offline" or a missing status, and the
        // instance id is kept only while playing.
        it->second.status = status == "playing" ? "playing" : "online";
        it->second.instance_id = status == "playing" ? instance : std::string();
        it->second.last_seen = unix_now();
      }
      // A caller without a user record also gets 200, though nothing was stored.
      return friends_json_answer(200, FriendsJson::object());
    });
  });
  be.route("DELETE", "/api/friends/", [st, authed](const RecordedRequest& r) {
    return authed(r, [&](const std::string& me) {
      const auto id = id_after(r.path, "/api/friends/");
      std::lock_guard lock(st->mu);
      // The path carries a user id while friendships are keyed by name: "/api/friends/7" finds
      // user 7 first, then checks the pair by that user's name.
      const FriendsUser* other = id ? st->by_id(*id) : nullptr;
      if (!other || !st->friendships.count({me, other->username})) return friends_error_answer(404, "Не в друзьях");
      const std::string name = other->username;
      // Both directions go together, or the other user would still list the caller as a friend.
      st->friendships.erase({me, name});
      st->friendships.erase({name, me});
      return friends_json_answer(200, FriendsJson{{"ok", true}});
    });
  }, Match::Prefix);
}

}  // namespace ozo::test
