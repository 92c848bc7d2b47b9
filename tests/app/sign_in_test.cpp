/*
 * Runs the sign-in logic from the first input check to the handling of a rejected session. The
 * form checks are called directly on strings, while submissions go through submit_login and
 * submit_register, either with recording starters in place of real workers or against a fake HTTP
 * backend. The failure tests hand auth_failed a made-up failure and a ForgetSession, then look at
 * the forms, the status text and the stored token. The auth_mode field joins the two halves: an
 * accepted submission sets it, and auth_failed uses it to choose between showing the text in a
 * form and dropping the session.
 */
#include "app/sign_in.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "backend/token_store.h"
#include "startup/config.h"
#include "startup/data_dir.h"
#include "support/fake_backend.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using test::FakeBackend;

// Lengths are counted in characters, and the Cyrillic rows prove it. The nine-letter name takes 18
// bytes, so a byte count would reject it for length; it gets the message about allowed characters
// instead. The seven-letter password takes 14 bytes, yet it must still be too short.
TEST(RegistrationChecks, FirstFailingCheckWins) {
  const std::string ok_pw = "password";
  struct Case {
    std::string name, email, password, repeat;
    // Empty when the input must be accepted. An empty e-mail is accepted as well, so most rows
    // leave it out.
    std::optional<std::string> error;
  } cases[] = {
      {"abc", "", ok_pw, ok_pw, std::nullopt},
      {"abcdefghijklmnop", "", ok_pw, ok_pw, std::nullopt},  // 16
      {"abcdefghijklmnopq", "", ok_pw, ok_pw, "Имя пользователя: 3–16 символов"},
      {"ab", "", ok_pw, ok_pw, "Имя пользователя: 3–16 символов"},
      {"", "", ok_pw, ok_pw, "Имя пользователя: 3–16 символов"},
      // Three Cyrillic letters are three characters (six bytes), but not allowed ones.
      {"абв", "", ok_pw, ok_pw, "Имя пользователя: только [a-zA-Z0-9_]"},
      {"абвгдежзи", "", ok_pw, ok_pw, "Имя пользователя: только [a-zA-Z0-9_]"},  // 9 chars, 18 bytes
      {"Steve_01", "", ok_pw, ok_pw, std::nullopt},
      {"st eve", "", ok_pw, ok_pw, "Имя пользователя: только [a-zA-Z0-9_]"},
      {"st-eve", "", ok_pw, ok_pw, "Имя пользователя: только [a-zA-Z0-9_]"},
      // Both the name and the e-mail are wrong: only the name is reported.
      {"x", "bad", ok_pw, ok_pw, "Имя пользователя: 3–16 символов"},
      {"steve", "a@b.c", ok_pw, ok_pw, std::nullopt},
      {"steve", "a@.c", ok_pw, ok_pw, std::nullopt},
      {"steve", "@b.c", ok_pw, ok_pw, "Email: неверный формат"},
      {"steve", "a@bc", ok_pw, ok_pw, "Email: неверный формат"},
      {"steve", "a@@b.c", ok_pw, ok_pw, "Email: неверный формат"},
      {"steve", "a@b.c@d.e", ok_pw, ok_pw, "Email: неверный формат"},
      {"steve", "ab.c", ok_pw, ok_pw, "Email: неверный формат"},
      {"steve", "", "пароль12", "пароль12", std::nullopt},
      {"steve", "", "абвгдежз", "абвгдежз", std::nullopt},        // 8 chars, 16 bytes
      {"steve", "", "абвгдеж", "абвгдеж", "Пароль: минимум 8 символов"},  // 7 chars, 14 bytes
      {"steve", "", "1234567", "1234567", "Пароль: минимум 8 символов"},
      {"steve", "", ok_pw, "Password", "Пароли не совпадают"},
      {"steve", "", ok_pw, ok_pw + " ", "Пароли не совпадают"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(registration_input_error(c.name, c.email, c.password, c.repeat), c.error)
        << c.name << " / " << c.email << " / " << c.password;
}

// A password of blanks counts as filled in: passwords are not trimmed, unlike names.
TEST(LoginChecks, NameFirstThenPassword) {
  EXPECT_EQ(login_input_error("", ""), "Введите имя пользователя");
  EXPECT_EQ(login_input_error("steve", ""), "Введите пароль");
  EXPECT_EQ(login_input_error("steve", "   "), std::nullopt);
}

// Records what a submission would have started.
struct StartLog {
  // One entry per started call: its kind, then the arguments in the order they were passed.
  // Comparing a whole entry therefore also catches swapped arguments.
  std::vector<std::vector<std::string>> calls;
  // The returned functions keep a pointer to this log, so it must outlive every submission that
  // uses them.
  AuthStarters starters() {
    AuthStarters s;
    s.login = [this](std::string u, std::string p, std::string b) {
      calls.push_back({"login", u, p, b});
      // The sending half dies with the temporary pair. The caller gets a real receiver to store,
      // but no result will arrive through it.
      return channel<AuthResult>().second;
    };
    s.register_account = [this](std::string u, std::string e, std::string p, std::string b) {
      calls.push_back({"register", u, e, p, b});
      return channel<AuthResult>().second;
    };
    return s;
  }
};

TEST(SubmitLogin, LocalFailureOnlySetsTheError) {
  StartLog log;
  SignInState s;
  // A space, a no-break space and a tab: trimming must know more than ASCII blanks for this name
  // to count as empty.
  s.login_form.username = " \u00A0\t";
  s.login_form.password = "";
  s.auth_mode = AuthMode::RestoreSession;
  submit_login(s, "http://b", log.starters());
  EXPECT_EQ(s.login_form.error, "Введите имя пользователя");
  EXPECT_FALSE(s.login_form.busy);
  // A submission that never started must not change which flow a later failure belongs to.
  EXPECT_EQ(s.auth_mode, AuthMode::RestoreSession);
  EXPECT_TRUE(log.calls.empty());
}

TEST(SubmitLogin, StartsWithTrimmedNameAndExactPassword) {
  StartLog log;
  SignInState s;
  s.login_form.username = "  steve ";
  // Blanks can be part of a password, so they must reach the starter unchanged, while those around
  // the name must not.
  s.login_form.password = " pa ss ";
  s.login_form.error = "old";
  submit_login(s, "http://b/", log.starters());
  ASSERT_EQ(log.calls.size(), 1u);
  EXPECT_EQ(log.calls[0], (std::vector<std::string>{"login", "steve", " pa ss ", "http://b/"}));
  EXPECT_TRUE(s.login_form.busy);
  EXPECT_EQ(s.login_form.error, std::nullopt);
  EXPECT_TRUE(s.auth_rx);
  EXPECT_EQ(s.auth_mode, AuthMode::Login);
}

TEST(SubmitRegister, SendsTrimmedNameAndEmailButNotTheRepeat) {
  StartLog log;
  SignInState s;
  // The e-mail is only blanks. It trims to an empty string and so passes as not given, instead of
  // failing the format check.
  s.register_form = {" steve ", "   ", "password1", "password1", "old", false};
  submit_register(s, "http://b", log.starters());
  ASSERT_EQ(log.calls.size(), 1u);
  EXPECT_EQ(log.calls[0], (std::vector<std::string>{"register", "steve", "", "password1", "http://b"}));
  EXPECT_TRUE(s.register_form.busy);
  EXPECT_EQ(s.register_form.error, std::nullopt);
  EXPECT_EQ(s.auth_mode, AuthMode::Register);

  s.register_form.password_repeat = "password2";
  // No worker answers here, so busy is cleared by hand. The last check then speaks only of the
  // second submission, and the call count of 1 shows that it started nothing.
  s.register_form.busy = false;
  submit_register(s, "http://b", log.starters());
  EXPECT_EQ(log.calls.size(), 1u);
  EXPECT_EQ(s.register_form.error, "Пароли не совпадают");
  EXPECT_FALSE(s.register_form.busy);
}

TEST(SubmitLogin, ANewerSubmissionReplacesThePendingResult) {
  FakeBackend be;
  be.route("POST", "/api/auth/login", [](const test::RecordedRequest& r) {
    // Both logins use the same route, so the body tells them apart.
    if (r.body.find("first") != std::string::npos) {
      Answer a = Answer::json(401, R"({"error":"first"})");
      // Holds back the first answer so that it normally arrives after the second one, when its
      // receiver has already been replaced.
      a.head_delay = 300ms;
      return a;
    }
    return Answer::json(200, R"({"token":"t","uuid":"u","minecraft_username":"Second"})");
  });
  SignInState s;
  s.login_form = {"first", "pw", std::nullopt, false, false};
  submit_login(s, be.base_url());
  s.login_form.username = "second";
  submit_login(s, be.base_url());
  // Waits for the worker's message. Had the first receiver been kept, this would yield the 401
  // failure instead of the second player's session.
  auto got = s.auth_rx.recv();
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->has_value()) << got->error().text;
  EXPECT_EQ((*got)->minecraft_username, "Second");
}

// Gives each test a token stored in the credential store and in the data folder, and counts how
// often the config would be saved.
class AuthFailedTest : public ::testing::Test {
 protected:
  // A credential store in memory.
  struct Memory final : CredentialStore {
    std::map<std::string, std::string> entries;
    // Entries are keyed by the user alone; the first argument is ignored. An absent entry is
    // reported as NotFound, not as an empty secret.
    CredentialResult<std::string> read(std::string_view, std::string_view user) override {
      auto it = entries.find(std::string(user));
      if (it == entries.end()) return std::unexpected(CredentialError{CredentialFault::NotFound, "none"});
      return it->second;
    }
    CredentialResult<> write(std::string_view, std::string_view user, std::string_view secret) override {
      entries[std::string(user)] = secret;
      return {};
    }
    CredentialResult<> remove(std::string_view, std::string_view user) override {
      if (!entries.erase(std::string(user))) return std::unexpected(CredentialError{CredentialFault::NotFound, ""});
      return {};
    }
  };

  // Also called again inside a test to put the token back, so it must work on a folder that
  // already exists. Opening the files for writing replaces their old content.
  void SetUp() override {
    fs::create_directories(data_);
    creds_.entries[std::string(kTokenCredentialUser)] = "tok";
    std::ofstream(data_ / "session.secret") << "tok";
    std::ofstream(data_ / "session.token") << "old";
  }

  ForgetSession forget() {
    return ForgetSession{
        .forget_token =
            [this] {
              store_.forget();
              store_.remove_legacy();
            },
        .persist_config =
            [this] {
              // Acts as a save that fails and reports it in the status text. A test can then tell
              // whether auth_failed clears the status after this call rather than before it.
              ++saves_;
              status_ = "Не удалось сохранить config: write x";
            },
    };
  }

  test::TempDir tmp_;
  // Members are initialised in the order they are declared: data_ needs tmp_, and store_ needs
  // both creds_ and data_.
  fs::path data_ = tmp_ / "data";
  Memory creds_;
  TokenStore store_{creds_, data_};
  int saves_ = 0;
  std::string status_ = "Восстановление сессии…";
};

// With no flow recorded, the text goes to the login form. The status is 401 in every row, yet the
// token stays, because only a failed restore may drop it.
TEST_F(AuthFailedTest, RoutesTheTextToTheFormOfTheFlow) {
  struct Case {
    std::optional<AuthMode> mode;
    bool to_register;
  } cases[] = {{AuthMode::Register, true}, {AuthMode::Login, false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    SignInState s;
    s.auth_mode = c.mode;
    s.login_form.busy = s.register_form.busy = true;
    auth_failed(s, status_, AuthFailure{"Неверный логин или пароль", 401}, forget());
    // Picks the form that must show the text and the one that must stay untouched, so the same
    // checks serve all the rows.
    auto& shown = c.to_register ? s.register_form.error : s.login_form.error;
    auto& other = c.to_register ? s.login_form.error : s.register_form.error;
    EXPECT_EQ(shown, "Неверный логин или пароль");
    EXPECT_EQ(other, std::nullopt);
    EXPECT_FALSE(c.to_register ? s.register_form.busy : s.login_form.busy);
  }
  // Neither form's failure touches the stored session.
  EXPECT_EQ(store_.load(), "tok");
  EXPECT_EQ(saves_, 0);
}

TEST_F(AuthFailedTest, RejectedRestoreForgetsTheTokenSilently) {
  for (int status : {401, 403}) {
    // The first round deletes the token everywhere, so the second needs it stored again.
    SetUp();
    SignInState s;
    s.auth_mode = AuthMode::RestoreSession;
    s.login_form.busy = true;
    status_ = "Восстановление сессии…";
    auth_failed(s, status_, AuthFailure{"Сессия истекла", status}, forget());
    EXPECT_EQ(store_.load(), std::nullopt) << status;
    EXPECT_TRUE(creds_.entries.empty());
    EXPECT_FALSE(fs::exists(data_ / "session.secret"));
    EXPECT_FALSE(fs::exists(data_ / "session.token"));
    EXPECT_EQ(status_, "");  // the save-failure text is cleared too
    EXPECT_FALSE(s.login_form.busy);
    EXPECT_EQ(s.login_form.error, std::nullopt);
  }
  // One save for each of the two statuses.
  EXPECT_EQ(saves_, 2);
}

TEST_F(AuthFailedTest, RestoreThatCouldNotReachTheBackendKeepsTheToken) {
  // None of these says that the session was refused: two carry no HTTP status, one is a server
  // error and one is a 200 with an unusable body. Forgetting the token here would sign the player
  // out over a passing fault.
  const AuthFailure failures[] = {
      {"Превышено время ожидания. Проверь интернет / попробуй ещё раз.", std::nullopt},
      {std::string(kAuthWorkerDisconnected), std::nullopt},
      {"Сервис временно недоступен", 503},
      {"Bad response JSON: missing field `uuid`", 200},
  };
  for (const auto& failure : failures) {
    SignInState s;
    s.auth_mode = AuthMode::RestoreSession;
    s.login_form.busy = true;
    status_ = "Восстановление сессии…";
    auth_failed(s, status_, failure, forget());
    EXPECT_EQ(store_.load(), "tok") << failure.text;
    EXPECT_TRUE(fs::exists(data_ / "session.token"));
    EXPECT_EQ(status_, "");
    EXPECT_FALSE(s.login_form.busy);
    EXPECT_EQ(s.login_form.error, std::nullopt);
  }
  // Zero saves shows that the ForgetSession handed over was not run.
  EXPECT_EQ(saves_, 0);
}

// Uses the process's own data_dir() instead of a temporary folder, because system_forget_session
// is given only the save callback and finds the token files itself.
TEST(AuthFailedSystem, RejectedRestoreRemovesBothTokenFilesOfTheDataFolder) {
  fs::create_directories(data_dir());
  std::ofstream(data_dir() / "session.secret") << "tok";
  std::ofstream(data_dir() / "session.token") << "old";
  int saves = 0;
  SignInState s;
  s.auth_mode = AuthMode::RestoreSession;
  std::string status = "Восстановление сессии…";
  ::testing::internal::CaptureStderr();
  // Standard error is captured around this call and then dropped, which keeps its messages out of
  // the test output.
  auth_failed(s, status, AuthFailure{"x", 401}, system_forget_session([&] { ++saves; }));
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(data_dir() / "session.secret"));
  EXPECT_FALSE(fs::exists(data_dir() / "session.token"));
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(status, "");
}

}  // namespace
}  // namespace ozo
