/*
 * Keeps secrets as generic credentials in Windows Credential Manager. read, write and remove
 * address an entry by the name target_name builds, and turn a failed call into a CredentialError
 * through failed. Callers see UTF-8 while the stored blob is UTF-16, so write widens the secret
 * and read checks the blob before narrowing it.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <wincred.h>

#include "platform/credential_store.h"
#include "platform/win_text.h"

namespace ozo {

namespace {

// "<user>.<service>": the name the entry is written, read and deleted by.
std::wstring target_name(std::string_view service, std::string_view user) {
  return win::wide(std::string(user) + "." + std::string(service));
}

// Reads the thread's last error, so it must run before another call can replace that value.
CredentialError failed(const char* call) {
  const DWORD e = GetLastError();
  if (e == ERROR_NOT_FOUND) return {CredentialFault::NotFound, std::string(call) + ": " + win::error_text(e)};
  return {CredentialFault::Failed, std::string(call) + ": " + win::error_text(e)};
}

// Strict UTF-16 little-endian: an unpaired surrogate is no text.
bool valid_utf16(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned c = text[i];
    // A high surrogate needs a low one after it: D83D DE00 passes, D83D 0041 does not. The extra
    // step over the low half keeps it from being refused as unpaired in the next round.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Credential Manager answers at once; the time limit is for the secret service.
CredentialResult<std::string> SecretServiceStore::read(std::string_view service, std::string_view user) {
  PCREDENTIALW cred = nullptr;
  if (!CredReadW(target_name(service, user).c_str(), CRED_TYPE_GENERIC, 0, &cred))
    return std::unexpected(failed("CredReadW"));
  const auto* units = reinterpret_cast<const wchar_t*>(cred->CredentialBlob);
  // Copied out before CredFree releases the blob. The size is in bytes: 7 bytes give 3 units and
  // one byte over, which `odd` catches.
  std::wstring text(units, cred->CredentialBlobSize / sizeof(wchar_t));
  const bool odd = cred->CredentialBlobSize % sizeof(wchar_t) != 0;
  CredFree(cred);
  if (odd || !valid_utf16(text))
    return std::unexpected(CredentialError{CredentialFault::Failed, "CredReadW: the secret is not UTF-16 text"});
  return win::narrow(text);
}

CredentialResult<> SecretServiceStore::write(std::string_view service, std::string_view user, std::string_view secret) {
  std::wstring target = target_name(service, user);
  std::wstring user_name = win::wide(user);
  std::wstring blob = win::wide(secret);
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.UserName = user_name.data();
  // Counted in bytes without a terminator: 5 units give 10. read takes the length back from this
  // size.
  cred.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
  cred.Persist = CRED_PERSIST_ENTERPRISE;
  const BOOL ok = CredWriteW(&cred, 0);
  // Wipes the wide copy of the secret; a plain memset just before the buffer's end of life could
  // be optimised away.
  SecureZeroMemory(blob.data(), blob.size() * sizeof(wchar_t));
  if (!ok) return std::unexpected(failed("CredWriteW"));
  return {};
}

CredentialResult<> SecretServiceStore::remove(std::string_view service, std::string_view user) {
  if (!CredDeleteW(target_name(service, user).c_str(), CRED_TYPE_GENERIC, 0))
    return std::unexpected(failed("CredDeleteW"));
  return {};
}

}  // namespace ozo
