/*
 * Takes one store through the whole life of an entry in the real Credential Manager: absent,
 * written, overwritten, removed and absent again. A second user's entry under the same service is
 * there throughout the removal to show that entries do not affect each other.
 */
#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file.h"

namespace ozo {
namespace {

TEST(CredentialStoreWin, RoundTripsOverwritesAndDeletes) {
  SecretServiceStore store;
  // Names of this run's own: Credential Manager is per user, not per test.
  const std::string service = "OZO-Test-" + std::to_string(current_process_id());
  const std::string user = "игрок@example.org";
  // Plain ASCII, text of several bytes per character, and a long value of 1200 bytes. They are
  // written in turn under one name, so the second and third writes also test overwriting.
  const std::string secrets[] = {"token-1", "токен с пробелами и ёжиком 🦔", std::string(1200, 'x')};

  auto missing = store.read(service, user);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().fault, CredentialFault::NotFound);

  for (const std::string& secret : secrets) {
    SCOPED_TRACE(secret.substr(0, 20));
    auto w = store.write(service, user, secret);
    ASSERT_TRUE(w.has_value()) << w.error().text;
    auto r = store.read(service, user);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(*r, secret);
  }
  // Another user of the same service is another entry.
  ASSERT_TRUE(store.write(service, "other", "theirs").has_value());

  auto removed = store.remove(service, user);
  ASSERT_TRUE(removed.has_value()) << removed.error().text;
  auto gone = store.read(service, user);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().fault, CredentialFault::NotFound);
  auto again = store.remove(service, user);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().fault, CredentialFault::NotFound);

  // The neighbour has to outlive the removal above. It is then removed as well, so that a passing
  // run leaves nothing behind in the user's own store.
  auto theirs = store.read(service, "other");
  ASSERT_TRUE(theirs.has_value());
  EXPECT_EQ(*theirs, "theirs");
  EXPECT_TRUE(store.remove(service, "other").has_value());
}

}  // namespace
}  // namespace ozo
