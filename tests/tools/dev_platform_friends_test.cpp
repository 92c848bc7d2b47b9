// The demo platform keeps friends per account: the launcher's own refresh
// and friend actions see each player's lists change.
#include <gtest/gtest.h>

#include "backend/auth.h"
#include "demo_platform.h"
#include "social/friend_actions.h"
#include "social/social_refresh.h"
#include "support/friends_routes.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

// The ids run parallel to `requests`: entry i of both vectors is the same request. They are kept
// because accepting takes an id, not a name.
struct Lists {
  std::vector<std::string> friends, requests;
  std::vector<std::int64_t> request_ids;
};

// One refresh's friends and requests, by user name.
Lists lists_of(const std::string& base, const std::string& token) {
  auto rx = start_social_refresh(base, token, nullptr);
  Lists out;
  while (true) {
    // `recv` comes back empty once the refresh has nothing more to send, and that is the only way
    // out of the loop. The lists are therefore complete when they are returned.
    auto got = rx.recv();
    if (!got) break;
    if (auto* f = std::get_if<SocialUpdate::Friends>(&*got))
      for (const auto& x : f->list) out.friends.push_back(x.username);
    if (auto* r = std::get_if<SocialUpdate::Requests>(&*got))
      for (const auto& x : r->list) {
        out.requests.push_back(x.username);
        out.request_ids.push_back(x.id);
      }
  }
  return out;
}

TEST(DevPlatformFriends, EachAccountHasItsOwnListsAndTheActionsChangeThem) {
  test::TempDir dir("ozo-dev-platform");
  // Port 0 lets the system choose a free port, so the address has to be asked of the running
  // platform. `dir` is declared first so that it outlives the platform using it.
  devplatform::DemoPlatform platform({.dir = dir.path(), .port = 0, .mirror_port = -1});
  const std::string base = platform.base_url();
  auto demo = login_request("demo", "ozo-demo", base);
  ASSERT_TRUE(demo) << demo.error().text;

  Lists start = lists_of(base, demo->token);
  EXPECT_EQ(start.friends, (std::vector<std::string>{"Kuvshinka", "Lyagushka"}));
  // This has to stop the test on a mismatch: the table below takes `request_ids.at(0)`, which
  // throws on an empty list.
  ASSERT_EQ(start.requests, std::vector<std::string>{"Kamysh"});

  // The cases share one platform and their order matters. Accepting the same id twice succeeds
  // first and then gives 404, because the first accept used the request up.
  struct Case {
    FriendAction action;
    bool error;
    std::string text;
  } cases[] = {
      {FriendAction::request("Lyagushka"), true, R"(HTTP 409: {"error":"Уже в друзьях"})"},
      {FriendAction::request("nobody"), true, R"(HTTP 404: {"error":"Игрок не найден"})"},
      {FriendAction::request("demo"), true, R"(HTTP 400: {"error":"Нельзя добавить себя"})"},
      {FriendAction::request("Osoka"), false, "Заявка отправлена: Osoka"},  // the stranger the README names
      {FriendAction::accept(start.request_ids.at(0)), false, "Заявка принята"},
      {FriendAction::accept(start.request_ids.at(0)), true, "HTTP 404"},
      {FriendAction::remove(999), true, "HTTP 404"},
  };
  for (const auto& c : cases) {
    auto r = perform_friend_action(base, demo->token, c.action);
    EXPECT_EQ(r.is_error, c.error) << c.text;
    EXPECT_EQ(r.text, c.text);
  }

  // Kamysh sees the friendship from the other side and can end it.
  auto kamysh = login_request("Kamysh", "ozo-demo", base);
  ASSERT_TRUE(kamysh);
  EXPECT_EQ(lists_of(base, kamysh->token).friends, std::vector<std::string>{"demo"});
  // Removing takes a user id, while `Lists` keeps only friends' names, so the id is read from the
  // platform's own store.
  const std::int64_t demo_id = platform.friends().user("demo")->id;
  EXPECT_FALSE(perform_friend_action(base, kamysh->token, FriendAction::remove(demo_id)).is_error);
  // Kamysh did the removing, yet demo's list shrinks too: one removal ends the friendship on both
  // sides.
  EXPECT_EQ(lists_of(base, demo->token).friends, (std::vector<std::string>{"Kuvshinka", "Lyagushka"}));

  // A new player starts alone; a request reaches its target only.
  auto frog = register_request("newfrog", "", "green-pond", base);
  ASSERT_TRUE(frog) << frog.error().text;
  Lists empty = lists_of(base, frog->token);
  EXPECT_TRUE(empty.friends.empty());
  EXPECT_TRUE(empty.requests.empty());
  EXPECT_EQ(perform_friend_action(base, frog->token, FriendAction::request("demo")).text, "Заявка отправлена: demo");
  // Kamysh's request was used up by the accept above, so newfrog's is the only one left.
  EXPECT_EQ(lists_of(base, demo->token).requests, std::vector<std::string>{"newfrog"});
  EXPECT_TRUE(lists_of(base, kamysh->token).requests.empty());
  // An unknown token gives 401, not the 404 that a signed-in player gets for a request that is
  // gone.
  EXPECT_EQ(perform_friend_action(base, "made-up", FriendAction::accept(1)).http_status, 401);
}

}  // namespace
}  // namespace ozo
