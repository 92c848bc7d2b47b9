// Files written for the owner alone (the session token's fallback file) carry
// an access list of the current user alone, not the folder's inherited one.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files.h"
#include "platform/file.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> current_user() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (!GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
  CloseHandle(token);
  return user;
}

struct Access {
  bool read = false;
  bool is_protected = false;
  int aces = 0;
  int aces_for_user = 0;
};

Access access_of(const fs::path& p, PSID user) {
  Access a;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &sd) != ERROR_SUCCESS)
    return a;
  a.read = true;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(sd, &control, &revision)) a.is_protected = control & SE_DACL_PROTECTED;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    ++a.aces;
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), user)) ++a.aces_for_user;
  }
  LocalFree(sd);
  return a;
}

// Wine keeps no access lists of files where it cannot store them beside the
// file (extended attributes): it makes one up from the Unix mode.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST(OwnerOnlyFiles, AnOwnerModeBecomesAnAccessListOfTheUserAlone) {
  if (under_wine()) GTEST_SKIP() << "Wine keeps no access lists of files here";
  test::TempDir dir("ozo-acl");
  const auto user = current_user();
  ASSERT_FALSE(user.empty());
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;

  const fs::path secret = dir.path() / "session.secret";
  ASSERT_TRUE(write_file_atomic(secret, "token", 0600));
  Access a = access_of(secret, sid);
  ASSERT_TRUE(a.read);
  EXPECT_TRUE(a.is_protected) << "nothing inherited from the folder";
  EXPECT_EQ(a.aces, 1);
  EXPECT_EQ(a.aces_for_user, 1);
  // Replaced in the same way: the new file's list, not the old one's.
  ASSERT_TRUE(write_file_atomic(secret, "newer", 0600));
  EXPECT_EQ(access_of(secret, sid).aces, 1);
  EXPECT_EQ(read_file(secret).value_or(""), "newer");

  const fs::path plain = dir.path() / "config.json";
  ASSERT_TRUE(write_file_atomic(plain, "{}", 0644));
  a = access_of(plain, sid);
  ASSERT_TRUE(a.read);
  EXPECT_FALSE(a.is_protected) << "other files keep what the folder gives";
}

}  // namespace
}  // namespace ozo
