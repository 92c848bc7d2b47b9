#include "backend/token_store.h"

#include <cstdio>
#include <system_error>
#include <utility>

#include "core/files.h"
#include "startup/data_dir.h"
#include "core/write_freeze.h"
#include "platform/file.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;

void token_store_line(const std::string& text) {
  std::string line = "[ token_store ] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Length of the Unicode white-space character at the start of `s`, or 0.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  static constexpr std::string_view kWide[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  for (auto w : kWide)
    if (s.starts_with(w)) return w.size();
  return 0;
}

std::size_t trailing_space(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (leading_space(s.substr(s.size() - n)) == n) return n;
  return 0;
}

std::string_view trim(std::string_view s) {
  while (std::size_t n = leading_space(s)) s.remove_prefix(n);
  while (std::size_t n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

void remove_quietly(const fs::path& p) { (void)remove_file(p); }

}  // namespace

TokenStore::TokenStore(CredentialStore& credentials, fs::path data_dir)
    : credentials_(credentials), data_dir_(std::move(data_dir)) {}

fs::path TokenStore::secret_path() const { return data_dir_ / "session.secret"; }
fs::path TokenStore::legacy_path() const { return data_dir_ / "session.token"; }

std::optional<std::string> TokenStore::load() const {
  auto secret = credentials_.read(kTokenCredentialService, kTokenCredentialUser);
  if (!secret && secret.error().fault != CredentialFault::NotFound)
    token_store_line("keyring read failed (" + secret.error().text + "); trying fallback file");

  // Every keyring write that works removes the file, so a token in the file
  // was stored after whatever the keyring holds: a write that failed while
  // the keyring could not be cleaned either (locked, timed out).
  if (auto text = read_file(secret_path()); text && is_valid_utf8(*text)) {
    if (std::string_view token = trim(*text); !token.empty()) return std::string(token);
  }
  if (secret && !secret->empty()) return std::move(*secret);
  return std::nullopt;
}

void TokenStore::store(const std::string& token) const {
  if (token.empty()) {
    forget();
    return;
  }
  auto written = credentials_.write(kTokenCredentialService, kTokenCredentialUser, token);
  if (written) {
    remove_quietly(secret_path());
    return;
  }
  token_store_line("keyring unavailable (" + written.error().text + "); fallback to 0600 file");
  if (writes_frozen_for(secret_path())) return;
  // An older token left in the keyring must not come back once this file is
  // gone (a later sign-out, a lost data folder).
  (void)credentials_.remove(kTokenCredentialService, kTokenCredentialUser);
  (void)make_directories(data_dir_);
  // A fresh temporary beside the file, owner-only from its creation, then one
  // rename; a failure leaves the old file as it was.
  (void)write_file_atomic(secret_path(), token, 0600);
}

void TokenStore::forget() const {
  // Signing out goes on either way; a failure is only reported.
  if (auto removed = credentials_.remove(kTokenCredentialService, kTokenCredentialUser);
      !removed && removed.error().fault != CredentialFault::NotFound)
    token_store_line("keyring delete failed: " + removed.error().text);
  remove_quietly(secret_path());
}

void TokenStore::remove_legacy() const { remove_quietly(legacy_path()); }

fs::path session_secret_path() { return data_dir() / "session.secret"; }

std::optional<std::string> load_session_token() {
  SecretServiceStore credentials;
  return TokenStore(credentials, data_dir()).load();
}

void store_session_token(const std::string& token) {
  SecretServiceStore credentials;
  TokenStore(credentials, data_dir()).store(token);
}

void delete_session_token() {
  SecretServiceStore credentials;
  TokenStore(credentials, data_dir()).forget();
}

void remove_legacy_session_token() {
  SecretServiceStore credentials;
  TokenStore(credentials, data_dir()).remove_legacy();
}

}  // namespace ozo
