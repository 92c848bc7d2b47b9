/*
 * Runs the store's calls in three surroundings chosen through environment variables: no session
 * bus, a socket that never answers, and libsecret's file backend. The first two tell a fast
 * failure from a timeout; the third checks that secrets come back unchanged and that an absent
 * entry is NotFound, not Failed. The first test asserts directly, while the other two set their
 * environment inside run_isolated and return their failures as a list of texts.
 */
#include "platform/credential_store.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/isolated_run.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr std::string_view kService = "ozo-launcher-test";
constexpr std::string_view kUser = "session-token";

TEST(SecretServiceStore, NoSessionBusFailsFastWithText) {
  // With the file backend selected the calls would need no bus, and the failure expected here
  // would not come about.
  test::ScopedEnv backend("SECRET_BACKEND", std::nullopt);
  // A precondition of the test, not a result: with a bus address set, the calls could reach the
  // real keyring of whoever runs it.
  ASSERT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  SecretServiceStore store(10s);
  auto start = Steady::now();
  auto r = store.read(kService, kUser);
  auto w = store.write(kService, kUser, "token");
  auto d = store.remove(kService, kUser);
  EXPECT_LT(Steady::now() - start, 5s);  // nowhere near the 10 s bound
  ASSERT_FALSE(r);
  ASSERT_FALSE(w);
  ASSERT_FALSE(d);
  // An unreachable service must not look like an absent entry, so even read and remove report
  // Failed here and not NotFound.
  for (const CredentialError* e : {&r.error(), &w.error(), &d.error()}) {
    EXPECT_EQ(e->fault, CredentialFault::Failed);
    EXPECT_FALSE(e->text.empty());
  }
}

// A "bus" that accepts connections into its backlog and never says a word.
TEST(SecretServiceStore, SilentServiceIsCutOffAtTheBound) {
  // The unary plus turns the lambda into a plain function pointer, which works only while it
  // captures nothing. Everything it needs is therefore made inside it, and failures leave it as
  // the returned texts.
  test::run_isolated(+[]() -> std::vector<std::string> {
    std::vector<std::string> failures;
    test::TempDir dir;
    std::string sock_path = (dir / "bus").string();
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path.c_str());
    // No accept call follows: a client's connect succeeds, but its first request stays unanswered,
    // so only the store's own bound can end the call.
    OZO_CHECK(failures, ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 8) == 0,
               "listening socket");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + sock_path).c_str(), 1);
    ::unsetenv("SECRET_BACKEND");

    SecretServiceStore store(300ms);
    auto start = Steady::now();
    auto w = store.write(kService, kUser, "token");
    auto r = store.read(kService, kUser);
    auto elapsed = Steady::now() - start;
    OZO_CHECK(failures, !w && w.error().fault == CredentialFault::Failed &&
                   w.error().text == "no answer from the secret service within 300 ms",
               "write times out: " + (w ? std::string("ok") : w.error().text));
    OZO_CHECK(failures, !r && r.error().fault == CredentialFault::Failed, "read times out");
    // Two calls of 300 ms each come to about 600 ms. The lower limit of 550 ms leaves some slack
    // for timers, yet fails if the second call gives up at once instead of waiting for its own
    // bound.
    OZO_CHECK(failures, elapsed >= 550ms && elapsed < 5s, "both calls bounded by 300 ms");
    return failures;
  });
}

// libsecret's file backend is a real store: it exercises the schema, the
// attributes and the not-found answers without a keyring daemon.
TEST(SecretServiceStore, FileBackendRoundTrip) {
  test::run_isolated(+[]() -> std::vector<std::string> {
    std::vector<std::string> failures;
    test::TempDir dir;
    ::setenv("SECRET_BACKEND", "file", 1);
    ::setenv("SECRET_FILE_TEST_PATH", (dir / "keyring").c_str(), 1);
    ::setenv("SECRET_FILE_TEST_PASSWORD", "test-password", 1);
    SecretServiceStore store;

    auto missing = store.read(kService, kUser);
    OZO_CHECK(failures, !missing && missing.error().fault == CredentialFault::NotFound, "read before write: not found");

    // The blanks at both ends would reveal trimming on the way in or out.
    OZO_CHECK(failures, store.write(kService, kUser, "  first token  ").has_value(), "first write");
    auto first = store.read(kService, kUser);
    OZO_CHECK(failures, first && *first == "  first token  ", "secret read back with its blanks");

    OZO_CHECK(failures, store.write(kService, kUser, "второй").has_value(), "overwrite");
    auto second = store.read(kService, kUser);
    OZO_CHECK(failures, second && *second == "второй", "overwrite replaced the secret");

    auto other = store.read(kService, "other-user");
    OZO_CHECK(failures, !other && other.error().fault == CredentialFault::NotFound, "entries are per user");

    // The length 3 is given because a string built from the bare literal would end at the NUL. The
    // store has to refuse such a secret, since keeping only the part before the NUL would lose
    // data silently.
    auto nul = store.write(kService, kUser, std::string("a\0b", 3));
    OZO_CHECK(failures, !nul && nul.error().fault == CredentialFault::Failed, "secret with NUL refused");
    auto still = store.read(kService, kUser);
    OZO_CHECK(failures, still && *still == "второй", "refused write changed nothing");

    OZO_CHECK(failures, store.remove(kService, kUser).has_value(), "remove");
    // Removing an entry that is not there is reported as NotFound, so a caller that only wants it
    // gone has to accept that answer too.
    auto gone = store.remove(kService, kUser);
    OZO_CHECK(failures, !gone && gone.error().fault == CredentialFault::NotFound, "second remove: not found");
    auto after = store.read(kService, kUser);
    OZO_CHECK(failures, !after && after.error().fault == CredentialFault::NotFound, "read after remove: not found");
    return failures;
  });
}

}  // namespace
}  // namespace ozo
