/*
 * Tests how a session token moves between a credential store and a private fallback file. An
 * in-memory store with switchable failures stands in for the keyring, and a temporary directory
 * for the data folder. Storing tries the keyring first and writes the file only when that fails;
 * loading falls back to the file when the keyring has nothing usable. The tests also fix the exact
 * text printed to stderr, and follow the token through failures so that an older one never comes
 * back.
 */
#include "backend/token_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "platform/file.h"
#include "support/system_traits.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// A credential store in memory that can be told to fail.
class MemoryCredentials final : public CredentialStore {
 public:
  std::map<std::pair<std::string, std::string>, std::string> entries;
  // While one of these is set, the matching operation fails with that text and leaves the entries
  // as they were. Tests reset it to let the keyring recover.
  std::optional<std::string> read_error, write_error, remove_error;

  CredentialResult<std::string> read(std::string_view service, std::string_view user) override {
    // Checked before the lookup, so a failing store answers Failed even for a missing entry.
    // Callers depend on the difference: Failed is reported, NotFound is silent.
    if (read_error) return std::unexpected(CredentialError{CredentialFault::Failed, *read_error});
    auto it = entries.find(key(service, user));
    if (it == entries.end()) return std::unexpected(CredentialError{CredentialFault::NotFound, "none"});
    return it->second;
  }
  CredentialResult<> write(std::string_view service, std::string_view user, std::string_view secret) override {
    if (write_error) return std::unexpected(CredentialError{CredentialFault::Failed, *write_error});
    entries[key(service, user)] = std::string(secret);
    return {};
  }
  CredentialResult<> remove(std::string_view service, std::string_view user) override {
    if (remove_error) return std::unexpected(CredentialError{CredentialFault::Failed, *remove_error});
    // erase returns the number of entries removed, so zero means there was nothing under this key.
    if (entries.erase(key(service, user)) == 0)
      return std::unexpected(CredentialError{CredentialFault::NotFound, "none"});
    return {};
  }
  // Looks at the map directly, so a test can see what is stored even while read_error is set.
  std::optional<std::string> token() const {
    auto it = entries.find(key(kTokenCredentialService, kTokenCredentialUser));
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
  void set_token(std::string t) { entries[key(kTokenCredentialService, kTokenCredentialUser)] = std::move(t); }

 private:
  static std::pair<std::string, std::string> key(std::string_view s, std::string_view u) {
    return {std::string(s), std::string(u)};
  }
};

// Each call to store() builds a new TokenStore over the same credentials and directory. Whatever a
// later call knows must have been kept in one of those two, much as after a restart of the
// program.
class TokenStoreTest : public ::testing::Test {
 protected:
  fs::path data() const { return tmp_ / "data"; }
  fs::path secret() const { return data() / "session.secret"; }
  fs::path legacy() const { return data() / "session.token"; }
  TokenStore store() { return TokenStore(creds_, data()); }

  // Runs the callable and returns what it printed. GoogleTest allows one stderr capture at a time,
  // so these calls must not be nested.
  template <class F>
  std::string stderr_of(F&& f) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
  }

  test::TempDir tmp_;
  MemoryCredentials creds_;
};

TEST_F(TokenStoreTest, CredentialSecretIsUsedVerbatim) {
  creds_.set_token("  tok en \n");
  std::optional<std::string> got;
  EXPECT_EQ(stderr_of([&] { got = store().load(); }), "");
  EXPECT_EQ(got, "  tok en \n");
}

// Blanks are stripped at both ends, including Unicode ones such as the no-break space, but kept
// inside: " a b " gives "a b". If nothing is left, or the bytes are not UTF-8, there is no token.
// None of these cases prints a message.
TEST_F(TokenStoreTest, FallbackFileIsTrimmed) {
  struct Case {
    const char* what;
    std::optional<std::string> file;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"plain", "tok", "tok"},
      {"line end", "tok\n", "tok"},
      {"blanks around", " \t tok\r\n", "tok"},
      {"inner blank kept", " a b ", "a b"},
      {"unicode blanks", "\u00A0\u3000tok\u2029", "tok"},
      {"only a line end", "\n", std::nullopt},
      {"only blanks", " \t\r\n ", std::nullopt},
      {"empty", "", std::nullopt},
      {"not UTF-8", "tok\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Each case starts without a file, so one that writes none cannot see its predecessor's.
    fs::remove(secret(), ec);
    if (c.file) write_text(secret(), *c.file);
    std::optional<std::string> got;
    EXPECT_EQ(stderr_of([&] { got = store().load(); }), "");
    EXPECT_EQ(got, c.expected);
  }
}

// An empty secret counts as no token, not as a failure, so the file is consulted without a
// message.
TEST_F(TokenStoreTest, EmptyCredentialSecretIsIgnoredSilently) {
  creds_.set_token("");
  write_text(secret(), "file-token\n");
  std::optional<std::string> got;
  EXPECT_EQ(stderr_of([&] { got = store().load(); }), "");
  EXPECT_EQ(got, "file-token");
}

TEST_F(TokenStoreTest, FailingReadIsReportedThenTheFileDecides) {
  creds_.read_error = "bus went away";
  write_text(secret(), "file-token");
  std::optional<std::string> got;
  EXPECT_EQ(stderr_of([&] { got = store().load(); }),
            "[ token_store ] keyring read failed (bus went away); trying fallback file\n");
  EXPECT_EQ(got, "file-token");
}

TEST_F(TokenStoreTest, LegacyFileIsNeverRead) {
  write_text(legacy(), "old-token");
  EXPECT_EQ(store().load(), std::nullopt);
  EXPECT_TRUE(fs::exists(legacy())) << "loading removes nothing; the caller does";
}

TEST_F(TokenStoreTest, StoreWithAWorkingStoreRemovesTheFile) {
  write_text(secret(), "older");
  EXPECT_EQ(stderr_of([&] { store().store("new-token"); }), "");
  EXPECT_EQ(creds_.token(), "new-token");
  EXPECT_FALSE(fs::exists(secret()));
}

TEST_F(TokenStoreTest, StoreWithAFailingStoreWritesAPrivateFile) {
  // Removal still works in this test, so the failed write must also clear this entry. Left in
  // place, it could be returned by a later load instead of the new token.
  creds_.set_token("untouched");
  creds_.write_error = "collection is locked";
  const std::string token = "secret-token-value";
  std::string err = stderr_of([&] { store().store(token); });
  EXPECT_EQ(err, "[ token_store ] keyring unavailable (collection is locked); fallback to 0600 file\n");
  EXPECT_EQ(err.find(token), std::string::npos);
  EXPECT_EQ(read_text(secret()), token);
  if (test::kPermissionBits) {
    // The mask drops any bits outside the permission set, leaving read and write for the owner
    // alone, that is 0600.
    EXPECT_EQ(fs::status(secret()).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(fs::directory_iterator(data())->path(), secret()) << "no temporary left behind";
  // The older keyring entry is gone, so the next start reads the new token.
  EXPECT_EQ(creds_.token(), std::nullopt);
  EXPECT_EQ(store().load(), token);

  // An older, looser file is replaced, not rewritten in place.
  ASSERT_EQ(set_file_mode(secret(), 0644), 0);
  // The file was just loosened to 0644, so finding 0600 afterwards shows that the old mode is not
  // carried over.
  store().store("next");
  EXPECT_EQ(read_text(secret()), "next");
  if (test::kPermissionBits) {
    EXPECT_EQ(fs::status(secret()).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  }

  // With the keyring failing on reads as well, the token has to come from the file.
  creds_.read_error = "still locked";
  testing::internal::CaptureStderr();
  EXPECT_EQ(store().load(), "next");
  testing::internal::GetCapturedStderr();
}

// The keyring refuses the new token and cannot be cleaned either; at the
// next start it answers again with the previous account's token.
TEST_F(TokenStoreTest, AFailedKeyringWriteLeavesNoOlderTokenThatWins) {
  // In the first round the old entry can be deleted and the file is the only source left. In the
  // second the keyring still holds "previous-account" and answers normally again, yet the load
  // must return "new-account" from the file.
  for (bool remove_fails : {false, true}) {
    SCOPED_TRACE(remove_fails ? "the keyring keeps the old token" : "the old token is removed");
    std::error_code ec;
    fs::remove(secret(), ec);
    creds_.set_token("previous-account");
    creds_.write_error = "timed out";
    if (remove_fails) creds_.remove_error = "timed out";
    (void)stderr_of([&] { store().store("new-account"); });
    EXPECT_EQ(creds_.token(), remove_fails ? std::optional<std::string>("previous-account") : std::nullopt);

    // Both failures are lifted before loading, which is the dangerous moment: the keyring is
    // readable again. It also leaves the next round with a working store.
    creds_.write_error.reset();
    creds_.remove_error.reset();
    EXPECT_EQ(store().load(), "new-account");

    // The next store that reaches the keyring takes over again.
    store().store("newest");
    EXPECT_FALSE(fs::exists(secret()));
    EXPECT_EQ(store().load(), "newest");
  }
}

TEST_F(TokenStoreTest, UnwritableFallbackLosesOnlyThePersistence) {
  creds_.write_error = "no service";
  // A regular file used as a parent directory makes it impossible to create anything below it,
  // whatever the user's rights.
  write_text(tmp_ / "blocker", "");
  TokenStore blocked(creds_, tmp_ / "blocker" / "data");
  // The message is the same as when the file can be written; the call returns normally and only
  // the later load shows that nothing was kept.
  EXPECT_EQ(stderr_of([&] { blocked.store("tok"); }),
            "[ token_store ] keyring unavailable (no service); fallback to 0600 file\n");
  EXPECT_EQ(blocked.load(), std::nullopt);
}

// Saving an empty token clears both places instead of leaving an empty entry behind.
TEST_F(TokenStoreTest, StoringTheEmptyStringForgets) {
  creds_.set_token("tok");
  write_text(secret(), "tok");
  EXPECT_EQ(stderr_of([&] { store().store(""); }), "");
  EXPECT_EQ(creds_.token(), std::nullopt);
  EXPECT_FALSE(fs::exists(secret()));
}

TEST_F(TokenStoreTest, ForgetReportsOnlyAFailedDelete) {
  // Deleting from an empty keyring yields NotFound, which must not be reported.
  EXPECT_EQ(stderr_of([&] { store().forget(); }), "") << "nothing stored";

  creds_.set_token("tok");
  EXPECT_EQ(stderr_of([&] { store().forget(); }), "");
  EXPECT_EQ(creds_.token(), std::nullopt);

  creds_.set_token("tok");
  write_text(secret(), "tok");
  // The two removals are independent: a refused keyring delete is reported, but must not keep the
  // file from being deleted.
  creds_.remove_error = "access denied";
  EXPECT_EQ(stderr_of([&] { store().forget(); }), "[ token_store ] keyring delete failed: access denied\n");
  EXPECT_FALSE(fs::exists(secret())) << "the file goes even when the credential could not";
}

TEST_F(TokenStoreTest, RemoveLegacyTouchesOnlySessionToken) {
  write_text(legacy(), "old");
  write_text(secret(), "tok");
  store().remove_legacy();
  EXPECT_FALSE(fs::exists(legacy()));
  EXPECT_TRUE(fs::exists(secret()));
  // A second call finds no file and has to pass quietly, so callers need not check first.
  store().remove_legacy();  // absent: nothing to report
}

}  // namespace
}  // namespace ozo
