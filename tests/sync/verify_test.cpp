/*
 * Tests how files on disk are checked against manifest entries, from a single file up to a
 * background thread. The fixture writes small packs into a temporary folder; the tests damage
 * files or manifest entries and compare the list of bad files. Order is part of what is tested: it
 * depends on the worker count once a pack has 64 files. The thread test receives its report
 * through a channel instead of a return value.
 */
#include "sync/verify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "social/counting_repaint.h"
#include "support/pack_fixtures.h"
#include "support/temp_dir.h"
#include "update/verify.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using test::write_test_file;

class VerifyTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path pack = tmp / "pack";

  // A pack of `n` intact files named f000..; returns the manifest list.
  std::vector<ManifestFile> intact_pack(std::size_t n) {
    std::vector<ManifestFile> files;
    for (std::size_t i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "mods/f%03zu.jar", i);
      // The name is part of the content, so no two files share a hash and a mix-up between files
      // would show as a mismatch.
      std::string content = "content of " + std::string(name);
      write_test_file(pack, name, content);
      files.push_back(test::manifest_file_for(name, content));
    }
    return files;
  }
};

TEST_F(VerifyTest, MarkersOfEveryCheck) {
  const std::string good = "good bytes";
  const std::string sha = sha256_hex(good);
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  write_test_file(pack, "ok.jar", good);
  write_test_file(pack, "upper.jar", good);
  // This file has 4 bytes against the 10 in the manifest, so the size marker is expected. "evil
  // bytes" below also has 10 bytes, so only its hash can give it away.
  write_test_file(pack, "short.jar", "good");
  write_test_file(pack, "other.jar", "evil bytes");
  fs::create_directories(pack / "folder.jar");

  struct Case {
    ManifestFile file;
    std::optional<BadFile> bad;
  };
  // Hex case is ignored when hashes are compared, yet a bad entry repeats the manifest's own
  // spelling: other.jar reports the upper-case hash as expected and a lower-case one as actual. A
  // size mismatch adds the wanted size to the expected text, here " (10B)".
  const std::vector<Case> cases = {
      {{"ok.jar", sha, good.size(), ""}, std::nullopt},
      {{"upper.jar", upper, good.size(), ""}, std::nullopt},
      {{"./ok.jar", sha, good.size(), ""}, std::nullopt},
      {{"../escape.jar", sha, 1, ""},
       BadFile{"../escape.jar", sha, "<invalid-path:disallowed path component in manifest: ../escape.jar>"}},
      {{"/abs.jar", sha, 1, ""}, BadFile{"/abs.jar", sha, "<invalid-path:absolute or invalid path in manifest: /abs.jar>"}},
      {{"missing.jar", sha, 1, ""}, BadFile{"missing.jar", sha, "<missing>"}},
      {{"folder.jar", sha, 1, ""}, BadFile{"folder.jar", sha, "<read-error>"}},
      {{"short.jar", sha, good.size(), ""},
       BadFile{"short.jar", sha + " (" + std::to_string(good.size()) + "B)", "<size-mismatch:4B>"}},
      {{"other.jar", upper, good.size(), ""}, BadFile{"other.jar", upper, sha256_hex("evil bytes")}},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_pack_file(pack, c.file), c.bad) << c.file.path;
}

TEST(VerifyWorkerCount, Table) {
  // Zero asks for the default of 4 workers, and larger requests are capped at 8.
  EXPECT_EQ(verify_worker_count(0), 4u);
  EXPECT_EQ(verify_worker_count(1), 1u);
  EXPECT_EQ(verify_worker_count(2), 2u);
  EXPECT_EQ(verify_worker_count(8), 8u);
  EXPECT_EQ(verify_worker_count(64), 8u);
}

TEST_F(VerifyTest, SequentialAndParallelPathsReportTheSameFiles) {
  // 63 files take the sequential path (manifest order); 64 the workers,
  // whose lists come in worker order. Damage files 2, 9 and 60.
  for (std::size_t n : {63u, 64u}) {
    SCOPED_TRACE(n);
    fs::remove_all(pack);
    auto files = intact_pack(n);
    fs::remove(pack / files[60].path);
    write_test_file(pack, files[9].path, "damaged!");
    files[2].sha256 = std::string(64, '0');
    // With 64 files, 2 workers give the order 2, 60, 9; 8 workers give 9, 2, 60; and 0, meaning 4
    // workers, gives 60, 9, 2.
    for (unsigned p : {1u, 2u, 8u, 0u}) {
      auto report = verify_pack(pack, files, p);
      std::vector<std::string> paths;
      for (const auto& b : report.bad_files) paths.push_back(b.path);
      const unsigned w = verify_worker_count(p);
      // One worker walks the whole list, so manifest order also holds for 64 files.
      if (n < 64 || w == 1) {
        EXPECT_EQ(paths, (std::vector<std::string>{files[2].path, files[9].path, files[60].path})) << p;
      } else {
        // Worker k checks k, k+w, ...; lists are joined in worker order.
        std::vector<std::string> expected;
        for (unsigned k = 0; k < w; ++k)
          for (std::size_t i : {2u, 9u, 60u})
            if (i % w == k) expected.push_back(files[i].path);
        EXPECT_EQ(paths, expected) << p;
      }
    }
  }
}

TEST_F(VerifyTest, WorkerOrderWith100FilesAndEightWorkers) {
  auto files = intact_pack(100);
  files[2].sha256 = std::string(64, '1');  // worker 2
  files[9].sha256 = std::string(64, '2');  // worker 1
  auto report = verify_pack(pack, files, 8);
  // This must be an ASSERT, because the next lines index the list.
  ASSERT_EQ(report.bad_files.size(), 2u);
  EXPECT_EQ(report.bad_files[0].path, files[9].path);
  EXPECT_EQ(report.bad_files[1].path, files[2].path);
}

TEST_F(VerifyTest, EmptyManifestAndIntactPack) {
  EXPECT_TRUE(verify_pack(pack, {}, 8).empty());
  EXPECT_TRUE(verify_pack(pack, intact_pack(70), 8).empty());
}

TEST_F(VerifyTest, LargeFileIsStreamed) {
  // 48 MiB: hashed piecewise, the report only carries text.
  test::PackOptions o;
  o.file_count = 1;
  // Equal bounds pin the size of the single file at 50331648 bytes.
  o.small_min = o.small_max = 48u << 20;
  auto gen = test::generate_pack(pack, o);
  EXPECT_TRUE(verify_pack(pack, gen.manifest.files, 8).empty());
}

TEST_F(VerifyTest, ThreadSendsOneReportThenRepaints) {
  Manifest m;
  m.files = intact_pack(3);
  m.files[1].sha256 = std::string(64, 'f');
  auto repaint = std::make_shared<test::CountingRepaint>();
  auto [tx, rx] = channel<VerifyReport>();
  ASSERT_TRUE(start_pack_verify(tx, pack, m, repaint));
  // The test must drop its own sender, or the second recv would wait forever for a message instead
  // of seeing the channel close.
  tx.reset();
  auto report = rx.recv();
  ASSERT_TRUE(report);
  ASSERT_EQ(report->bad_files.size(), 1u);
  EXPECT_EQ(report->bad_files[0].path, m.files[1].path);
  EXPECT_FALSE(rx.recv()) << "exactly one message, then the channel closes";
  // Read only after the channel has closed, so the test relies on the repaint being requested
  // before the thread lets go of its sender.
  EXPECT_EQ(repaint->requests, 1);
}

}  // namespace
}  // namespace ozo
