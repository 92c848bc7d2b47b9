// The sign-in cards driven through headless ImGui frames with pointer and
// keyboard input, over a real App whose requests go to a fake backend.
#include "ui/pages/login.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "startup/config.h"
#include "support/app_harness.h"
#include "support/imgui_headless.h"
#include "ui/kit/fonts.h"
#include "ui/kit/login_widgets.h"

namespace ozo::ui {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeBackend;
using test::RecordedRequest;

// display_username differs from minecraft_username only in its capital letter, so a test that
// types "steve" and later reads "Steve" knows the value came from the server's answer.
constexpr char kSession[] =
    R"({"token":"tok-new","uuid":"u-1","minecraft_username":"steve","display_username":"Steve"})";
// The card is expected to show this error text word for word, so the tests compare the form's
// error with the same string.
constexpr char kWrongPassword[] = R"({"error":"Неверный логин или пароль"})";

// Holds requests on the server until released, so a test can look at the
// card while its request is in flight.
class Gate {
 public:
  // The predicate covers both spurious wake-ups and a gate that is already open: in that case the
  // call returns at once instead of waiting for a notification that has already been sent.
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }
  // Safe to call twice, which happens when a test opens the gate itself and TearDown opens it
  // again.
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    // Notified after the lock is dropped, so a woken handler does not run straight into a mutex
    // that is still held.
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_. It only goes from false to true: once a test has opened the gate, later
  // requests pass without stopping.
  bool open_ = false;
};

// Where the widgets of the two cards are, from the card's own layout rules.
struct Geometry {
  ImRect card;
  float x = 0, w = 0;
  std::vector<ImRect> fields;  // top to bottom
  ImRect remember;             // login only
  ImRect primary, ghost, slot;
};

// Walks down the card with a running y, adding the same gaps and heights as the drawn card. It
// measures text, so it has to be called inside an ImGui frame. A change to the card's spacing must
// be repeated here, or the clicks land beside their widgets.
Geometry layout_of(const ImRect& area, bool login) {
  Geometry g;
  g.card = sign_in_card_rect(area, login ? kLoginCardSize : kRegisterCardSize);
  g.x = g.card.Min.x + 26;
  g.w = g.card.GetWidth() - 52;
  // The caption height is measured with the font rather than written as a number, so the error
  // does not add up over the four captions of the registration card.
  const float caption = text_size(font(Family::Proportional, 11), "Пароль").y + 4;
  float y = g.card.Min.y + 26 + 36 + (login ? 18 : 14);
  const int n = login ? 2 : 4;
  for (int i = 0; i < n; ++i) {
    if (i > 0) y += login ? 10 : 8;
    y += caption;
    g.fields.emplace_back(g.x, y, g.x + g.w, y + 38);
    y += 38;
  }
  if (login) {
    y += 12;
    g.remember = ImRect(g.x, y, g.x + 16, y + 16);
    y += 16;
  }
  y += 16;
  // The two buttons share the width less an 8-point gap: equal halves on the login card, 64 to 36
  // on the registration card. With g.w = 308 that is 150 and 150, or 192 and 108.
  const float primary = login ? (g.w - 8) / 2 : 0.64f * (g.w - 8);
  g.primary = ImRect(g.x, y, g.x + primary, y + 40);
  g.ghost = ImRect(g.primary.Max.x + 8, y, g.x + g.w, y + 40);
  y += 40 + (login ? 10 : 8);
  g.slot = ImRect(g.x, y, g.x + g.w, y + kMessageSlotHeight);
  return g;
}

// A point on the retry link, measured from the slot's bottom right corner because the link sits
// there whatever the length of the message.
ImVec2 retry_point(const Geometry& g) { return ImVec2(g.slot.Max.x - 44, g.slot.Max.y - 17); }

// Members are destroyed in reverse order, so the app goes before the backend it talks to and
// before the harness that made it. TearDown runs ahead of all of that, while a handler may still
// be waiting at the gate.
class SignInCards : public ::testing::Test {
 protected:
  // A request held at a gate must not keep the server from shutting down.
  void TearDown() override { gate->open(); }
  void SetUp() override {
    app = h.app(be.base_url());
    app->page = Page::Login;
    // Done inside a frame because layout_of measures text. Once is enough, since the area stays
    // the same for the whole test.
    ui.frame([&] { login = layout_of(area, true), reg = layout_of(area, false); });
  }

  // One frame as the launcher runs it: the job poll, then the page.
  void frame() {
    // The page is tested twice without an else: when the login page switches to Register while
    // drawing, the registration card is drawn in the same frame. The way back shows up one frame
    // later.
    ui.frame([&] {
      test::run_frame(*app);
      if (app->page == Page::Login) draw_login_page(*app, area, std::nullopt);
      if (app->page == Page::Register) draw_register_page(*app, area, std::nullopt);
    });
  }
  void click(ImVec2 p) {
    // The simulated pointer runs its frames through frame(), so the job poll and the page drawing
    // see the click as they would in the launcher.
    ui.click_with(p, [this] { frame(); });
  }
  void click(const ImRect& r) { click(r.GetCenter()); }
  // Adds to what the field holds rather than replacing it. The click in the middle puts the caret
  // behind a short text, so "_2" typed into "steve" gives "steve_2". The last frame lets the field
  // take the typed characters.
  void type_into(const ImRect& field, const char* text) {
    click(field);
    ui.type(text);
    frame();
  }
  // Press and release get a frame each, so that tapping the same key again counts as a new press.
  void tap(int key) {
    ui.key_down(key);
    frame();
    ui.key_up(key);
    frame();
  }
  // Answers reach the app through the job poll in frame(), so waiting has to keep drawing frames.
  // With 2000 rounds of 5 ms it gives up after ten seconds at the earliest.
  bool frames_until(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Shared because route handlers keep their own copy and run on the server's side, apart from the
  // fixture.
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  test::AppHarness h;
  FakeBackend be;
  std::unique_ptr<App> app;
  test::HeadlessUi ui;
  const ImRect area{0, 36, 1180, 700};
  Geometry login, reg;
};

TEST_F(SignInCards, TheFormCopiesBetweenTheCards) {
  frame();
  type_into(login.fields[0], "steve");
  type_into(login.fields[1], "secret pw");
  // Leftovers planted in the registration form; opening the card must replace or clear them all.
  app->register_form.email = "old@example.com";
  app->register_form.password_repeat = "old";
  app->register_form.error = "Пароли не совпадают";
  app->register_form.busy = true;

  click(login.ghost);
  ASSERT_EQ(app->page, Page::Register);
  EXPECT_EQ(app->register_form.username, "steve");
  EXPECT_EQ(app->register_form.password, "secret pw");
  EXPECT_EQ(app->register_form.email, "");
  EXPECT_EQ(app->register_form.password_repeat, "");
  EXPECT_EQ(app->register_form.error, std::nullopt);
  EXPECT_FALSE(app->register_form.busy);

  // Typing on the registration card leaves the login fields alone; going
  // back clears the registration error only.
  type_into(reg.fields[0], "_2");
  // The registration fields run name, email, password, repeat.
  type_into(reg.fields[1], "me@example.com");
  EXPECT_EQ(app->register_form.username, "steve_2");
  click(reg.primary);  // the repeat field is empty
  EXPECT_EQ(app->register_form.error, "Пароли не совпадают");
  click(reg.ghost);
  ASSERT_EQ(app->page, Page::Login);
  EXPECT_EQ(app->login_form.username, "steve");
  EXPECT_EQ(app->login_form.password, "secret pw");
  EXPECT_EQ(app->register_form.error, std::nullopt);
  EXPECT_EQ(app->register_form.email, "me@example.com");  // kept until the card is opened again
  // The copied password is not kept behind the card; opening it copies anew.
  EXPECT_EQ(app->register_form.password, "");
  EXPECT_EQ(app->register_form.password_repeat, "");
  click(login.ghost);
  EXPECT_EQ(app->register_form.password, "secret pw");
  // The mismatch was found by the form's own check, so the press on the primary button sent
  // nothing.
  EXPECT_EQ(be.requests().size(), 0u);
}

TEST_F(SignInCards, EnterInAFieldDoesNotSubmitAndTabMovesToTheNextField) {
  frame();
  click(login.fields[0]);
  ui.type("steve");
  frame();
  // No click follows: the next characters reach the password only if Tab really moved the focus.
  tap(ImGuiKey_Tab);
  ui.type("pw");
  frame();
  EXPECT_EQ(app->login_form.username, "steve");
  EXPECT_EQ(app->login_form.password, "pw");

  tap(ImGuiKey_Enter);
  tap(ImGuiKey_KeyPadEnter);
  // A few spare frames, so that a submit started by Enter would have time to show.
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_FALSE(app->login_form.busy);
  EXPECT_EQ(app->login_form.error, std::nullopt);
  EXPECT_EQ(be.requests().size(), 0u);
  // The button still submits.
  be.route("POST", "/api/auth/login", Answer::json(401, kWrongPassword));
  click(login.primary);
  EXPECT_TRUE(app->login_form.busy);
  ASSERT_TRUE(frames_until([&] { return !app->login_form.busy; }));
  EXPECT_EQ(be.count("POST", "/api/auth/login"), 1u);
}

TEST_F(SignInCards, BusyDisablesEverythingThenTheErrorOffersRetryWhichResubmits) {
  // The counter sits behind a shared pointer so that copies of the handler count together. The
  // first request gets 401 and the next one 200; the second does not wait, because the gate is
  // open by then.
  be.route("POST", "/api/auth/login", [gate = gate, n = std::make_shared<int>(0)](const RecordedRequest&) {
    gate->wait();
    return ++*n == 1 ? Answer::json(401, kWrongPassword) : Answer::json(200, kSession);
  });
  frame();
  type_into(login.fields[0], "  steve ");
  type_into(login.fields[1], "pw");
  const bool remember_before = app->login_form.remember;
  click(login.primary);
  ASSERT_TRUE(app->login_form.busy);
  // Only once the server has the request is it certain that the clicks below fall while it is in
  // flight.
  ASSERT_TRUE(test::wait_for_count(be, "POST", "/api/auth/login", 1));

  // Nothing on the card reacts while the request runs.
  type_into(login.fields[0], "x");
  type_into(login.fields[1], "y");
  click(login.remember);
  click(login.ghost);
  click(login.primary);
  click(retry_point(login));
  EXPECT_EQ(app->login_form.username, "  steve ");
  EXPECT_EQ(app->login_form.password, "pw");
  EXPECT_EQ(app->login_form.remember, remember_before);
  EXPECT_EQ(app->page, Page::Login);
  EXPECT_EQ(app->login_form.error, std::nullopt);

  gate->open();
  ASSERT_TRUE(frames_until([&] { return !app->login_form.busy; }));
  EXPECT_EQ(app->login_form.error, "Неверный логин или пароль");
  // Still one request: the presses made while busy were dropped, not kept for later.
  EXPECT_EQ(be.count("POST", "/api/auth/login"), 1u);
  // The body carries the trimmed name and the password as typed.
  EXPECT_EQ(be.requests_to("/api/auth/login").at(0).body, R"({"username":"steve","password":"pw"})");

  // "Повторить" sends the same form again; this time it signs in.
  click(retry_point(login));
  ASSERT_TRUE(frames_until([&] { return app->session.has_value(); }));
  EXPECT_EQ(be.count("POST", "/api/auth/login"), 2u);
  EXPECT_EQ(app->page, Page::Home);
  // Signing in wipes the password and puts the server's spelling of the name in place of the typed
  // one.
  EXPECT_EQ(app->login_form.password, "");
  EXPECT_EQ(app->login_form.username, "Steve");
}

// The check stops at the first problem. Blanks alone count as no name, so the name is reported
// although the password is empty too; with a name in place the retry reports the password, and the
// next retry finally sends the request.
TEST_F(SignInCards, AFailedFormCheckShowsRetryWhichChecksAgain) {
  frame();
  type_into(login.fields[0], "   ");
  click(login.primary);
  EXPECT_EQ(app->login_form.error, "Введите имя пользователя");
  EXPECT_FALSE(app->login_form.busy);
  type_into(login.fields[0], "steve");
  click(retry_point(login));
  EXPECT_EQ(app->login_form.error, "Введите пароль");
  type_into(login.fields[1], "   ");  // blanks are a password
  be.route("POST", "/api/auth/login", Answer::json(401, kWrongPassword));
  click(retry_point(login));
  EXPECT_TRUE(app->login_form.busy);
  EXPECT_EQ(app->login_form.error, std::nullopt);
  ASSERT_TRUE(frames_until([&] { return !app->login_form.busy; }));
  EXPECT_EQ(be.requests_to("/api/auth/login").at(0).body, R"({"username":"steve","password":"   "})");
}

TEST_F(SignInCards, RememberBoxTogglesAndDecidesWhatIsKept) {
  be.route("POST", "/api/auth/login", Answer::json(200, kSession));
  frame();
  ASSERT_FALSE(app->login_form.remember);
  // On, off and on again: both directions are checked, and the box is left ticked for the sign-in
  // below.
  click(login.remember);
  EXPECT_TRUE(app->login_form.remember);
  click(login.remember);
  EXPECT_FALSE(app->login_form.remember);
  click(login.remember);
  type_into(login.fields[0], "steve");
  type_into(login.fields[1], "pw");
  click(login.primary);
  ASSERT_TRUE(frames_until([&] { return app->session.has_value(); }));
  EXPECT_EQ(app->config.remember_username, "Steve");
  // The file is read back from disk next, so the pending save has to be finished first.
  app->wait_for_storage();
  EXPECT_EQ(load_config_at(h.data() / "config.json", [](const std::string&) {}).remember_username, "Steve");
}

TEST_F(SignInCards, RegistrationSubmitsTheCheckedFormAndSignsIn) {
  be.route("POST", "/api/auth/register", [gate = gate](const RecordedRequest&) {
    gate->wait();
    return Answer::json(200, kSession);
  });
  frame();
  click(login.ghost);
  ASSERT_EQ(app->page, Page::Register);
  type_into(reg.fields[0], "new_frog");
  // The blanks around the address are there to be trimmed; the body below must carry it without
  // them.
  type_into(reg.fields[1], " frog@example.com ");
  type_into(reg.fields[2], "пароль-длинный");
  type_into(reg.fields[3], "пароль-длинный");
  click(reg.primary);
  ASSERT_TRUE(app->register_form.busy);
  ASSERT_TRUE(test::wait_for_count(be, "POST", "/api/auth/register", 1));
  // Busy: the back button does nothing.
  click(reg.ghost);
  EXPECT_EQ(app->page, Page::Register);
  gate->open();
  ASSERT_TRUE(frames_until([&] { return app->session.has_value(); }));
  EXPECT_EQ(app->page, Page::Home);
  EXPECT_TRUE(app->login_form.remember);  // a registration is always remembered
  EXPECT_EQ(app->register_form.username, "");
  EXPECT_EQ(app->register_form.password, "");
  const auto body = be.requests_to("/api/auth/register").at(0).body;
  // Looked up piece by piece, so the order of the JSON members does not matter.
  EXPECT_NE(body.find(R"("username":"new_frog")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("email":"frog@example.com")"), std::string::npos) << body;
}

TEST_F(SignInCards, ARegistrationErrorStaysOnItsCardWithRetry) {
  // The answers are given out in order: the first attempt meets 409, the retry gets the session.
  be.route("POST", "/api/auth/register",
           {Answer::json(409, R"({"error":"Это имя уже занято"})"), Answer::json(200, kSession)});
  frame();
  click(login.ghost);
  // Set directly instead of typed, because the card edits these same strings.
  app->register_form.username = "taken";
  app->register_form.password = app->register_form.password_repeat = "12345678";
  click(reg.primary);
  ASSERT_TRUE(frames_until([&] { return !app->register_form.busy; }));
  EXPECT_EQ(app->register_form.error, "Это имя уже занято");
  EXPECT_EQ(app->login_form.error, std::nullopt);
  EXPECT_EQ(app->page, Page::Register);
  click(retry_point(reg));
  ASSERT_TRUE(frames_until([&] { return app->session.has_value(); }));
  EXPECT_EQ(be.count("POST", "/api/auth/register"), 2u);
}

using test::edit_state_holds;

TEST_F(SignInCards, ATypedPasswordLingersNowhereOnceTheFieldIsLeft) {
  be.route("POST", "/api/auth/login", Answer::json(200, kSession));
  frame();
  type_into(login.fields[1], "hunter22");
  tap(ImGuiKey_Backspace);  // the deleted letter goes to the undo buffer
  // Proves that the search finds the password while it is there; without this the negative checks
  // below could pass for the wrong reason.
  ASSERT_TRUE(edit_state_holds("hunter2"));
  // Moving to the name field hands ImGui's edit state to it.
  type_into(login.fields[0], "steve");
  EXPECT_FALSE(edit_state_holds("hunter2"));
  // A piece from the middle: if only the first two letters had been overwritten, "hunter2" would
  // no longer match but "nter" still would.
  EXPECT_FALSE(edit_state_holds("nter"));
  type_into(login.fields[1], "pw-one");
  click(login.primary);
  ASSERT_TRUE(frames_until([&] { return app->session.has_value(); }));
  EXPECT_EQ(app->login_form.password, "");
  EXPECT_FALSE(edit_state_holds("pw-one"));
  EXPECT_EQ(app->login_form.username, "Steve");  // the name stays for the next time
}

TEST_F(SignInCards, PasswordFieldsAreMaskedAndCannotBeCopiedOut) {
  frame();
  type_into(login.fields[1], "hunter22");
  // Emptied first, so that text left from before cannot be taken for a copy.
  ImGui::SetClipboardText("");
  ui.set_ctrl(true);
  tap(ImGuiKey_A);
  tap(ImGuiKey_C);
  ui.set_ctrl(false);
  EXPECT_STREQ(ImGui::GetClipboardText(), "");
  // The name field is an ordinary text.
  type_into(login.fields[0], "steve");
  // The same keys do copy here, which shows that the empty clipboard above is due to the password
  // field and not to shortcuts that never arrived.
  ui.set_ctrl(true);
  tap(ImGuiKey_A);
  tap(ImGuiKey_C);
  ui.set_ctrl(false);
  EXPECT_STREQ(ImGui::GetClipboardText(), "steve");
}

}  // namespace
}  // namespace ozo::ui
