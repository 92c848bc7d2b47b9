/*
 * Checks how a manifest is split into batches and how one batch is downloaded, using a local fake
 * backend whose answer each test builds. A typical test makes manifest files from its specs, sets
 * the answer of the batch route, calls run() and then compares the results, the progress reports,
 * the posted request and the files on disk. Failures show at two levels: the outer Result fails
 * when the chunk as a whole does (status, unreadable stream, send error, cancellation), while a
 * problem with a single file is in that file's own outcome.
 */
#include "sync/batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "core/files.h"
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
using test::TarEntry;

// The "inst" in this route must match the instance name that run() puts in its request, or the
// prepared answers are not the ones requested.
const std::string kBatchPath = "/api/launcher/instances/inst/files-batch";

// Names follow the position in the list: sized({7, 9}) gives f0 with size 7 and f1 with size 9.
std::vector<ManifestFile> sized(std::initializer_list<std::uint64_t> sizes) {
  std::vector<ManifestFile> out;
  for (auto s : sizes) out.push_back({"f" + std::to_string(out.size()), "", s, ""});
  return out;
}

// The plan holds indices into the manifest. 262144 bytes still goes into a batch and 262145 does
// not, so indices 0 and 3 are large, while 1, 2 (an empty file) and 4 share one chunk in manifest
// order.
TEST(BatchPlan, SizeLimitAndChunksOf200KeepOrder) {
  auto plan = plan_batches(sized({262145, 262144, 0, 1'000'000, 5}));
  EXPECT_EQ(plan.large_files, (std::vector<std::size_t>{0, 3}));
  ASSERT_EQ(plan.chunks.size(), 1u);
  EXPECT_EQ(plan.chunks[0], (std::vector<std::size_t>{1, 2, 4}));

  // One file more than a chunk holds: indices 0 to 199 fill the first chunk and index 200 is alone
  // in the second.
  std::vector<ManifestFile> many(201, ManifestFile{"x", "", 10, ""});
  plan = plan_batches(many);
  ASSERT_EQ(plan.chunks.size(), 2u);
  EXPECT_EQ(plan.chunks[0].size(), 200u);
  EXPECT_EQ(plan.chunks[1], (std::vector<std::size_t>{200}));
  EXPECT_TRUE(plan_batches({}).chunks.empty());
}

// Member order matters here: `data` and `pack` are built from `tmp`, so `tmp` must stay declared
// before them. Each test gets a new fixture, and with it an empty pack and an empty request log.
class Batch : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(pack); }

  // The chunk is every file of `files`.
  Result<std::vector<BatchFileResult>> run(const std::vector<ManifestFile>& files) {
    std::vector<std::size_t> chunk;
    for (std::size_t i = 0; i < files.size(); ++i) chunk.push_back(i);
    BatchRequest req{client, be.base_url(), "inst", pack, data, stop};
    return download_batch(req, chunk, files, [this](std::string_view p, std::uint64_t size) {
      // StopWhileStreamingEndsWithCancelled reads `reported` from a second thread during the
      // transfer, so writes to it need the lock.
      std::lock_guard lock(mu);
      reported.emplace_back(std::string(p), size);
    });
  }

  // Answers the batch route with `entries`.
  void answer(std::vector<TarEntry> entries, test::TarFlavor flavor = test::TarFlavor::Pax) {
    be.route("POST", kBatchPath, Answer::bytes(200, test::make_tar_zst(entries, flavor), "application/zstd"));
  }

  // Keyed by path, so of two results for the same path only the later one is kept. A test that
  // expects duplicates has to look at the result vector itself.
  static std::map<std::string, std::string> outcomes(const std::vector<BatchFileResult>& results) {
    std::map<std::string, std::string> out;
    for (const auto& r : results) out[r.path] = r.outcome ? "done " + std::to_string(*r.outcome) : r.outcome.error().text();
    return out;
  }

  // The paths in the body of request number `i` to the batch route, counted since the log was last
  // cleared. With too few requests it returns an empty list, so the caller's comparison fails
  // instead of reading past the end.
  std::vector<std::string> posted_paths(std::size_t i = 0) {
    auto sent = be.requests_to(kBatchPath);
    if (sent.size() <= i) return {};
    return nlohmann::json::parse(sent[i].body).at("paths").get<std::vector<std::string>>();
  }

  test::FakeBackend be;
  test::TempDir tmp{"ozo-batch"};
  fs::path data = tmp.path() / "data";
  fs::path pack = tmp.path() / "pack";
  http::Client client = test::download_client();
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<std::pair<std::string, std::uint64_t>> reported;
};

// The config path is 7 + 120 + 1 + 90 + 5 = 223 bytes, more than the 100-byte name field of a tar
// header. GNU tar and pax carry such names in different extra records, hence the run with each
// flavour.
TEST_F(Batch, DeliversLongAndUnicodeNamesInBothTarFlavors) {
  const std::string long_dir(120, 'd');
  const std::vector<test::PackFileSpec> specs = {
      {"mods/a.jar", test::pack_bytes(1000, 1)},
      {"config/" + long_dir + "/" + std::string(90, 'n') + ".toml", test::pack_bytes(2000, 2)},
      {"resourcepacks/Русский пакет.zip", test::pack_bytes(300, 3)},
      {"empty.txt", ""},
  };
  for (auto flavor : {test::TarFlavor::Gnu, test::TarFlavor::Pax}) {
    SCOPED_TRACE(flavor == test::TarFlavor::Gnu ? "gnu" : "pax");
    std::vector<TarEntry> entries;
    for (const auto& s : specs) entries.push_back({s.path, s.data});
    answer(entries, flavor);
    auto files = test::manifest_files(specs);

    auto r = run(files);
    ASSERT_TRUE(r) << r.error().text();
    std::vector<std::string> delivered;
    for (const auto& got : *r) delivered.push_back(got.path);
    ASSERT_EQ(r->size(), specs.size()) << ::testing::PrintToString(delivered);
    for (std::size_t i = 0; i < specs.size(); ++i) {
      // Results come in the order of the stream, which here is also the order of the specs.
      EXPECT_EQ((*r)[i].path, specs[i].path);
      ASSERT_TRUE((*r)[i].outcome) << (*r)[i].outcome.error().text();
      EXPECT_EQ(*(*r)[i].outcome, specs[i].data.size());
      EXPECT_EQ(test::slurp(pack / path_from_utf8(specs[i].path)), specs[i].data);
    }
    EXPECT_EQ(reported.size(), specs.size());
    // Stored through the pool: the pack file is a link to its entry (config
    // files are writable copies).
    EXPECT_EQ(test::stat_of(pack / "mods/a.jar").id, test::stat_of(pool_entry_path(data, files[0].sha256)).id);
    EXPECT_EQ(posted_paths(), (std::vector<std::string>{specs[0].path, specs[1].path, specs[2].path, specs[3].path}));
    auto sent = be.requests_to(kBatchPath);
    EXPECT_EQ(sent.back().header("Content-Type"), "application/json");
    // The whole set is compared, so a header added by the client or by the request code fails here
    // too.
    EXPECT_EQ(sent.back().header_names(),
              (std::set<std::string>{"host", "accept", "user-agent", "content-type", "content-length"}));
    // The second flavour needs an empty pack, because files already in place would not be
    // requested. The pool under `data` stays filled, and all four paths are still expected in the
    // second request.
    ASSERT_EQ(remove_recursive(pack), 0);  // read-only pool links too
    fs::create_directories(pack);
    // posted_paths() reads the first logged request and `reported` is checked by its size, so both
    // have to start empty for the next flavour.
    be.clear_log();
    reported.clear();
  }
}

// A file already in place counts as done with its full size and is reported like a downloaded one,
// so progress still adds up to the whole chunk.
TEST_F(Batch, FilesInPlaceAreNotRequested) {
  const std::vector<test::PackFileSpec> specs = {{"a", "aaa"}, {"b", "bbb"}, {"c", "ccc"}};
  auto files = test::manifest_files(specs);
  test::put_file(pack / "a", "aaa");
  test::put_file(pack / "c", "ccc");
  answer({{"b", "bbb"}});

  auto r = run(files);
  ASSERT_TRUE(r);
  EXPECT_EQ(posted_paths(), std::vector<std::string>{"b"});
  EXPECT_EQ(outcomes(*r), (std::map<std::string, std::string>{{"a", "done 3"}, {"b", "done 3"}, {"c", "done 3"}}));
  // Pre-check results first, in chunk order, then the stream.
  EXPECT_EQ((*r)[0].path, "a");
  EXPECT_EQ((*r)[1].path, "c");
  EXPECT_EQ(reported.size(), 3u);

  // Everything in place: no request at all.
  be.clear_log();
  reported.clear();
  r = run(files);
  ASSERT_TRUE(r);
  // The first run stored "b", so now all three files pass the check on disk and nothing is left to
  // ask for.
  EXPECT_TRUE(be.requests().empty());
  EXPECT_EQ(reported, (std::vector<std::pair<std::string, std::uint64_t>>{{"a", 3}, {"b", 3}, {"c", 3}}));
}

TEST_F(Batch, EntryProblemsAreReportedPerFileAndReadingGoesOn) {
  const std::vector<test::PackFileSpec> specs = {
      {"missing.jar", "m"},  {"big.jar", std::string(100, 'b')}, {"short.jar", std::string(100, 's')},
      {"wrong.jar", "www"},  {"good.jar", "good"},               {"withheld.jar", "w"},
  };
  auto files = test::manifest_files(specs);
  // The body is 150 bytes where the manifest says 100, and the entry is refused by its declared
  // size. short.jar declares no more than allowed, so it fails only when its 60 bytes are counted.
  TarEntry oversized{"big.jar", std::string(150, 'b')};
  oversized.declared_size = 150;
  answer({
      {"missing.jar", "", TarEntry::Kind::Missing},
      {"../x", "evil"},
      {"C:/x", "evil"},
      {"stranger.jar", "who"},
      oversized,
      {"short.jar", std::string(60, 's')},
      {"wrong.jar", "WWW"},
      {"good.jar", "good"},
  });

  auto r = run(files);
  ASSERT_TRUE(r) << r.error().text();
  auto o = outcomes(*r);
  EXPECT_EQ(o["missing.jar"], "backend MISSING: missing.jar");
  EXPECT_EQ(o["../x"], "unsafe tar path: disallowed path component in manifest: ../x");
  EXPECT_EQ(o["C:/x"], "unsafe tar path: absolute or invalid path in manifest: C:/x");
  EXPECT_EQ(o["stranger.jar"], "unexpected entry in batch");
  EXPECT_EQ(o["big.jar"], "declared entry size 150 exceeds expected 100");
  EXPECT_EQ(o["short.jar"], "size mismatch: got 60 expected 100");
  EXPECT_EQ(o["wrong.jar"], "sha mismatch in batch: expected " + files[3].sha256);
  EXPECT_EQ(o["good.jar"], "done 4");
  EXPECT_EQ(o["withheld.jar"], "not received in batch");
  // Requested files that never came are added after the stream has ended, so the withheld one is
  // last.
  EXPECT_EQ(r->back().path, "withheld.jar");
  // Only a file that was stored is reported; none of the failed entries moves the progress.
  EXPECT_EQ(reported, (std::vector<std::pair<std::string, std::uint64_t>>{{"good.jar", 4}}));
  // "../x" taken relative to the pack would land here, right beside it.
  EXPECT_FALSE(fs::exists(tmp.path() / "x"));
  EXPECT_FALSE(fs::exists(pack / "big.jar"));
  EXPECT_FALSE(fs::exists(pack / "wrong.jar"));
}

TEST_F(Batch, DecompressedBudgetStopsReading) {
  const std::string body = test::pack_bytes(1000, 4);
  auto files = test::manifest_files({{"a", body}, {"b", "bb"}});
  // "a" twice: 2000 bytes read against a budget of 1100 (110 % of 1002).
  answer({{"a", body}, {"a", body}, {"b", "bb"}});
  // The manifest sizes add up to 1002, and 110 % of that is 1102 after rounding down. The first
  // "a" brings the total to 1000, which fits; the second brings it to 2000 and ends the reading
  // before "b".
  auto r = run(files);
  ASSERT_TRUE(r);
  // Two files were requested, yet there are three results: the repeated "a" gets one of its own.
  ASSERT_EQ(r->size(), 3u);
  EXPECT_TRUE((*r)[0].outcome);
  EXPECT_EQ((*r)[1].outcome.error().text(), "batch decompressed budget exceeded (2000 > 1102)");
  EXPECT_EQ((*r)[2].path, "b");
  EXPECT_EQ((*r)[2].outcome.error().text(), "not received in batch");
}

TEST_F(Batch, TruncatedStreamFailsTheEntryAndTheRestIsNotReceived) {
  std::vector<test::PackFileSpec> specs;
  std::vector<TarEntry> entries;
  for (int i = 0; i < 8; ++i) {
    specs.push_back({"f" + std::to_string(i), test::pack_bytes(50'000, 10 + i)});
    entries.push_back({specs.back().path, specs.back().data});
  }
  auto files = test::manifest_files(specs);
  std::string stream = test::make_tar_zst(entries);
  // The cut is made in the compressed stream, so where it falls among the entries is not fixed.
  // The checks below therefore ask for at least one whole file, exactly one broken entry and at
  // least one file not received.
  stream.resize(stream.size() / 2);
  be.route("POST", kBatchPath, Answer::bytes(200, stream));

  auto r = run(files);
  ASSERT_TRUE(r) << r.error().text();
  std::size_t done = 0, broken = 0, not_received = 0;
  for (const auto& x : *r) {
    if (x.outcome) {
      ++done;
      EXPECT_EQ(test::slurp(pack / x.path).size(), 50'000u);
    } else if (x.outcome.error().text() == "not received in batch") {
      ++not_received;
    } else {
      ++broken;
      const auto text = x.outcome.error().text();
      // The error's prefix depends on whether the stream broke while reading an entry's header or
      // its body.
      EXPECT_TRUE(text.starts_with("tar entry: ") || text.starts_with("read tar body: ")) << text;
    }
  }
  EXPECT_GT(done, 0u);
  EXPECT_EQ(broken, 1u);
  EXPECT_GT(not_received, 0u);
  // Every requested file has exactly one result (a placeholder names none).
  std::size_t placeholders = 0;
  // If the break hits a header, the failed result has no file name: eight requested files then
  // give nine results, and taking off the one placeholder leaves eight.
  for (const auto& x : *r) placeholders += x.path.starts_with("<") ? 1 : 0;
  EXPECT_EQ(r->size() - placeholders, 8u);
}

TEST_F(Batch, StatusOtherThan200FailsTheWholeChunk) {
  auto files = test::manifest_files({{"a", "a"}});
  // 204 and 206 are success codes as well, but only 200 is taken as a batch answer.
  for (int status : {204, 206, 500}) {
    be.route("POST", kBatchPath, Answer::text(status, ""));
    auto r = run(files);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "batch HTTP " + std::to_string(status));
  }
}

TEST_F(Batch, UncompressedOrGarbageStreamFailsInit) {
  auto files = test::manifest_files({{"a", "a"}});
  be.route("POST", kBatchPath, Answer::bytes(200, "not an archive at all"));
  auto r = run(files);
  ASSERT_FALSE(r);
  // The status is 200, so the failure comes from opening the body as zstd, before any entry is
  // read.
  EXPECT_TRUE(r.error().text().starts_with("init zstd: ")) << r.error().text();
  EXPECT_TRUE(reported.empty());
}

TEST_F(Batch, SendFailureNamesTheAddress) {
  auto files = test::manifest_files({{"a", "a"}});
  // The request is built by hand because run() always uses the fake backend's address.
  BatchRequest req{client, "http://127.0.0.1:" + std::to_string(test::closed_port()), "inst", pack, data, stop};
  auto r = download_batch(req, {0}, files, [](std::string_view, std::uint64_t) {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("POST " + req.backend_base + "/api/launcher/instances/inst/files-batch: "))
      << r.error().text();
}

TEST_F(Batch, StopWhileStreamingEndsWithCancelled) {
  std::vector<test::PackFileSpec> specs;
  std::vector<TarEntry> entries;
  for (int i = 0; i < 40; ++i) {
    specs.push_back({"f" + std::to_string(i), test::pack_bytes(100'000, 40 + i)});
    entries.push_back({specs.back().path, specs.back().data});
  }
  auto files = test::manifest_files(specs);
  Answer a = Answer::bytes(200, test::make_tar_zst(entries));
  // The server sends a third of the stream and then stalls for 20 seconds, so the download is
  // still waiting for data when the stop comes. That third must hold at least one whole file,
  // since the thread below sets `stop` only after a file was reported.
  a.stall_after = a.body.size() / 3;
  a.body_stall = 20s;
  be.route("POST", kBatchPath, a);

  std::thread t([&] {
    for (;;) {
      {
        std::lock_guard lock(mu);
        if (!reported.empty()) break;
      }
      std::this_thread::sleep_for(5ms);
    }
    stop = true;
  });
  auto started = std::chrono::steady_clock::now();
  auto r = run(files);
  t.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "отменено");
  // The limit is below the 20-second stall, so a download that notices the stop only when data
  // flows again fails here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(Batch, EndlessUnexpectedEntriesAreCut) {
  auto files = test::manifest_files({{"a", "a"}});
  std::vector<TarEntry> entries;
  // 500 entries nobody asked for, against a request for one file. Fewer than 100 results means
  // that reading ended early, and the requested file must still get its own result.
  for (int i = 0; i < 500; ++i) entries.push_back({"junk/" + std::to_string(i), "x"});
  answer(entries);
  auto r = run(files);
  ASSERT_TRUE(r);
  EXPECT_LT(r->size(), 100u);
  EXPECT_EQ(outcomes(*r)["a"], "not received in batch");
}

}  // namespace
}  // namespace ozo
