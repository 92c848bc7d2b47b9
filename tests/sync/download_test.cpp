/*
 * Downloads single manifest files from a local fake server and checks the retry loop, resuming,
 * the switch from CDN to backend, and cancellation. A test names the files to serve, queues faults
 * for the next answers, calls fetch() and then looks at what was sent, which pauses the clock
 * recorded, what the launcher log under the pack says and what is on disk. The last two tests
 * cover the helper functions for temporary names and Content-Range without a server.
 */
#include "sync/download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "support/fake_backend.h"
#include "support/sync_fixtures.h"
#include "support/temp_dir.h"
#include "sync/pool.h"
#include "sync/sync_net_support.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using test::FakeBackend;
using test::PackServer;
using Source = test::PackServer::Source;

// `data` and `pack` are built from `tmp` and must stay declared after it. `server` works on `be`
// and is declared last, so it is destroyed before the backend. `pack` and `data` are not const
// because the CDN test points them at new folders between rounds.
class SingleDownload : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(pack); }

  // May be called again within a test. The new server is built on the same backend before the old
  // one is destroyed, and a reference from an earlier call is then no longer valid.
  PackServer& serve(std::vector<test::PackFileSpec> files) {
    server = std::make_unique<PackServer>(be, "inst", std::move(files));
    return *server;
  }

  FileDownloadEnv env(std::string cdn_base = "", std::string cdn_prefix = "") {
    return FileDownloadEnv{client, be.base_url() + "/", "inst", cdn_base, cdn_prefix, pack, data, stop, downloaded,
                           clock};
  }

  Result<void> fetch(const ManifestFile& f, std::string cdn_base = "", std::string cdn_prefix = "") {
    auto e = env(std::move(cdn_base), std::move(cdn_prefix));
    // Replaces the address with a trailing slash that env() filled in. Without a `cdn_base`
    // argument the tests expect their requests at the backend's file route.
    e.backend_base = be.base_url();
    return download_file_with_retries(e, f);
  }

  // `path` is compared as it was sent, so a name with a space must be given percent-encoded.
  std::vector<test::RecordedRequest> file_requests(const std::string& path) {
    return be.requests_to("/api/launcher/instances/inst/files/" + path);
  }

  FakeBackend be;
  test::TempDir tmp{"ozo-dl"};
  fs::path data = tmp.path() / "data";
  fs::path pack = tmp.path() / "pack";
  http::Client client = test::download_client();
  std::atomic<bool> stop{false};
  // Counts received body bytes, including those of attempts that failed later.
  std::atomic<std::uint64_t> downloaded{0};
  test::RecordingClock clock;
  std::unique_ptr<PackServer> server;
};

TEST_F(SingleDownload, FetchesVerifiesAndHardLinksThroughThePool) {
  const std::string body = test::pack_bytes(300'000, 1);
  serve({{"mods/a.jar", body}});
  auto f = test::manifest_file("mods/a.jar", body);

  // The streamed fetch(f) is evaluated only if the first call failed, so a passing test sends just
  // the one request counted below.
  ASSERT_TRUE(fetch(f)) << fetch(f).error().text();

  EXPECT_EQ(test::slurp(pack / "mods/a.jar"), body);
  auto dest = test::stat_of(pack / "mods/a.jar");
  auto entry = test::stat_of(pool_entry_path(data, f.sha256));
  EXPECT_EQ(dest.id, entry.id);
  // Two names for one file: the pack's path and the pool entry.
  EXPECT_EQ(dest.links, 2u);
  EXPECT_FALSE(fs::exists(pack / "mods/a.jar.tmp"));
  auto sent = file_requests("mods/a.jar");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Accept-Encoding"), "identity");
  EXPECT_FALSE(sent[0].header("Range"));
  EXPECT_EQ(sent[0].header("User-Agent"), "ozo-launcher/0.1.36");
  EXPECT_EQ(sent[0].header_names(), (std::set<std::string>{"host", "accept", "user-agent", "accept-encoding"}));
  EXPECT_EQ(downloaded.load(), body.size());
  auto log = test::launcher_log_of(pack);
  EXPECT_NE(log.find("HTTP 200 in "), std::string::npos);
  EXPECT_NE(log.find("ms — mods/a.jar\n"), std::string::npos);
  EXPECT_NE(log.find("body 300000 B in "), std::string::npos);
  EXPECT_NE(log.find("] done: mods/a.jar\n"), std::string::npos);
}

TEST_F(SingleDownload, FileInPlaceIsNotRequestedEvenWithUpperCaseDigest) {
  const std::string body = test::pack_bytes(5000, 2);
  serve({{"a.bin", body}});
  test::put_file(pack / "a.bin", body);
  auto f = test::manifest_file("a.bin", body);
  // The manifest's digest is now in upper case and must still match the file on disk. The cast is
  // needed because toupper is undefined for negative char values.
  for (auto& c : f.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  ASSERT_TRUE(fetch(f));
  EXPECT_TRUE(file_requests("a.bin").empty());
  EXPECT_NE(test::launcher_log_of(pack).find("skip (hash ok): a.bin"), std::string::npos);
}

TEST_F(SingleDownload, RightSizeWithOtherContentIsReplaced) {
  const std::string body = test::pack_bytes(5000, 3);
  serve({{"a.bin", body}});
  // Same size, different bytes: a check by size alone would wrongly keep this file.
  test::put_file(pack / "a.bin", test::pack_bytes(5000, 4));

  ASSERT_TRUE(fetch(test::manifest_file("a.bin", body)));
  EXPECT_EQ(file_requests("a.bin").size(), 1u);
  EXPECT_EQ(test::slurp(pack / "a.bin"), body);
}

TEST_F(SingleDownload, CutConnectionResumesWithRange) {
  const std::string body = test::pack_bytes(400'000, 5);
  auto& s = serve({{"big.bin", body}});
  // Only the first answer is cut. The 150000 bytes already received stay in the temporary file, so
  // the second request asks for the rest from offset 150000.
  s.fault_next(Source::Backend, "big.bin", [](Answer& a) { a.cut_after = 150'000; });

  ASSERT_TRUE(fetch(test::manifest_file("big.bin", body)));

  auto sent = file_requests("big.bin");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0].header("Range"));
  EXPECT_EQ(sent[1].header("Range"), "bytes=150000-");
  EXPECT_EQ(sent[1].header_names(),
            (std::set<std::string>{"host", "accept", "user-agent", "accept-encoding", "range"}));
  EXPECT_EQ(test::slurp(pack / "big.bin"), body);
  EXPECT_EQ(clock.pauses(), std::vector<std::chrono::milliseconds>{200ms});
  auto log = test::launcher_log_of(pack);
  EXPECT_NE(log.find("attempt 1/6 failed for big.bin: read body: "), std::string::npos);
  EXPECT_NE(log.find("HTTP 206 in "), std::string::npos);
  EXPECT_NE(log.find("ms — big.bin (resume from 150000)"), std::string::npos);
  // The logged size is that of the whole file, 150000 bytes kept plus 250000 received, not just of
  // the last answer.
  EXPECT_NE(log.find("body 400000 B in "), std::string::npos);
  EXPECT_NE(log.find("retry OK on attempt 2: big.bin"), std::string::npos);
}

// A partial temporary file of 1000 bytes of a 5000-byte file, answered in
// several ways.
struct ResumeCase {
  const char* name;
  // An empty function leaves the server's normal answer to a Range request in place.
  std::function<void(Answer&, const std::string& body)> first;  // answer to the Range request
  bool restarts;                                                 // a second request without Range
  const char* logged_start;                                      // in the mismatch line, or nullptr
};

TEST_F(SingleDownload, ResumeAnswersTable) {
  const std::string body = test::pack_bytes(5000, 6);
  const std::vector<ResumeCase> cases = {
      {"206 with the right start", nullptr, false, nullptr},
      {"200 replaces the temporary file", [](Answer& a, const std::string&) { a.ignore_range = true; }, false, nullptr},
      {"206 from 0",
       [](Answer& a, const std::string& b) {
         a = Answer::bytes(206, b);
         a.headers = {{"Content-Range", "bytes 0-4999/5000"}};
       },
       true, "Some(0)"},
      {"206 without Content-Range",
       [](Answer& a, const std::string& b) { a = Answer::bytes(206, b); }, true, "None"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's position in the table gives each case its own file, r0.bin to r3.bin, so requests
    // and results of earlier cases do not mix with the current one.
    const std::string path = std::string("r") + std::to_string(&c - cases.data()) + ".bin";
    auto& s = serve({{path, body}});
    if (c.first) {
      s.fault_next(Source::Backend, path, [&c, &body](Answer& a) { c.first(a, body); });
    }
    if (c.restarts) {
      // The repeated request is answered 206 without Content-Range: it counts as the whole file.
      s.fault_next(Source::Backend, path, [&body](Answer& a) { a = Answer::bytes(206, body); });
    }
    // The first 1000 bytes are correct, so a proper 206 needs only the remaining 4000. A 206 that
    // starts elsewhere, or does not say where it starts, must not be appended, because the file
    // would get misplaced bytes.
    test::put_file(pack / (path + ".tmp"), body.substr(0, 1000));

    auto r = fetch(test::manifest_file(path, body));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(test::slurp(pack / path), body);
    auto sent = file_requests(path);
    ASSERT_EQ(sent.size(), c.restarts ? 2u : 1u);
    EXPECT_EQ(sent[0].header("Range"), "bytes=1000-");
    if (c.restarts) {
      EXPECT_FALSE(sent[1].header("Range"));
    }
    auto log = test::launcher_log_of(pack);
    EXPECT_NE(log.find("body 5000 B in "), std::string::npos);
    if (c.logged_start) {
      EXPECT_NE(log.find(std::string("206 Content-Range start=") + c.logged_start + " != existing_tmp_size=1000 for " +
                         path + " — dropping tmp, restarting from 0"),
                std::string::npos);
    }
  }
}

TEST_F(SingleDownload, TemporaryFileThatCannotBeResumedIsDropped) {
  const std::string body = test::pack_bytes(5000, 7);
  serve({{"a.bin", body}, {"b.bin", body}, {"c.bin", body}});
  // None of the three leaves a part to ask for: one is empty, one already has all 5000 bytes and
  // one has 5002. Even the complete one is fetched again from the beginning.
  test::put_file(pack / "a.bin.tmp", "");
  test::put_file(pack / "b.bin.tmp", body);
  test::put_file(pack / "c.bin.tmp", body + "xx");
  for (const char* p : {"a.bin", "b.bin", "c.bin"}) {
    SCOPED_TRACE(p);
    ASSERT_TRUE(fetch(test::manifest_file(p, body)));
    auto sent = file_requests(p);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].header("Range"));
    EXPECT_EQ(test::slurp(pack / p), body);
  }
}

TEST_F(SingleDownload, SixAttemptsWithGrowingPausesThenTheLastError) {
  serve({});
  auto r = fetch(test::manifest_file("gone.jar", "x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "HTTP 404");
  EXPECT_EQ(file_requests("gone.jar").size(), 6u);
  // The pause doubles from 200 ms, and there are five pauses for six attempts because none follows
  // the last failure.
  EXPECT_EQ(clock.pauses(), (std::vector<std::chrono::milliseconds>{200ms, 400ms, 800ms, 1600ms, 3200ms}));
  auto log = test::launcher_log_of(pack);
  for (int i = 1; i <= 6; ++i) {
    EXPECT_NE(log.find("attempt " + std::to_string(i) + "/6 failed for gone.jar: HTTP 404"), std::string::npos);
  }
  EXPECT_NE(log.find("HTTP 404 in "), std::string::npos);
}

TEST_F(SingleDownload, CdnWithWrongDigestIsBustedThenDroppedForTheBackend) {
  const std::string body = test::pack_bytes(10'000, 8);
  for (std::string prefix : {"packs/v1", ""}) {
    SCOPED_TRACE("prefix=" + prefix);
    // Each prefix gets its own pack and pool. With the first round's folders, the file would
    // already be in place and the second round would send nothing.
    pack = tmp.path() / ("pack-" + prefix.substr(0, 1));
    data = tmp.path() / ("data-" + prefix.substr(0, 1));
    fs::create_directories(pack);
    auto& s = serve({{"mods/My Mod.jar", body}});
    s.use_cdn(prefix);
    // The fault covers 100 answers, far more than the six attempts, so the download can succeed
    // only by leaving the CDN.
    s.fault_next(Source::Cdn, "mods/My Mod.jar", [](Answer& a) { a.wrong_bytes = true; }, 100);
    auto f = test::manifest_file("mods/My Mod.jar", body);

    auto r = fetch(f, be.base_url() + "/cdn", prefix);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(test::slurp(pack / "mods/My Mod.jar"), body);

    // The paths as sent: percent-encoded.
    const std::string cdn_path = "/cdn/" + (prefix.empty() ? std::string("inst") : prefix) + "/mods/My%20Mod.jar";
    auto cdn = be.requests_to(cdn_path);
    ASSERT_EQ(cdn.size(), 2u);
    EXPECT_EQ(cdn[0].query, "");
    // After a digest failure the address carries the first eight digits of the expected digest,
    // which makes it a different address for a cache that holds the wrong bytes.
    EXPECT_EQ(cdn[1].query, "v=" + f.sha256.substr(0, 8));
    EXPECT_EQ(file_requests("mods/My%20Mod.jar").size(), 1u);
    auto log = test::launcher_log_of(pack);
    EXPECT_NE(log.find("attempt 1/6 failed for mods/My Mod.jar: sha256 mismatch (expected " + f.sha256 + ", got "),
              std::string::npos);
    EXPECT_NE(log.find("HASH MISMATCH mods/My Mod.jar expected=" + f.sha256 + " got="), std::string::npos);
    EXPECT_NE(log.find("cdn sha mismatch x2 for mods/My Mod.jar, falling back to backend"), std::string::npos);
    // Attempts 1 and 2 went to the CDN and attempt 3 to the backend.
    EXPECT_NE(log.find("retry OK on attempt 3: mods/My Mod.jar"), std::string::npos);
    be.clear_log();
  }
}

TEST_F(SingleDownload, OtherCdnFailuresDoNotCountTowardsTheFallback) {
  const std::string body = test::pack_bytes(1000, 9);
  auto& s = serve({{"a.bin", body}});
  s.use_cdn("p");
  // The three faults meet attempts 1 to 3 in this order. The 503 neither adds to the count of
  // digest failures nor resets it, so attempt 4 is the first one at the backend.
  s.fault_next(Source::Cdn, "a.bin", [](Answer& a) { a.wrong_bytes = true; });
  s.fault_next(Source::Cdn, "a.bin", [](Answer& a) { a = Answer::text(503, "busy"); });
  s.fault_next(Source::Cdn, "a.bin", [](Answer& a) { a.wrong_bytes = true; });

  ASSERT_TRUE(fetch(test::manifest_file("a.bin", body), be.base_url() + "/cdn", "p"));
  // Busting is on only right after a digest failure; the digest failures
  // count over the whole loop, so the second one (attempt 3) drops the CDN.
  auto cdn = be.requests_to("/cdn/p/a.bin");
  ASSERT_EQ(cdn.size(), 3u);
  EXPECT_EQ(cdn[1].query.substr(0, 2), "v=");
  EXPECT_EQ(cdn[2].query, "");
  EXPECT_EQ(file_requests("a.bin").size(), 1u);
}

TEST_F(SingleDownload, BodyIsReadAtMostOneBytePastTheManifestSize) {
  const std::string body = test::pack_bytes(1000, 10);
  auto& s = serve({{"a.bin", body}});
  // The server sends 8 MiB where the manifest says 1000 bytes.
  s.serve_content("a.bin", test::pack_bytes(8 * 1024 * 1024, 11));

  auto r = fetch(test::manifest_file("a.bin", body));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("sha256 mismatch"), std::string::npos);
  // Reading stops at 1001 bytes, as one byte too many is enough to spoil the digest. Every one of
  // the six attempts starts from zero, because the bad temporary file is removed and not resumed,
  // which gives 6006 bytes.
  EXPECT_EQ(downloaded.load(), 6u * 1001u);
  EXPECT_FALSE(fs::exists(pack / "a.bin"));
  EXPECT_FALSE(fs::exists(pack / "a.bin.tmp"));
}

TEST_F(SingleDownload, StopDuringTransferKeepsTheTemporaryFileForTheNextCall) {
  const std::string body = test::pack_bytes(600'000, 12);
  auto& s = serve({{"big.bin", body}});
  // Only the first answer stalls; the request after the stop is served normally.
  s.fault_next(Source::Backend, "big.bin", [](Answer& a) {
    a.stall_after = 200'000;
    a.body_stall = 20s;
  });
  auto f = test::manifest_file("big.bin", body);

  Result<void> first;
  auto started = std::chrono::steady_clock::now();
  // `first` is written by this thread and read only after join(), so it needs no lock.
  std::thread t([&] { first = fetch(f); });
  while (downloaded.load() < 200'000) std::this_thread::sleep_for(5ms);
  stop = true;
  t.join();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "отменено");
  // Less than the 20-second stall, so the stop must be noticed while no data is arriving.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(fs::file_size(pack / "big.bin.tmp"), 200'000u);

  // The flag is shared with the next call, which would otherwise end at once without sending a
  // request.
  stop = false;
  ASSERT_TRUE(fetch(f));
  auto sent = file_requests("big.bin");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Range"), "bytes=200000-");
  EXPECT_EQ(test::slurp(pack / "big.bin"), body);
}

TEST_F(SingleDownload, StopBeforeTheFirstAttemptSendsNothing) {
  serve({});
  stop = true;
  auto r = fetch(test::manifest_file("a.bin", "x"));
  ASSERT_FALSE(r);
  // Cancellation has the same error text before the first request as in the middle of a transfer.
  EXPECT_EQ(r.error().text(), "отменено");
  EXPECT_TRUE(be.requests().empty());
}

TEST_F(SingleDownload, RejectedPathIsNotRetried) {
  serve({});
  const struct {
    std::string path, error;
  } cases[] = {
      {"../x.jar", "manifest path rejected: ../x.jar: disallowed path component in manifest: ../x.jar"},
      {".", "manifest path rejected: .: path names no file inside the pack: ."},
  };
  // A bad path would fail the same way each time, so it ends the call without a request or a
  // pause.
  for (const auto& c : cases) {
    auto r = fetch(test::manifest_file(c.path, "x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
  }
  EXPECT_TRUE(be.requests().empty());
  EXPECT_TRUE(clock.pauses().empty());
  // "." stands for the pack folder itself. The temporary name made from it would be
  // "pack.part.tmp", outside the pack, so the path must be refused before any file is created.
  EXPECT_FALSE(fs::exists(tmp.path() / "pack.part.tmp"));
}

TEST_F(SingleDownload, GzipEncodedAnswerIsNotDecoded) {
  // The digest must see the server's bytes: the engine's client offers no
  // encoding and decodes none.
  const std::string body = test::pack_bytes(3000, 13);
  auto& s = serve({{"a.bin", body}});
  // The label says gzip but the bytes are the plain body, so a client that tried to decode them
  // would fail or change the content.
  s.fault_next(Source::Backend, "a.bin", [](Answer& a) { a.headers.emplace_back("Content-Encoding", "gzip"); });
  ASSERT_TRUE(fetch(test::manifest_file("a.bin", body)));
  EXPECT_EQ(test::slurp(pack / "a.bin"), body);
}

TEST(DownloadNames, TemporaryNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"mods/a.jar", "mods/a.jar.tmp"},   {"lib/x.tar.gz", "lib/x.tar.gz.tmp"}, {"README", "README.part.tmp"},
      {".hidden", ".hidden.part.tmp"},    {"config/README", "config/README.part.tmp"},
  };
  // ".tmp" is added after the last extension; a name without an extension gets ".part.tmp". A
  // leading dot alone does not count as one, so ".hidden" is treated like "README".
  for (auto [in, out] : cases) EXPECT_EQ(download_tmp_path(in), fs::path(out)) << in;
}

TEST(DownloadNames, ContentRangeStart) {
  const std::pair<std::optional<std::string>, std::optional<std::uint64_t>> cases[] = {
      {"bytes 1000-4999/5000", 1000},
      {"  bytes +1000-4999/5000 ", 1000},
      {"1000-4999/5000", 1000},
      {"bytes -4999/5000", std::nullopt},
      {"bytes x-4999/5000", std::nullopt},
      {"bytes 1000", std::nullopt},
      {"bytes 10\xC3\xA9-1", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  // The unit, outer spaces and a plus sign are optional extras around the start. Without digits
  // before the dash, without a dash, or with other bytes among the digits there is no start, and a
  // resumed download then cannot trust the answer's position.
  for (const auto& [in, out] : cases) EXPECT_EQ(content_range_start(in), out) << in.value_or("<none>");
}

}  // namespace
}  // namespace ozo
