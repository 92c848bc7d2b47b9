// The public token functions over the system's own store (libsecret here;
// Credential Manager has its own test).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/token_store.h"
#include "platform/credential_store.h"
#include "platform/isolated_run.h"
#include "startup/data_dir.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using test::write_text;

// The public functions over the system store: the test main leaves no session
// bus, so every call takes the fallback path, quickly.
TEST(TokenStorePublic, FallsBackToTheFileWithoutASecretService) {
  // Clears an inherited value that could steer libsecret to its file backend, where the keyring
  // would work and the fallback would not be reached.
  test::ScopedEnv backend("SECRET_BACKEND", std::nullopt);
  fs::create_directories(data_dir());
  EXPECT_EQ(session_secret_path(), data_dir() / "session.secret");
  write_text(data_dir() / "session.token", "legacy");

  // The limit covers one store and one load together, so a wait for a missing service in either of
  // them shows up here.
  auto start = std::chrono::steady_clock::now();
  testing::internal::CaptureStderr();
  store_session_token("public-token");
  auto loaded = load_session_token();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(loaded, "public-token");
  // Store and load each report their own keyring failure, and the single capture holds both lines.
  // The token itself must appear in neither.
  EXPECT_NE(err.find("[ token_store ] keyring unavailable ("), std::string::npos) << err;
  EXPECT_NE(err.find("[ token_store ] keyring read failed ("), std::string::npos) << err;
  EXPECT_EQ(err.find("public-token"), std::string::npos);

  remove_legacy_session_token();
  EXPECT_FALSE(fs::exists(data_dir() / "session.token"));
  testing::internal::CaptureStderr();
  delete_session_token();
  EXPECT_FALSE(fs::exists(session_secret_path()));
  EXPECT_EQ(load_session_token(), std::nullopt);
  testing::internal::GetCapturedStderr();
}

// The same functions against libsecret's file backend, a store that works.
TEST(TokenStorePublic, WorkingSecretServiceHoldsTheTokenAlone) {
  // setenv changes the environment of the whole process, hence the isolated run. The unary plus
  // turns the lambda into a plain function pointer, so it can capture nothing and hands its
  // failures back as strings.
  test::run_isolated(+[]() -> std::vector<std::string> {
    std::vector<std::string> failures;
    test::TempDir keyring;
    ::setenv("SECRET_BACKEND", "file", 1);
    ::setenv("SECRET_FILE_TEST_PATH", (keyring / "keyring").c_str(), 1);
    ::setenv("SECRET_FILE_TEST_PASSWORD", "test-password", 1);
    fs::create_directories(data_dir());
    // Planted so that the removal by a successful store can be observed.
    write_text(session_secret_path(), "stale-file-token");

    // The outer blanks tell the two sources apart: the fallback file is trimmed on reading, the
    // keyring entry is not.
    store_session_token(" keyring-token ");
    OZO_CHECK(failures, !fs::exists(session_secret_path()), "a working store removes session.secret");
    OZO_CHECK(failures, load_session_token() == " keyring-token ", "token read back untrimmed");
    // Reads past the token functions to check the service and user names the entry is filed under.
    SecretServiceStore direct;
    auto entry = direct.read(kTokenCredentialService, kTokenCredentialUser);
    OZO_CHECK(failures, entry && *entry == " keyring-token ", "entry under ozo-launcher / session-token");

    delete_session_token();
    OZO_CHECK(failures, load_session_token() == std::nullopt, "forgotten");
    auto gone = direct.read(kTokenCredentialService, kTokenCredentialUser);
    // The error may be inspected only after the read is known to have failed, so the order of the
    // two conditions matters.
    OZO_CHECK(failures, !gone && gone.error().fault == CredentialFault::NotFound, "entry removed");
    return failures;
  });
}

}  // namespace
}  // namespace ozo
