// The install location in the registry: HKCU\Software\OZO Project, value
// InstallLocation. (Each test process runs in a Wine prefix of its own; on a
// real system these tests use the player's key, so they put it back.)
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <aclapi.h>

#include "platform/install_location.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ozo {
namespace {

constexpr const wchar_t* kKey = L"Software\\OZO Project";

// Closes the key on every way out of a test, including the early return of a failed ASSERT.
struct RegKey {
  HKEY h = nullptr;
  ~RegKey() {
    if (h) RegCloseKey(h);
  }
};

// A failed ASSERT returns from this helper only; the calling test records the failure and goes on.
void set_string(const wchar_t* name, const std::wstring& value) {
  // Registry string data is sized in bytes with its terminator: L"kept" takes (4 + 1) * 2 = 10.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kKey, name, REG_SZ, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

std::optional<std::wstring> get_string(const wchar_t* name) {
  // The size goes in as bytes, 1024 * 2 = 2048, not as a count of characters.
  wchar_t buf[1024];
  DWORD bytes = sizeof buf;
  // The flag makes a value of any other type fail instead of being read as text. RegGetValueW also
  // guarantees a terminator, which the conversion from buf below relies on.
  if (RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_REG_SZ, nullptr, buf, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buf);
}

// Puts back the player's value (or its absence) after a test.
class InstallLocationWin : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = get_string(L"InstallLocation"); }
  void TearDown() override {
    if (saved_) set_string(L"InstallLocation", *saved_);
    else RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"InstallLocation");
    // Runs after each test, whether or not it set this value; deleting an absent value just
    // returns an error, which is ignored.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"OzoTestOther");
  }
  std::optional<std::wstring> saved_;
};

TEST_F(InstallLocationWin, WritesKeepOtherValuesAndReadBack) {
  set_string(L"OzoTestOther", L"kept");
  const std::filesystem::path root = L"C:\\Игры\\OZO Project";
  auto w = write_install_location(root);
  ASSERT_TRUE(w.has_value()) << w.error().text();
  EXPECT_EQ(read_install_location(), root);
  // Read straight from the registry too, so a writer and reader that agreed on a wrong place would
  // not pass.
  EXPECT_EQ(get_string(L"InstallLocation"), root.wstring());
  EXPECT_EQ(get_string(L"OzoTestOther"), L"kept");
  EXPECT_FALSE(install_location_store_path().has_value()) << "no file: the registry is the store";
}

TEST_F(InstallLocationWin, MissingWrongTypeOrEmptyMeansNone) {
  // Starts from a known absence, since the key may already hold a value.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"InstallLocation");
  EXPECT_EQ(read_install_location(), std::nullopt);
  set_string(L"InstallLocation", L"");
  EXPECT_EQ(read_install_location(), std::nullopt);
  // Setting the value again replaces its type along with its data, so the string from the step
  // above is gone.
  const DWORD number = 5;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"InstallLocation", REG_DWORD, &number, sizeof number),
            ERROR_SUCCESS);
  EXPECT_EQ(read_install_location(), std::nullopt);
}

// Swaps the key's access list for a read-only one, tries a write, puts the old list back and only
// then judges the result. In that order a skip or a failed check still leaves the key writable for
// TearDown.
TEST_F(InstallLocationWin, AFailedWriteKeepsTheValueBefore) {
  const std::filesystem::path before = L"D:\\Games\\OZO";
  ASSERT_TRUE(write_install_location(before).has_value());
  // The key refuses new values: its access list lets everyone read only.
  RegKey key;
  // Access is checked when a key is opened, so this handle can still restore the list after the
  // lock.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, READ_CONTROL | WRITE_DAC, &key.h), ERROR_SUCCESS);
  PSECURITY_DESCRIPTOR old_sd = nullptr;
  PACL old_dacl = nullptr;
  // old_dacl points into the block returned as old_sd, so that block may be freed only after the
  // list is restored.
  ASSERT_EQ(GetSecurityInfo(key.h, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old_dacl, nullptr,
                            &old_sd),
            ERROR_SUCCESS);
  EXPLICIT_ACCESSW read_only{};
  BuildExplicitAccessWithNameW(&read_only, const_cast<wchar_t*>(L"EVERYONE"), KEY_READ | READ_CONTROL | WRITE_DAC,
                               SET_ACCESS, NO_INHERITANCE);
  PACL dacl = nullptr;
  ASSERT_EQ(SetEntriesInAclW(1, &read_only, nullptr, &dacl), ERROR_SUCCESS);
  // The protected flag keeps out entries inherited from the parent key, which could grant writing
  // again.
  const DWORD locked = SetSecurityInfo(key.h, SE_REGISTRY_KEY,
                                       DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, dacl, nullptr);
  LocalFree(dacl);
  ASSERT_EQ(locked, ERROR_SUCCESS);

  auto w = write_install_location(L"E:\\Elsewhere");
  SetSecurityInfo(key.h, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, old_dacl, nullptr);
  LocalFree(old_sd);
  if (w.has_value()) GTEST_SKIP() << "this system does not enforce the key's access list";
  EXPECT_FALSE(w.error().text().empty());
  EXPECT_EQ(read_install_location(), before);
}

}  // namespace
}  // namespace ozo
