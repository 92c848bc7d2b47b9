/*
 * Checks that verify_pack_file reports a file that exists but fails on read as "<read-error>"; a
 * symlink to /proc/self/mem gives that failure even to root, which ignores permission bits.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/pack_fixtures.h"
#include "support/temp_dir.h"
#include "sync/verify.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;

TEST(VerifyUnreadable, AFileWhoseReadFailsIsAReadError) {
  test::TempDir tmp;
  const fs::path pack = tmp / "pack";
  // A regular file whose first read fails (EIO).
  fs::create_directories(pack);
  fs::create_symlink("/proc/self/mem", pack / "locked.jar");
  auto bad = verify_pack_file(pack, test::manifest_file_for("locked.jar", "x"));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->actual, "<read-error>");
}

}  // namespace
}  // namespace ozo
