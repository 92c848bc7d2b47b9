#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/pack_fixtures.h"
#include "support/temp_dir.h"
#include "sync/verify.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;

// A file another program holds open without sharing (the running game, a
// virus scanner) cannot be read.
TEST(VerifyUnreadable, AFileWhoseReadFailsIsAReadError) {
  test::TempDir tmp;
  const fs::path pack = tmp / "pack";
  test::write_test_file(pack, "locked.jar", "x");
  HANDLE held = CreateFileW((pack / "locked.jar").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto bad = verify_pack_file(pack, test::manifest_file_for("locked.jar", "x"));
  CloseHandle(held);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->actual, "<read-error>");
}

}  // namespace
}  // namespace ozo
