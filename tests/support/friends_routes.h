// Friends kept on the server side for several users: the lists, incoming
// requests, requests by name, accept, reject, remove and the presence
// heartbeat, served on a fake backend. Each call acts for the user the
// request's token belongs to.
//
//   FriendsService friends;
//   friends.add_user({.id = 1, .username = "demo"});
//   friends.install(be, [&](const RecordedRequest& r) { return user_of_token(r); });
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fake_backend.h"

namespace ozo::test {

struct FriendsUser {
  std::int64_t id = 0;
  std::string username;
  std::string display_username;  // empty: none
  std::string uuid;
  std::string status = "offline";  // "playing", "online", "offline"
  std::string instance_id;
  std::int64_t last_seen = 0;
};

class FriendsService {
 public:
  // Who is asking, by user name; none answers 401.
  using UserOf = std::function<std::optional<std::string>(const RecordedRequest&)>;

  FriendsService();

  void add_user(FriendsUser user);
  bool has_user(const std::string& username) const;
  std::optional<FriendsUser> user(const std::string& username) const;
  void befriend(const std::string& a, const std::string& b, std::int64_t since);
  // An incoming request of `to` from `from`; returns its id.
  std::int64_t add_request(const std::string& from, const std::string& to, std::int64_t created_at);
  void set_presence(const std::string& username, std::string status, std::string instance_id);

  // The friends and incoming requests of `username`, as the routes list them.
  std::vector<std::string> friends_of(const std::string& username) const;
  std::vector<std::string> requesters_of(const std::string& username) const;

  // Routes: GET /api/friends/list and /api/friends/incoming, POST
  // /api/friends/request, /api/friends/accept/{id}, /api/friends/reject/{id},
  // /api/friends/heartbeat, DELETE /api/friends/{user_id}.
  void install(FakeBackend& be, UserOf user_of);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ozo::test
