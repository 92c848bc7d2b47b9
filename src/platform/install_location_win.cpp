#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/install_location.h"
#include "platform/known_folders.h"
#include "platform/win_text.h"

namespace ozo {

namespace {

constexpr const wchar_t* kKey = L"Software\\OZO Project";
constexpr const wchar_t* kValue = L"InstallLocation";

}  // namespace

// The value lives in the registry, not in a file.
std::optional<std::filesystem::path> install_location_store_path() { return std::nullopt; }

// The journal of an unfinished storage move is a file of the launcher's own.
std::optional<std::filesystem::path> storage_move_journal_path() {
  auto roaming = roaming_app_data_dir();
  if (!roaming) return std::nullopt;
  return *roaming / "ozo-project" / "storage-move.json";
}

std::optional<std::filesystem::path> read_install_location() {
  // Missing, of another type or empty all mean none.
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kKey, kValue, RRF_RT_REG_SZ, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      bytes < sizeof(wchar_t))
    return std::nullopt;
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, kKey, kValue, RRF_RT_REG_SZ, &type, text.data(), &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  text.resize(bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  if (text.empty()) return std::nullopt;
  return std::filesystem::path(text);
}

Result<void> write_install_location(const std::filesystem::path& root) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                               &key, nullptr);
  if (rc != ERROR_SUCCESS) return fail("RegCreateKeyExW: " + win::error_text(static_cast<unsigned long>(rc)));
  // One value is replaced in one step; the key's other values stay.
  const std::wstring text = root.wstring();
  rc = RegSetValueExW(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return fail("RegSetValueExW: " + win::error_text(static_cast<unsigned long>(rc)));
  return {};
}

}  // namespace ozo
