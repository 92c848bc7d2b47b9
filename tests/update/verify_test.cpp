/*
 * Checks verify_release on a build signed with a freshly made key: what it accepts, and which
 * error it gives when the file, the digest, the signature or the key is off. The fixture holds one
 * genuine set of these, and the tests copy it and spoil one part at a time. Expected error
 * prefixes also pin down the order of the checks, since the first one to fail decides the text.
 */
#include "update/verify.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/release_fixtures.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

class VerifyRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = test::SigningKey::generate(dir_.path());
    ASSERT_TRUE(key_.has_value());
    build_ = test::random_bytes(50'000, 11);
    entry_.version = "0.1.37";
    entry_.sha256 = sha256_hex(build_);
    entry_.sig = key_->sign_hex(build_);
    // An Ed25519 signature is 64 bytes, hence 128 hex characters; the malformed cases count from
    // this length.
    ASSERT_EQ(entry_.sig.size(), 128u);
  }
  // Turns success into "ok", so accepting and rejecting tests can both compare plain text.
  std::string error_of(std::string_view bytes, const ReleaseEntry& entry, std::string_view key) {
    auto r = verify_release(bytes, entry, key);
    return r ? std::string("ok") : r.error().text();
  }

  test::TempDir dir_;
  std::optional<test::SigningKey> key_;
  std::string build_;
  ReleaseEntry entry_;
};

TEST_F(VerifyRelease, AcceptsAGenuineBuild) {
  EXPECT_EQ(error_of(build_, entry_, key_->public_hex()), "ok");
  // Listed digest in upper case with blanks around it, signature in upper case.
  ReleaseEntry e = entry_;
  // The cast matters because toupper is undefined for negative char values.
  for (auto& c : e.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  e.sha256 = "  " + e.sha256 + "\n";
  for (auto& c : e.sig) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  e.sig = " " + e.sig + " ";
  EXPECT_EQ(error_of(build_, e, key_->public_hex()), "ok");
}

TEST_F(VerifyRelease, RejectsTamperedBuildsAndSignatures) {
  std::string flipped_build = build_;
  // Only the lowest bit of one byte changes, and the length stays the same.
  flipped_build[1234] ^= 0x01;
  std::string digest = sha256_hex(build_);

  ReleaseEntry digest_follows_file = entry_;  // an attacker who also edits the feed's digest
  digest_follows_file.sha256 = sha256_hex(flipped_build);

  ReleaseEntry flipped_sig = entry_;
  // Always picks a different but valid hex digit, so decoding succeeds and the verification has to
  // refuse it.
  flipped_sig.sig[10] = flipped_sig.sig[10] == '0' ? '1' : '0';

  ReleaseEntry signed_digest = entry_;
  // A valid signature over the digest's text must fail, because the signature has to cover the
  // file's bytes.
  signed_digest.sig = key_->sign_hex(digest);

  auto other_key = test::SigningKey::generate(dir_.path());
  ASSERT_TRUE(other_key.has_value());

  struct Case {
    const char* name;
    std::string bytes;
    ReleaseEntry entry;
    std::string key;
    std::string expected_prefix;
  } cases[] = {
      {"file byte flipped", flipped_build, entry_, key_->public_hex(),
       "sha256 mismatch (got " + sha256_hex(flipped_build) + ", want " + digest + ")"},
      {"file byte flipped, digest edited to match", flipped_build, digest_follows_file, key_->public_hex(),
       "Ed25519 verification FAILED: "},
      {"signature byte flipped", build_, flipped_sig, key_->public_hex(), "Ed25519 verification FAILED: "},
      {"signature over the digest", build_, signed_digest, key_->public_hex(), "Ed25519 verification FAILED: "},
      {"signed by another key", build_, entry_, other_key->public_hex(), "Ed25519 verification FAILED: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With a flipped file byte both digest and signature are wrong; the digest mismatch is
    // reported because it is checked first.
    EXPECT_TRUE(error_of(c.bytes, c.entry, c.key).starts_with(c.expected_prefix)) << error_of(c.bytes, c.entry, c.key);
  }
}

TEST_F(VerifyRelease, RejectsMalformedSignaturesAndKeys) {
  // Copies the genuine entry, so the signature is the only field that differs.
  auto with_sig = [&](std::string sig) {
    ReleaseEntry e = entry_;
    e.sig = std::move(sig);
    return e;
  };
  std::string bad_char = entry_.sig;
  // Keeps the length at 128, so the text passes the length check and fails in decoding. The case
  // with 129 characters and a "z" shows that length is checked before content.
  bad_char[77] = 'g';
  struct Case {
    const char* name;
    ReleaseEntry entry;
    std::string key;
    std::string expected_prefix;
  } cases[] = {
      {"127 characters", with_sig(entry_.sig.substr(0, 127)), key_->public_hex(), "sig: expected 128 hex chars, got 127"},
      {"129 characters", with_sig(entry_.sig + "a"), key_->public_hex(), "sig: expected 128 hex chars, got 129"},
      {"129 characters with a bad one", with_sig(entry_.sig + "z"), key_->public_hex(),
       "sig: expected 128 hex chars, got 129"},
      {"empty signature", with_sig(""), key_->public_hex(), "sig: expected 128 hex chars, got 0"},
      {"bad hex", with_sig(bad_char), key_->public_hex(), "decode sig hex: "},
      {"no key built in", entry_, "", "invalid embedded updater pubkey: "},
      {"short key", entry_, key_->public_hex().substr(2), "invalid embedded updater pubkey: "},
      {"key with bad hex", entry_, "x" + key_->public_hex().substr(1), "invalid embedded updater pubkey: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The build is genuine in every case, so an error can only come from the signature or the key.
    std::string text = error_of(build_, c.entry, c.key);
    EXPECT_TRUE(text.starts_with(c.expected_prefix)) << text;
  }
}

}  // namespace
}  // namespace ozo
