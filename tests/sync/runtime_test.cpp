/*
 * Exercises choosing, finding, unpacking and downloading the Java runtime the game is started
 * with. The first tests call the lookup and zip functions directly on temporary folders. The
 * EnsureRuntimeTest fixture then runs ensure_java_runtime end to end against a fake HTTP backend
 * and judges it by the returned path or error, the files left on disk, the recorded requests and
 * the status events on the channel. The layout behind them all is data/runtime/<tag>/<one
 * folder>/<java executable>. OZO_JRE_DIR is unset wherever the data folder is searched, since a
 * value from the developer's shell would change the result.
 */
#include "sync/runtime.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <set>

#include "core/files.h"
#include "launch/run_support.h"
#include "platform/captured_process.h"
#include "platform/words.h"
#include "support/scoped_env.h"
#include "support/fake_backend.h"
#include "support/pack_fixtures.h"
#include "support/runtime_fixtures.h"
#include "support/sync_fixtures.h"
#include "support/system_traits.h"
#include "support/temp_dir.h"
#include "sync/sync_messages.h"
#include "core/sha256.h"


namespace ozo {
namespace {

namespace fs = std::filesystem;
using test::write_test_file;

TEST(ChooseRuntime, Table) {
  struct Case {
    std::string mc;
    std::optional<std::uint8_t> major;
    int expected;
  };
  // A given major wins over the version text: 1.20.1 with 21 gives 21, and 1.21 with 17 gives 17.
  // A major that is neither is mapped to one of the two: 8 gives 17, 25 gives 21. Without a major
  // the whole component counts, so 1.200 and 1.2 are not taken for 1.20 and get 21, as does an
  // empty version.
  const Case cases[] = {
      {"1.20", std::nullopt, 17},  {"1.20.1", std::nullopt, 17}, {"1.20.6", std::nullopt, 17},
      {"1.200", std::nullopt, 21}, {"1.2", std::nullopt, 21},    {"", std::nullopt, 21},
      {"1.21", std::nullopt, 21},  {"1.20.1", 21, 21},           {"1.21", 17, 17},
      {"1.20.1", 8, 17},           {"1.21", 25, 21},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_runtime(c.mc, c.major).java_major, c.expected) << c.mc << " " << (c.major ? *c.major : 0);
  // The order of the table matters to the tests below, which take index 0 as Java 21 and index 1
  // as Java 17.
  EXPECT_EQ(kRuntimeTable[0].folder, "runtime/" OZO_RUNTIME_TAG);
  EXPECT_EQ(kRuntimeTable[1].folder, "runtime/" OZO_RUNTIME_TAG "-java17");
}

// A Java executable in the runtime folder `home`; returns its path.
fs::path fake_java(const fs::path& home) {
  const fs::path java = home / kJavaExeRelative;
  // Called without an argument, replace_extension strips the suffix, if there is one, before
  // write_program gets the path. The returned path keeps it, because that is the form the search
  // is compared with.
  test::write_program(fs::path(java).replace_extension(), {});
  return java;
}

const fs::path kJ21 = "runtime/" OZO_RUNTIME_TAG;
const fs::path kJ17 = "runtime/" OZO_RUNTIME_TAG "-java17";

TEST(FindJavaExe, SearchesOneLevelDownAndHonoursOzoJreDir) {
  test::TempDir tmp;
  const fs::path data = tmp / "data";
  const auto& j21 = kRuntimeTable[0];
  const auto& j17 = kRuntimeTable[1];
  test::ScopedEnv no_env("OZO_JRE_DIR", std::nullopt);
  EXPECT_FALSE(find_java_exe(data, j21));

  fake_java(data / kJ21);  // directly under the folder: never found
  EXPECT_FALSE(find_java_exe(data, j21));
  // The executable placed straight in the folder is still there, so this also shows that it does
  // not hide the one a level deeper.
  const fs::path found = fake_java(data / kJ21 / "jdk-21");
  EXPECT_EQ(find_java_exe(data, j21), found);

  const fs::path custom = fake_java(tmp / "custom");
  {
    test::ScopedEnv env("OZO_JRE_DIR", path_utf8(tmp / "custom"));
    // The variable names the Java home itself, so the executable lies directly under it with no
    // folder between. It wins although the data folder holds a Java 21 of its own.
    EXPECT_EQ(find_java_exe(data, j21), custom);
    EXPECT_FALSE(find_java_exe(data, j17)) << "only for Java 21";
  }
  {
    test::ScopedEnv env("OZO_JRE_DIR", "");
    // An empty value counts as unset, and the search goes back to the data folder.
    EXPECT_EQ(find_java_exe(data, j21), found);
  }
}

// The answers are checked from the last resort upwards, so the order in which the folders are
// created is part of the test. With nothing on disk java_path is returned; with Java 21 alone,
// that one serves even 1.20.1, which prefers 17; once Java 17 exists, it wins.
TEST(RuntimeForMc, FallsBackToJava21ThenTheConfiguredJava) {
  test::TempDir tmp;
  const fs::path data = tmp / "data";
  test::ScopedEnv no_env("OZO_JRE_DIR", std::nullopt);
  Config config;
  config.java_path = "/opt/java/bin/java";
  EXPECT_EQ(runtime_for_mc(config, "1.20.1", std::nullopt, data), fs::path("/opt/java/bin/java"));
  const fs::path j21 = fake_java(data / kJ21 / "jdk");
  EXPECT_EQ(runtime_for_mc(config, "1.20.1", std::nullopt, data), j21);
  const fs::path j17 = fake_java(data / kJ17 / "jdk");
  EXPECT_EQ(runtime_for_mc(config, "1.20.1", std::nullopt, data), j17);
  // With both runtimes installed 1.21 still gets Java 21, so the newly added Java 17 is taken by
  // version and not merely because it is there.
  EXPECT_EQ(runtime_for_mc(config, "1.21", std::nullopt, data), j21);
}

TEST(ExtractZip, SkipsUnsafeEntriesAndKeepsExecutableBits) {
  test::TempDir tmp;
  const fs::path dest = tmp / "out";
  fs::create_directories(dest);
  // A file already lies where an entry will go, so reading "new" later proves that extraction
  // replaces existing files.
  write_test_file(dest, "jdk/overwrite.txt", "old");
  // Ordinary entries share one archive with names that would leave the destination. The extraction
  // must succeed as a whole and drop just the bad ones. Odd spellings that stay inside are kept:
  // jdk/./lib/dot.txt lands in jdk/lib, and the backslashes of jdk\win\sep.txt count as folder
  // separators.
  std::string zip = test::make_zip({
      {"jdk/", "", 0755},
      {"jdk/bin/java", "#!/bin/sh\n", 0755},
      {"jdk/bin/keytool", "#!/bin/sh\n", 0644},  // made without Unix modes
      {"jdk/lib/libjvm.so", "elf", 0644},
      {"jdk/./lib/dot.txt", "dot", 0644},
      {"jdk/overwrite.txt", "new", 0644},
      {"jdk\\win\\sep.txt", "sep", 0644},
      {"../escape.txt", "x", 0644},
      {"jdk/../../escape2.txt", "x", 0644},
      {"/abs.txt", "x", 0644},
      {"C:/drive.txt", "x", 0644},
      {"C:rel.txt", "x", 0644},
  });
  write_test_file(tmp.path(), "rt.zip", zip);
  auto r = extract_zip_archive(tmp / "rt.zip", dest);
  ASSERT_TRUE(r) << r.error().text();

#ifndef _WIN32
  auto mode = [](const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(dest / "jdk/bin/java"), 0755u);
  // The entry came with mode 0644, yet a program in bin ends up executable; otherwise a runtime
  // zipped without Unix modes could not be started. The library below shows that this is not done
  // for every file.
  EXPECT_EQ(mode(dest / "jdk/bin/keytool"), 0755u);
  EXPECT_EQ(mode(dest / "jdk/lib/libjvm.so") & 0111, 0u);
#endif
  EXPECT_EQ(read_file(dest / "jdk/bin/java").value_or(""), "#!/bin/sh\n");
  EXPECT_EQ(read_file(dest / "jdk/lib/dot.txt").value_or(""), "dot");
  EXPECT_EQ(read_file(dest / "jdk/overwrite.txt").value_or(""), "new");
  EXPECT_EQ(read_file(dest / "jdk/win/sep.txt").value_or(""), "sep");
  // From tmp/out, the entry ../escape.txt would land in tmp/escape.txt, hence this place.
  EXPECT_FALSE(fs::exists(tmp / "escape.txt"));
  EXPECT_FALSE(fs::exists(tmp.path().parent_path() / "escape2.txt"));
  EXPECT_FALSE(fs::exists(fs::path("/abs.txt")));
  EXPECT_FALSE(fs::exists(fs::current_path() / "drive.txt"));
  // On Windows C:rel.txt is relative to the current folder of that drive, hence the look into the
  // working directory.
  EXPECT_FALSE(fs::exists(fs::current_path() / "rel.txt"));
  // A drive name is no folder of the runtime on any system.
  std::set<std::string> top;
  // Listing the top level catches what the single checks cannot: where a colon is legal in names,
  // a wrongly accepted entry would leave a folder called "C:" beside jdk.
  for (const auto& e : fs::directory_iterator(dest)) top.insert(path_utf8(e.path().filename()));
  EXPECT_EQ(top, std::set<std::string>{"jdk"});
}

// The front of the error chain names the step that failed: opening, with the path, for a file that
// is not there, and reading the header for one that opens but is no zip.
TEST(ExtractZip, ErrorsNameTheStep) {
  test::TempDir tmp;
  auto r = extract_zip_archive(tmp / "missing.zip", tmp / "out");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().front(), "open " + path_utf8(tmp / "missing.zip"));
  write_test_file(tmp.path(), "junk.zip", "this is not a zip archive at all");
  r = extract_zip_archive(tmp / "junk.zip", tmp / "out");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().front(), "read zip header");
}

// The name link/evil.txt is harmless as text; it is the link already lying in the destination that
// leads it outside. Checking entry names is therefore not enough, the real parent folder counts
// too. The skipped entry is no error, and ok.txt after it is still written.
TEST(ExtractZip, SymlinkedParentOutsideTheDestinationIsSkipped) {
  if (!test::kSymbolicLinks) GTEST_SKIP() << "no folder links here";
  test::TempDir tmp;
  fs::create_directories(tmp / "out");
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "out/link");
  write_test_file(tmp.path(), "rt.zip", test::make_zip({{"link/evil.txt", "x", 0644}, {"ok.txt", "y", 0644}}));
  ASSERT_TRUE(extract_zip_archive(tmp / "rt.zip", tmp / "out"));
  EXPECT_FALSE(fs::exists(tmp / "elsewhere/evil.txt"));
  EXPECT_TRUE(fs::exists(tmp / "out/ok.txt"));
}

// Every test gets a fresh folder, backend and cancel flag. The initialisers of data and pack read
// tmp, so tmp must stay declared before them.
class EnsureRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Here the runtime's Java runs the system JDK; on Windows it is the
    // test program's stand-in.
    if (kExeSuffix.empty() && test::system_java().empty()) GTEST_SKIP() << "no system JDK";
  }
  test::TempDir tmp;
  fs::path data = tmp / "data";
  fs::path pack = tmp / "data/instances/x/pack";
  test::FakeBackend be;
  std::atomic<bool> cancel{false};
  test::ScopedEnv no_env{"OZO_JRE_DIR", std::nullopt};

  // Without a major the version text decides, so 1.20.1 leads to Java 17 and 1.21 to Java 21.
  Manifest manifest(std::string mc, std::optional<std::uint8_t> major = std::nullopt) {
    Manifest m;
    m.mc_version = std::move(mc);
    m.loader = {"forge", "47.2.0", major};
    return m;
  }
  // Takes what is queued without waiting, so call it after the run has returned. Events are
  // consumed, and those that are not a Status are dropped.
  std::vector<std::string> statuses(SyncReceiver& rx) {
    std::vector<std::string> out;
    for (auto r = rx.try_recv(); r.has_value(); r = rx.try_recv())
      if (auto* s = r.value->get<SyncEvent::Status>()) out.push_back(s->text);
    return out;
  }
};

TEST_F(EnsureRuntimeTest, DownloadsUnpacksAndTheRuntimeStarts) {
  // Archive made without Unix modes: bin/java still becomes executable.
  test::RuntimeZipOptions zo;
  zo.script_executable = false;
  std::string zip = test::make_runtime_zip(zo);
  std::string digest = sha256_hex(zip);
  // The digest is served in upper case with blanks and a CRLF around it. The run must still accept
  // the zip, so the comparison has to ignore case and outer white space.
  std::string shouting = digest;
  for (char& c : shouting) c = static_cast<char>(std::toupper(c));
  test::route_runtime_archive(be, OZO_RUNTIME_TAG "-java17", zip, "  " + shouting + " \r\n");

  auto [tx, rx] = channel<SyncEvent>();
  // The base URL ends in a slash here. The request paths checked below must come out without a
  // double one.
  auto java = ensure_java_runtime(manifest("1.20.1"), data, be.base_url() + "/", tx, cancel, pack);
  ASSERT_TRUE(java) << java.error().text();
  EXPECT_EQ(*java, data / kJ17 / "jdk-17.0-test" / kJavaExeRelative);
  EXPECT_FALSE(fs::exists(data / kJ17 / "jre-17-" OZO_RUNTIME_ARCHIVE_TAG ".zip"));
  EXPECT_FALSE(fs::exists(data / kJ17 / "jre-17-" OZO_RUNTIME_ARCHIVE_TAG ".zip.part"));
  // The unpack folder lies beside the runtime folder, not in it, so a half-unpacked tree is never
  // where find_java_exe looks.
  EXPECT_FALSE(fs::exists(data / "runtime" / ("." OZO_RUNTIME_TAG "-java17.unpack")));
  auto zip_req = be.requests_to("/api/launcher/runtime/" OZO_RUNTIME_TAG "-java17.zip");
  ASSERT_EQ(zip_req.size(), 1u);
  // "identity" asks the server to send the zip bytes as they are, without a content encoding on
  // top.
  EXPECT_EQ(zip_req[0].header("Accept-Encoding"), "identity");
  // The header names are compared as a full set, so a header added to the client fails here until
  // it is listed.
  EXPECT_EQ(zip_req[0].header_names(), (std::set<std::string>{"host", "accept", "user-agent", "accept-encoding"}));
  auto hash_req = be.requests_to("/api/launcher/runtime/" OZO_RUNTIME_TAG "-java17.sha256");
  ASSERT_EQ(hash_req.size(), 1u);
  EXPECT_EQ(hash_req[0].header_names(), (std::set<std::string>{"host", "accept", "user-agent"}));

  auto texts = statuses(rx);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts.front(), "Загружаю Java 17 (~44 МБ, один раз при первом запуске)…");
  EXPECT_EQ(texts.back(), "Распаковка Java 17…");

  // Starts the unpacked program for real. Java prints the answer to -version on standard error,
  // which is why err is searched.
  auto run = run_captured({path_utf8(*java), "-version"}, std::chrono::seconds(60));
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->exit_code, 0) << run->err;
  EXPECT_NE(run->err.find("version \""), std::string::npos) << run->err;

  // Second run: found on disk, no request.
  be.clear_log();
  auto again = ensure_java_runtime(manifest("1.20.1"), data, be.base_url(), tx, cancel, pack);
  ASSERT_TRUE(again);
  EXPECT_EQ(be.requests().size(), 0u);
  // Log lines are buffered, so they must be flushed before the file is read.
  flush_launcher_log();
  std::string log = read_file(pack / "launcher.log").value_or("");
  EXPECT_NE(log.find("] JRE choice: Java 17 for mc 1.20.1 (forge+47.2.0) override=None\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] runtime ready at " + path_utf8(*java) + "\n"), std::string::npos) << log;
}

TEST_F(EnsureRuntimeTest, DigestMismatchDeletesThePartFile) {
  std::string zip = test::make_runtime_zip();
  std::string wrong = sha256_hex("something else");
  // The text has a file name after the digest. The error quotes that name but not the newline, so
  // the text is trimmed at its ends, not cut at the first blank.
  test::route_runtime_archive(be, OZO_RUNTIME_TAG, zip, wrong + "  jre.zip\n");
  auto [tx, rx] = channel<SyncEvent>();
  auto java = ensure_java_runtime(manifest("1.21"), data, be.base_url(), tx, cancel, pack);
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error().text(), "Java 21 zip sha256 mismatch (got " + sha256_hex(zip) + ", expected " + wrong +
                                     "  jre.zip)");
  EXPECT_FALSE(fs::exists(data / kJ21 / "jre-21-" OZO_RUNTIME_ARCHIVE_TAG ".zip.part"));
  EXPECT_FALSE(find_java_exe(data, kRuntimeTable[0]));
}

TEST_F(EnsureRuntimeTest, ArchiveWithoutEnclosingFolderFails) {
  test::RuntimeZipOptions zo;
  // Without a top folder java lands directly in the runtime folder, one level above where the
  // search looks. Download and unpacking succeed, and the failure comes from the lookup
  // afterwards.
  zo.top_folder = "";
  test::route_runtime_archive(be, OZO_RUNTIME_TAG, test::make_runtime_zip(zo));
  auto [tx, rx] = channel<SyncEvent>();
  auto java = ensure_java_runtime(manifest("1.21", 21), data, be.base_url(), tx, cancel, pack);
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error().text(), "JRE extracted to " + path_utf8(data / kJ21) + " but no " + std::string(kJavaExeInRuntimeError) + " found");
}

TEST_F(EnsureRuntimeTest, BrokenArchiveNeverCountsAsInstalled) {
  // The first entries unpack, then the data goes bad: nothing may be left
  // where the search would take it for a runtime.
  std::string zip = test::make_zip({{"jdk/" + std::string(kJavaExeRelative), "#!/bin/sh\n", 0755}, {"jdk/lib/big", std::string(300000, 'q'), 0644}});
  std::string broken = zip;
  // A run of 64 q can be found in the archive when the entry is stored uncompressed, and then
  // marks a spot inside the data of jdk/lib/big.
  auto pos = broken.find(std::string(64, 'q'));
  if (pos == std::string::npos) {
    pos = broken.size() / 2;  // stored compressed: damage the middle
  }
  // XOR with a nonzero value changes every byte it touches, so the damage is certain, and the
  // length stays the same.
  for (std::size_t i = 0; i < 64 && pos + i < broken.size(); ++i) broken[pos + i] ^= 0x5A;
  test::route_runtime_archive(be, OZO_RUNTIME_TAG, broken);
  auto [tx, rx] = channel<SyncEvent>();
  auto java = ensure_java_runtime(manifest("1.21"), data, be.base_url(), tx, cancel, pack);
  ASSERT_FALSE(java);
  // A write error and not a digest mismatch is expected: the run gets past the digest check and
  // fails on the second entry, with the Java executable already unpacked.
  EXPECT_TRUE(java.error().text().starts_with("write " + path_utf8(data / "runtime" / ("." OZO_RUNTIME_TAG ".unpack") / "jdk" / "lib" / "big")))
      << java.error().text();
  EXPECT_FALSE(find_java_exe(data, kRuntimeTable[0]));
  EXPECT_FALSE(fs::exists(data / kJ21 / "jdk"));
  EXPECT_FALSE(fs::exists(data / "runtime" / ("." OZO_RUNTIME_TAG ".unpack")));
}

TEST_F(EnsureRuntimeTest, HttpFailuresAndCancel) {
  auto [tx, rx] = channel<SyncEvent>();
  be.route("GET", "/api/launcher/runtime/" OZO_RUNTIME_TAG ".sha256", test::Answer::text(200, std::string(64, 'a')));
  be.route("GET", "/api/launcher/runtime/" OZO_RUNTIME_TAG ".zip", test::Answer::text(404, "no"));
  auto java = ensure_java_runtime(manifest("1.21"), data, be.base_url(), tx, cancel, pack);
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error().text(), "runtime zip: HTTP 404");

  // The route still answers 404, but the flag set beforehand decides the outcome.
  cancel = true;
  java = ensure_java_runtime(manifest("1.21"), data, be.base_url(), tx, cancel, pack);
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error().text(), "отменено");
  EXPECT_FALSE(fs::exists(data / kJ21 / "jre-21-" OZO_RUNTIME_ARCHIVE_TAG ".zip.part"));

  // The flag is shared by the three runs and must be cleared, or this one would end as cancelled
  // instead of reaching the closed port.
  cancel = false;
  java = ensure_java_runtime(manifest("1.21"), data, "http://127.0.0.1:" + std::to_string(test::closed_port()), tx,
                             cancel, pack);
  ASSERT_FALSE(java);
  EXPECT_TRUE(java.error().text().starts_with("GET http://127.0.0.1:")) << java.error().text();
}

TEST_F(EnsureRuntimeTest, ProgressWithoutContentLengthShowsZeroTotal) {
  std::string zip = test::make_runtime_zip();
  be.route("GET", "/api/launcher/runtime/" OZO_RUNTIME_TAG ".sha256", test::Answer::text(200, sha256_hex(zip)));
  be.route("GET", "/api/launcher/runtime/" OZO_RUNTIME_TAG ".zip", [zip](const test::RecordedRequest&) {
    test::Answer a = test::Answer::bytes(200, zip);
    // A chunked answer carries no Content-Length, so the total is unknown and shown as 0 B. The
    // pause in the body gives a progress status time to appear before the transfer is over.
    a.chunked = true;
    a.stall_after = 1000;
    a.body_stall = std::chrono::milliseconds(250);
    return a;
  });
  auto [tx, rx] = channel<SyncEvent>();
  auto java = ensure_java_runtime(manifest("1.21"), data, be.base_url(), tx, cancel, pack);
  ASSERT_TRUE(java) << java.error().text();
  // One matching line is enough, because the number of progress lines depends on timing.
  bool seen = false;
  for (const auto& t : statuses(rx))
    if (t.starts_with("Java 21: ") && t.find(" / 0 B (") != std::string::npos) seen = true;
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace ozo
