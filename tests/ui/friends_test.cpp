// The friends page: its pure rules by table, and its actions driven through
// headless ImGui frames over a real App against a fake backend that keeps
// friends per user.
#include "ui/pages/friends.h"

#include <gtest/gtest.h>

#include "support/app_harness.h"
#include "support/friends_routes.h"
#include "support/imgui_headless.h"
#include "ui/kit/text.h"

namespace ozo::ui {
namespace {

using namespace std::chrono_literals;
using test::FriendsService;
using test::RecordedRequest;

// Only the username and status are required; an empty display name or instance id stands for a
// friend without one.
Friend person(std::string username, std::string status, std::string display = {}, std::string instance = {}) {
  Friend f;
  f.username = std::move(username);
  f.status = std::move(status);
  f.display_username = std::move(display);
  f.instance_id = std::move(instance);
  return f;
}

// Takes the list by copy and sorts it with the page's own comparison. The sort is stable, so the
// result also shows what happens to equal keys. Display names are returned where set, so two
// entries with the same username can still be told apart.
std::vector<std::string> sorted_names(std::vector<Friend> list) {
  std::stable_sort(list.begin(), list.end(), friend_order);
  std::vector<std::string> out;
  for (const auto& f : list) out.push_back(f.display_username.empty() ? f.username : f.display_username);
  return out;
}

TEST(FriendsRules, OrderIsPlayingOnlineRestThenNameBytes) {
  using Names = std::vector<std::string>;
  // Status outranks the name: by name alone amy would come first, yet she is last because she is
  // offline.
  EXPECT_EQ(sorted_names({person("bob", "online"), person("amy", "offline"), person("zed", "playing")}),
            (Names{"zed", "bob", "amy"}));
  EXPECT_EQ(sorted_names({person("ab", "offline"), person("a", "offline")}), (Names{"a", "ab"}));
  // Statuses compare exactly; display names play no part; equal keys keep
  // the backend's order.
  EXPECT_EQ(sorted_names({person("b", "Playing"), person("c", "away"), person("a", "online")}),
            (Names{"a", "b", "c"}));
  // By username alice precedes zoe, so Яна leads; sorting by the shown names would put Алиса
  // first.
  EXPECT_EQ(sorted_names({person("zoe", "offline", "Алиса"), person("alice", "offline", "Яна")}),
            (Names{"Яна", "Алиса"}));
  EXPECT_EQ(sorted_names({person("x", "online", "first"), person("x", "online", "second")}),
            (Names{"first", "second"}));
  // Bytes as unsigned: a Cyrillic name sorts after every ASCII one.
  EXPECT_EQ(sorted_names({person("Ян", "offline"), person("zz", "offline")}), (Names{"zz", "Ян"}));
}

TEST(FriendsRules, OnlineCountStatusTextsAndStatusLineColour) {
  const std::vector<Friend> list{person("a", "away"), person("b", "offline"), person("c", "playing"),
                                 person("d", "Offline")};
  // Everything but an exact "offline" counts: away, playing and the capitalised "Offline" make
  // three, leaving out only b.
  EXPECT_EQ(friends_online(list), 3u);

  // An instance id longer than 14 characters is cut to its first 14 plus an ellipsis, counted in
  // characters so Cyrillic is not split. Unknown statuses read as not online here, so "away" shows
  // "Не в сети" although friends_online counts it.
  struct Case {
    Friend f;
    std::string text;
  } cases[] = {
      {person("a", "playing"), "Играет ()"},
      {person("a", "playing", "", "swamp-survival"), "Играет (swamp-survival)"},  // 14 characters: whole
      {person("a", "playing", "", "12345678901234567890"), "Играет (12345678901234…)"},
      {person("a", "playing", "", "болото-выживание"), "Играет (болото-выживан…)"},  // 16 characters
      {person("a", "online"), "В лаунчере"},
      {person("a", "away"), "Не в сети"},
      {person("a", "Playing"), "Не в сети"},
  };
  for (const auto& c : cases) EXPECT_EQ(friend_status_text(c.f), c.text) << c.f.status << " " << c.f.instance_id;
  EXPECT_EQ(friend_shown_name(person("alice", "online", "Алиса")), "Алиса");
  EXPECT_EQ(friend_shown_name(person("alice", "online")), "alice");

  // The colour is chosen from the text alone, so wording matters: a message must begin with the
  // whole word "Ошибка" or be the expired-session line to count as an error. "Ошибочка" shares
  // only the first four letters and stays green.
  struct Line {
    std::string text;
    bool error;
  } lines[] = {
      {"Ошибка: Не найдено", true},
      {"Сессия истекла. Перезайди в аккаунт.", true},
      {"Ошибка", true},
      {"Заявка принята", false},
      {"Ошибк", false},      // 10 bytes: always green
      {"ok", false},
      {"Ошибочка", false},
  };
  for (const auto& l : lines) EXPECT_EQ(status_line_is_error(l.text), l.error) << l.text;
}

// The rows fit names through the shared fitter: by characters, not bytes.
TEST(FriendsRules, NamesFitByCharacters) {
  test::HeadlessUi ui;
  ui.frame([] {
    const Font f = font(Family::Proportional, 14);
    EXPECT_EQ(layout_card_text(f, "Лягушка", 1000), "Лягушка");
    // The limit is measured from the wanted result, so the test holds for any font metrics; the
    // extra half point absorbs rounding.
    const std::string cut = layout_card_text(f, "Лягушка-квакушка", text_size(f, "Лягушка…").x + 0.5f);
    EXPECT_EQ(cut, "Лягушка…");
    // When not even one letter fits, the ellipsis is still returned, though it is wider than the
    // limit; an empty name stays empty.
    EXPECT_EQ(layout_card_text(f, "Лягушка", 1), "…");
    EXPECT_EQ(layout_card_text(f, "", 1), "");
  });
}

// The page's pieces against a fake backend that keeps friends per user: the
// signed-in user "steve" (token "tok-123").
class FriendsPage : public ::testing::Test {
 protected:
  // Steve starts with one friend, bob, and two waiting requests, amy's before kim's. Zed has no
  // tie to him, which leaves a user to send a new request to.
  void SetUp() override {
    service.add_user({.id = 1, .username = "steve", .uuid = "u1"});
    service.add_user({.id = 2, .username = "bob", .uuid = "u2", .status = "online"});
    service.add_user({.id = 3, .username = "amy", .uuid = "u3"});
    service.add_user({.id = 4, .username = "zed", .uuid = "u4"});
    service.add_user({.id = 5, .username = "kim", .uuid = "u5"});
    service.befriend("steve", "bob", 100);
    service.add_request("amy", "steve", 200);
    service.add_request("kim", "steve", 300);
    // Requests are tied to a user by the bearer token; any other token belongs to nobody.
    service.install(be, [](const RecordedRequest& r) -> std::optional<std::string> {
      if (r.header("Authorization") == "Bearer tok-123") return "steve";
      return std::nullopt;
    });
    app = h.app(be.base_url());
    app->session = test::test_session();
    app->page = Page::Friends;
    // Measures the caption height and label width in a real frame, replacing the defaults, so the
    // click positions below follow the loaded fonts.
    ui.frame([&] {
      caption = text_size(font(Family::Proportional, 10), "ДРУЗЬЯ").y;
      nick = text_size(font(Family::Proportional, 13), "Ник:").x;
    });
  }

  // The app step runs before drawing, so replies picked up in this frame are already on the page
  // when it is drawn.
  void frame() {
    ui.frame([&] {
      test::run_frame(*app, ImGui::GetTime());
      friends_screen(*app, std::nullopt);
    });
  }
  // Parks the pointer off the page afterwards, so nothing stays hovered in the frames that follow.
  void click(ImVec2 p) {
    ui.click_with(p, [this] { frame(); });
    ui.move_mouse(ImVec2(-100, -100));
  }
  // Draws at least one frame before testing the condition. The pauses alone add up to 10 s (2000 x
  // 5 ms); after that it returns false and the caller's assertion stops the test.
  bool frames_until(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // A Loaded state alone is not enough: while social_rx is set a refresh is still running and the
  // lists may be about to change.
  bool loaded() {
    return std::holds_alternative<FriendsState::Loaded>(app->friends_state) && !app->social_rx;
  }

  // Geometry of friends_screen drawn at (0, 0) over the 1180-point root.
  float width = 1180;
  float card_top() const { return caption + 8; }
  // Left padding, label, gap, then half of the 200-point field. With a label 30 wide and a caption
  // 10 high this is (150, 50).
  ImVec2 field() const { return ImVec2(12 + nick + 8 + 100, card_top() + 12 + 20); }
  ImVec2 send() const { return ImVec2(12 + nick + 8 + 200 + 8 + 88, card_top() + 12 + 20); }
  // Skips the 64-point add card, a gap and the section caption, then steps 64 per row to the row's
  // middle. With a caption of 10, row 0 is at 146 and row 1 at 210.
  float request_cy(int i) const { return card_top() + 64 + 18 + caption + 8 + i * 64 + 28; }
  ImVec2 accept(int i) const { return ImVec2(width - 157, request_cy(i)); }
  ImVec2 reject(int i) const { return ImVec2(width - 59, request_cy(i)); }
  // The requests section, caption included, takes no room when there are no requests. With a
  // caption of 10 the friend rows start at 118 without requests and at 282 with two, so callers
  // must pass the number currently shown.
  float friends_top(std::size_t requests) const {
    return card_top() + 64 + 18 + (requests ? caption + 8 + requests * 64 + 18 : 0) + caption + 8;
  }
  ImVec2 remove(std::size_t requests, int row) const {
    return ImVec2(width - 20, friends_top(requests) + row * 66 + 30);
  }

  // Members are destroyed in reverse order, so the app goes before the backend and service it
  // talks to; keep it declared after them.
  test::AppHarness h;
  test::FakeBackend be;
  FriendsService service;
  std::unique_ptr<App> app;
  test::HeadlessUi ui;
  float caption = 10, nick = 30;
};

TEST_F(FriendsPage, AcceptRejectAndRemoveGoThroughTheBackendAndTheRefreshShowsThem) {
  ASSERT_TRUE(frames_until([&] { return loaded() && app->friend_requests.size() == 2; }));
  ASSERT_EQ(app->friends.size(), 1u);

  click(accept(0));  // amy
  ASSERT_TRUE(frames_until([&] { return app->friends_status == "Заявка принята"; }));
  // The status text can arrive before the refreshed lists, so the test waits separately for the
  // shorter request list; loaded() alone could be true of the old one.
  ASSERT_TRUE(frames_until([&] { return loaded() && app->friend_requests.size() == 1; }));
  EXPECT_EQ(be.count("POST", "/api/friends/accept/1"), 1u);
  EXPECT_EQ(service.friends_of("steve"), (std::vector<std::string>{"amy", "bob"}));
  ASSERT_EQ(app->friends.size(), 2u);

  // With amy's row gone, kim has moved up to row 0.
  click(reject(0));  // kim
  ASSERT_TRUE(frames_until([&] { return app->friends_status == "Заявка отклонена"; }));
  ASSERT_TRUE(frames_until([&] { return loaded() && app->friend_requests.empty(); }));
  // The path carries the request's id, not the user's: kim is user 5 but made the second request.
  EXPECT_EQ(be.count("POST", "/api/friends/reject/2"), 1u);
  EXPECT_TRUE(service.requesters_of("steve").empty());

  // Rows: bob (online) first, then amy (offline); remove bob.
  click(remove(0, 0));
  ASSERT_TRUE(frames_until([&] { return app->friends_status == "Удалён из друзей"; }));
  ASSERT_TRUE(frames_until([&] { return loaded() && app->friends.size() == 1; }));
  // Removal goes by user id instead, and bob is user 2.
  EXPECT_EQ(be.count("DELETE", "/api/friends/2"), 1u);
  EXPECT_EQ(app->friends.at(0).username, "amy");
  // The friendship ends on both sides, not just in steve's list.
  EXPECT_EQ(service.friends_of("bob"), std::vector<std::string>{});
}

TEST_F(FriendsPage, AddByNameSendsTheTrimmedNameAndEmptiesTheField) {
  ASSERT_TRUE(frames_until([&] { return loaded(); }));
  click(field());
  ui.type("  zed  ");
  // The typed characters reach the field only when a frame is drawn.
  frame();
  EXPECT_EQ(app->friend_name_input, "  zed  ");
  click(send());
  // The field empties on the click itself, without waiting for the backend's answer.
  EXPECT_EQ(app->friend_name_input, "");
  ASSERT_TRUE(frames_until([&] { return app->friends_status == "Заявка отправлена: zed"; }));
  ASSERT_EQ(be.requests_to("/api/friends/request").size(), 1u);
  EXPECT_EQ(be.requests_to("/api/friends/request").at(0).body, R"({"username":"zed"})");
  EXPECT_EQ(service.requesters_of("zed"), std::vector<std::string>{"steve"});

  // Enter in the field sends too; an unknown name comes back as an error
  // line in Russian.
  click(field());
  ui.type("nobody");
  frame();
  ui.key_down(ImGuiKey_Enter);
  // Press and release get a frame each, so the field sees Enter go down before it comes up.
  frame();
  ui.key_up(ImGuiKey_Enter);
  frame();
  EXPECT_EQ(app->friend_name_input, "");
  // The message from zed's request may still be showing, so the wait is for the error prefix, not
  // for just any status.
  ASSERT_TRUE(frames_until([&] { return app->friends_status && app->friends_status->starts_with("Ошибка"); }));
  EXPECT_EQ(*app->friends_status, "Ошибка: Не найдено");
  EXPECT_TRUE(status_line_is_error(*app->friends_status));

  // Blanks only: nothing is sent and the blanks stay.
  click(field());
  ui.type("   ");
  frame();
  click(send());
  // Gives a wrongly sent request some frames to show up before the count is read; it must stay at
  // two, zed's and nobody's.
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_EQ(app->friend_name_input, "   ");
  EXPECT_EQ(be.requests_to("/api/friends/request").size(), 2u);
}

TEST_F(FriendsPage, AFailedListShowsTheErrorCardWhoseRetryRefreshesAtOnce) {
  // The list fails first (once), then works.
  be.route("GET", "/api/friends/list", {test::Answer::text(500, "boom"), test::Answer::json(200, "[]")});
  ASSERT_TRUE(frames_until([&] { return std::holds_alternative<FriendsState::Failed>(app->friends_state); }));
  // This reference points into the state variant, so it is read before further frames can replace
  // the state.
  const auto& failed = std::get<FriendsState::Failed>(app->friends_state);
  EXPECT_EQ(failed.text, "Сервис временно недоступен");  // mapped once, when stored
  while (app->social_rx) frame();  // the refresh ends
  // "Повторить" at (22 + 66, card top + 140 − 52 + 17) of the error card.
  const float top = friends_top(app->friend_requests.size());
  click(ImVec2(22 + 66, top + 140 - 52 + 17));
  // Checked straight after the click, before any waiting, so the scheduled refresh cannot be
  // mistaken for the retry.
  EXPECT_TRUE(app->social_rx);  // a new refresh runs now, not after the 10 s cadence
  ASSERT_TRUE(frames_until([&] { return loaded(); }));
  // The second scripted answer is an empty list, so bob is absent even though the service still
  // has him as a friend.
  EXPECT_TRUE(app->friends.empty());
  EXPECT_EQ(be.count("GET", "/api/friends/list"), 2u);
}

TEST_F(FriendsPage, SigningOutForgetsThePreviousUsersFriends) {
  ASSERT_TRUE(frames_until([&] { return loaded() && app->friend_requests.size() == 2; }));
  // An unsent draft belongs to the signed-in user as well, so it must go with the lists.
  app->friend_name_input = "half-typed";
  // The backend now rejects the token: the next action signs out.
  be.route("POST", "/api/friends/accept/", test::Answer::json(401, R"({"error":"unauthorized"})"), test::Match::Prefix);
  click(accept(0));
  ASSERT_TRUE(frames_until([&] { return !app->session; }));
  EXPECT_EQ(app->page, Page::Login);
  EXPECT_TRUE(app->friends.empty());
  EXPECT_TRUE(app->friend_requests.empty());
  EXPECT_TRUE(std::holds_alternative<FriendsState::NotLoaded>(app->friends_state));
  EXPECT_EQ(app->friends_status, std::nullopt);
  EXPECT_EQ(app->friend_name_input, "");
  // No refresh may stay pending, since its reply would belong to the user who has just left.
  EXPECT_FALSE(app->social_rx);
}

// A status line coming or going moves nothing below it: the scrolled part
// starts at the same height either way.
TEST_F(FriendsPage, TheStatusLineTakesItsPlaceWithoutMovingThePage) {
  // Draws the page directly, without the app step, so no refresh or reply can change the status
  // between the two measurements.
  float top[2] = {0, 0};
  for (int shown = 0; shown < 2; ++shown) {
    app->friends_status = shown ? std::optional<std::string>("Заявка принята") : std::nullopt;
    ui.frame([&] {
      friends_page(*app, ImRect(0, 0, 1180, 700), std::nullopt);
      top[shown] = ImGui::GetItemRectMin().y;  // the scroll area's own item
    });
  }
  // Guards the comparison below, which would also hold if both heights had been left at zero.
  EXPECT_GT(top[0], 0.0f);
  EXPECT_EQ(top[0], top[1]);
}

}  // namespace
}  // namespace ozo::ui
