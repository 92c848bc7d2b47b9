// Pool faults only Linux can stage: an entry whose read fails (/proc/self/mem)
// and a destination on another file system (/dev/shm).
#include "sync/pool.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/files.h"
#include "core/sha256.h"
#include "platform/file.h"
#include "support/file_checks.h"
#include "support/pack_fixtures.h"
#include "support/pool_fixture.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using test::checked_stat;
using test::content_of;
using test::read_only;
using test::write_test_file;

class PoolPosixTest : public test::PoolFixture {};

TEST_F(PoolPosixTest, UnreadableEntryHealsWithItsSystemError) {
  std::string content = "fresh";
  std::string sha = sha256_hex(content);
  fs::path entry = pool_entry_path(data, sha);
  // A regular file whose first read fails (EIO), whoever runs the test.
  fs::create_directories(entry.parent_path());
  fs::create_symlink("/proc/self/mem", entry);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(pool_insert_tmp(data, sha, tmp_file("f.tmp", content), pack / "f", "f"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[ozo-pool] pool self-heal for " + sha + ": existing entry unreadable (Input/output error), overwriting from tmp\n");
  EXPECT_EQ(content_of(entry), content);
}

TEST_F(PoolPosixTest, HardLinkRefusedFallsBackToACopy) {
  // /dev/shm is another file system than the temporary folder on most hosts.
  std::error_code ec;
  if (!fs::is_directory("/dev/shm", ec)) GTEST_SKIP() << "no /dev/shm";
  if (checked_stat(tmp.path()).id.device == checked_stat("/dev/shm").id.device) GTEST_SKIP() << "same device";
  test::TempDir other("/dev/shm/ozo-pool");  // an absolute prefix replaces the temp folder
  const fs::path& far = other.path();
  std::string content = "cross-device";
  fs::path dest = far / "mods/a.jar";
  testing::internal::CaptureStderr();
  auto r = pool_insert_bytes(data, sha256_hex(content), content, dest, "mods/a.jar");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(content_of(dest), content);
  EXPECT_TRUE(read_only(dest)) << "the copy keeps the entry's read-only attribute";
  EXPECT_TRUE(err.starts_with("[ozo-pool] pool hardlink " + pool_entry_path(data, sha256_hex(content)).string() +
                              " -> " + dest.string() + " failed (Invalid cross-device link), fallback copy"))
      << err;
}

}  // namespace
}  // namespace ozo
