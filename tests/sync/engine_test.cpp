/*
 * Runs download_all_blocking against a fake backend and checks the files on disk, the requests
 * received, the progress events and the launcher log. Each engine test describes a pack, lets
 * PackServer serve it, parses its manifest and calls run(), which blocks until the sync ends;
 * progress() then empties the event queue. The fixture shares one backend, temporary data
 * directory, cancel flag and channel among the runs of a test, so a test that runs twice must
 * discard or count past what the first run left. The last two tests need none of this and check
 * the speed and remaining-time arithmetic directly.
 */
#include "sync/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/fake_backend.h"
#include "support/sync_fixtures.h"
#include "launch/launch_game.h"
#include "support/temp_dir.h"
#include "sync/digest.h"
#include "sync/pool.h"
#include "sync/verify.h"
#include "sync/sync_net_support.h"
#include "support/wait_for.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using test::PackServer;
using Source = test::PackServer::Source;

class Engine : public ::testing::Test {
 protected:
  // A manifest that does not parse is recorded as a failure, but the test goes on with an empty
  // one, because EXPECT does not leave the function.
  Manifest manifest_of(const PackServer& s) {
    auto m = parse_manifest(s.manifest());
    EXPECT_TRUE(m) << m.error().text();
    return m ? *m : Manifest{};
  }

  // The data directory is the same whatever pack_dir is, so two runs with different pack folders
  // share one pool. The instance id sent to the backend also stays "inst", even when the folder
  // belongs to another instance.
  Result<void> run(const Manifest& m, const fs::path& pack_dir) {
    EngineOptions o;
    o.data_dir = data;
    o.clock = &clock;
    return download_all_blocking(be.base_url() + "/", "inst", pack_dir, m, tx, cancel, o);
  }

  // Takes whatever is queued without waiting, so call it after run() has returned. Events of other
  // kinds are dropped, and a second call sees only what was sent since the first.
  std::vector<SyncProgress> progress() {
    std::vector<SyncProgress> out;
    for (;;) {
      auto r = rx.try_recv();
      if (!r.has_value()) return out;
      if (auto* p = r.value->get<SyncEvent::Progress>()) out.push_back(p->progress);
    }
  }

  test::FakeBackend be;
  test::TempDir tmp{"ozo-engine"};
  fs::path data = tmp.path() / "data";
  fs::path pack = tmp.path() / "instances/inst/pack";
  test::RecordingClock clock;
  std::atomic<bool> cancel{false};
  // Must stay above tx and rx: members are initialised in declaration order, and both references
  // bind to the halves of this pair.
  std::pair<SyncSender, SyncReceiver> ch = channel<SyncEvent>();
  SyncSender& tx = ch.first;
  SyncReceiver& rx = ch.second;
  // Created in each test because the file list differs. Being declared after be, it is destroyed
  // before the backend it was built on.
  std::unique_ptr<PackServer> server;
};

TEST_F(Engine, SmallFilesGoInChunksOf200AndLargeOnesSingly) {
  std::vector<test::PackFileSpec> specs;
  // Sizes run from 100 to 7463 bytes (100 + 37 * 199), so all 200 are far below the limit for
  // batching, and each has its own content.
  for (int i = 0; i < 200; ++i) {
    specs.push_back({"mods/small-" + std::to_string(i) + ".jar", test::pack_bytes(100 + 37 * i, i)});
  }
  // The two sides of the limit: 262144 bytes still travels in a batch, one byte more gets a
  // request of its own. That makes 201 small files and 2 large ones.
  specs.push_back({"exact.bin", test::pack_bytes(262144, 500)});
  specs.push_back({"over.bin", test::pack_bytes(262145, 501)});
  specs.push_back({"huge.bin", test::pack_bytes(3'000'000, 502)});
  server = std::make_unique<PackServer>(be, "inst", specs);
  auto m = manifest_of(*server);

  auto r = run(m, pack);
  ASSERT_TRUE(r) << r.error().text();

  for (const auto& s : specs) ASSERT_EQ(test::slurp(pack / s.path), s.data) << s.path;
  std::vector<std::size_t> chunk_sizes;
  // The batch request lists its files under "paths", so the length of that array is the chunk
  // size.
  for (const auto& req : be.requests_to("/api/launcher/instances/inst/files-batch")) {
    chunk_sizes.push_back(nlohmann::json::parse(req.body).at("paths").size());
  }
  std::sort(chunk_sizes.begin(), chunk_sizes.end());
  // 201 small files at 200 per chunk leave one over. Both lists are sorted first because the order
  // in which requests arrive is not part of the check.
  EXPECT_EQ(chunk_sizes, (std::vector<std::size_t>{1, 200}));
  auto singles = server->requested(Source::Backend);
  std::sort(singles.begin(), singles.end());
  EXPECT_EQ(singles, (std::vector<std::string>{"huge.bin", "over.bin"}));

  auto p = progress();
  ASSERT_FALSE(p.empty());
  // The maximum is compared with the totals, not the last event, so the test does not depend on
  // the order in which events were queued.
  std::uint64_t max_files = 0, max_bytes = 0;
  for (const auto& x : p) {
    EXPECT_EQ(x.files_total, specs.size());
    EXPECT_EQ(x.bytes_total, server->total_bytes());
    EXPECT_LE(x.recent_files.size(), 12u);
    max_files = std::max(max_files, x.files_done);
    max_bytes = std::max(max_bytes, x.bytes_done);
  }
  EXPECT_EQ(max_files, specs.size());
  EXPECT_EQ(max_bytes, server->total_bytes());

  auto log = test::launcher_log_of(pack);
  // The two directories are the pack folder itself, which holds the three .bin files, and mods.
  EXPECT_NE(log.find("pre-created 2 unique directories"), std::string::npos);
  EXPECT_NE(log.find("split: 2 large files (single-GET), 2 chunks of 200 small files (batch)"), std::string::npos);
  // The pool starts empty, so nothing could be linked and the line is left out altogether, not
  // written with a zero.
  EXPECT_EQ(log.find("pool pre-link"), std::string::npos);
}

// With no files there is no request and no progress event, yet the run succeeds and still writes
// its log. Not even the pack folder is counted as a directory here.
TEST_F(Engine, EmptyManifestSucceedsQuietly) {
  Manifest m;
  ASSERT_TRUE(run(m, pack));
  EXPECT_TRUE(progress().empty());
  EXPECT_TRUE(be.requests().empty());
  auto log = test::launcher_log_of(pack);
  EXPECT_NE(log.find("pre-created 0 unique directories"), std::string::npos);
  EXPECT_NE(log.find("split: 0 large files (single-GET), 0 chunks of 200 small files (batch)"), std::string::npos);
  EXPECT_EQ(log.find("pool pre-link"), std::string::npos);
}

TEST_F(Engine, SecondInstanceComesFromThePoolWithoutDownloading) {
  std::vector<test::PackFileSpec> specs = {
      {"mods/a.jar", test::pack_bytes(1000, 1)},
      {"config/c.toml", "c = 1\n"},
      {"mods/b.jar", test::pack_bytes(400'000, 2)},
  };
  server = std::make_unique<PackServer>(be, "inst", specs);
  auto m = manifest_of(*server);
  ASSERT_TRUE(run(m, pack));
  // Discards the first run's events, so that p[0] below is the first event of the second run.
  progress();
  be.clear_log();

  const fs::path second = tmp.path() / "instances/other/pack";
  // files_hashed() is a running count, so only the difference across the second run means
  // anything.
  const auto hashed_before = files_hashed();
  ASSERT_TRUE(run(m, second));

  EXPECT_TRUE(be.requests().empty());
  EXPECT_EQ(files_hashed(), hashed_before) << "the pre-linked files are not hashed again in the same run";
  for (const auto& s : specs) EXPECT_EQ(test::slurp(second / s.path), s.data);
  // Equal file ids mean that both names are hard links to one file.
  auto a1 = test::stat_of(pack / "mods/b.jar");
  auto a2 = test::stat_of(second / "mods/b.jar");
  EXPECT_EQ(a1.id, a2.id);
  EXPECT_EQ(a2.links, 3u);  // pool entry and two packs
  // The config file has an id of its own in each pack, so an edit in one instance does not reach
  // the other. No temporary copy may be left behind either.
  EXPECT_NE(test::stat_of(pack / "config/c.toml").id, test::stat_of(second / "config/c.toml").id);
  EXPECT_FALSE(fs::exists(copy_tmp_path(second / "config/c.toml")));
  auto p = progress();
  ASSERT_GE(p.size(), 3u);
  // The pre-link reports file by file in manifest order, counting 1, 2, 3. Speed and remaining
  // time stay 0 because nothing was downloaded.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(p[i].files_done, i + 1);
    EXPECT_EQ(p[i].current_file, specs[i].path);
    EXPECT_EQ(p[i].speed, 0u);
    EXPECT_EQ(p[i].eta_secs, 0u);
  }
  for (const auto& x : p) EXPECT_LE(x.files_done, 3u);
  const std::string log = test::launcher_log_of(second);
  // The sizes add up to 401,006 bytes (1000 + 6 + 400,000), shown as 0.4 MB. The count of 3 takes
  // in the config file too.
  EXPECT_NE(log.find("pool pre-link: 3 files / 0.4 MB instantly hardlinked from pack-pool"), std::string::npos);
  // The large file is still taken by a worker, which says why it is skipped.
  EXPECT_NE(log.find("skip (pre-linked): mods/b.jar"), std::string::npos) << log;
  // This wording would mean that the file had been hashed to decide on the skip, which the
  // pre-link makes needless.
  EXPECT_EQ(log.find("skip (hash ok)"), std::string::npos) << log;
}

TEST_F(Engine, ADamagedPoolEntryPassesThePreLinkIsCaughtByTheVerificationAndMended) {
  std::vector<test::PackFileSpec> specs = {{"mods/a.jar", test::pack_bytes(5000, 1)}, {"mods/b.jar", "bbb"}};
  server = std::make_unique<PackServer>(be, "inst", specs);
  auto m = manifest_of(*server);
  // Both packs where the launch's repair looks for them.
  const fs::path first = data / "instances/inst/pack";
  const fs::path second = data / "instances/other/pack";
  ASSERT_TRUE(run(m, first));
  // Same size, other bytes: only a full read can tell.
  const fs::path entry = pool_entry_path(data, m.files[0].sha256);
  fs::permissions(entry, fs::perms::owner_write, fs::perm_options::add);
  std::string damaged = specs[0].data;
  // XOR with a non-zero value is certain to change the byte, while the length stays at 5000.
  damaged[100] ^= 0x55;
  std::ofstream(entry, std::ios::binary | std::ios::trunc) << damaged;  // in place: every link sees it

  // The second instance trusts the pool: nothing fetched, nothing hashed.
  be.clear_log();
  const auto hashed_before = files_hashed();
  ASSERT_TRUE(run(m, second));
  EXPECT_TRUE(be.requests().empty());
  EXPECT_EQ(files_hashed(), hashed_before);

  // The check before the launch reads every file and finds it.
  auto report = verify_pack(second, m.files, 1);
  ASSERT_EQ(report.bad_files.size(), 1u);
  EXPECT_EQ(report.bad_files[0].path, "mods/a.jar");

  // The launch's repair removes it from the pack, the pool and the other
  // instance; the next sync fetches it once and the pack is whole again.
  testing::internal::CaptureStderr();
  // Called as for a launch of "other", with "inst" as the further instance to search. Damaging the
  // shared file spoiled three names, and each tally counts one of them: this pack, the pool and
  // the other instance.
  const RepairTally tally = repair_damaged_files(report.bad_files, data, "other", {"inst"});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(tally.pack_deleted, 1u);
  EXPECT_EQ(tally.pool_deleted, 1u);
  EXPECT_EQ(tally.cross_deleted, 1u);
  EXPECT_TRUE(tally.errors.empty());
  EXPECT_FALSE(fs::exists(entry));
  // The server's lists still hold the requests of the first run, so their lengths are noted and
  // only what comes after them is compared. The file may arrive by either route, hence the two
  // lists joined into one.
  const std::size_t batch_before = server->requested(Source::Batch).size();
  const std::size_t single_before = server->requested(Source::Backend).size();
  ASSERT_TRUE(run(m, second));
  std::vector<std::string> fetched;
  const auto batch = server->requested(Source::Batch);
  const auto single = server->requested(Source::Backend);
  fetched.insert(fetched.end(), batch.begin() + static_cast<std::ptrdiff_t>(batch_before), batch.end());
  fetched.insert(fetched.end(), single.begin() + static_cast<std::ptrdiff_t>(single_before), single.end());
  EXPECT_EQ(fetched, std::vector<std::string>{"mods/a.jar"});
  EXPECT_TRUE(verify_pack(second, m.files, 1).bad_files.empty());
  // The new download also refilled the pool, so later instances link to good bytes.
  EXPECT_EQ(test::slurp(entry), specs[0].data);
}

TEST_F(Engine, FirstHardFailureStopsTheRunAndTheOthersEndCancelled) {
  // All three files are above 262,144 bytes, so each goes through its own request and not through
  // a batch.
  std::vector<test::PackFileSpec> specs = {
      {"slow1.bin", test::pack_bytes(2'000'000, 1)},
      {"slow2.bin", test::pack_bytes(2'000'000, 2)},
      {"bad.bin", test::pack_bytes(300'000, 3)},
  };
  server = std::make_unique<PackServer>(be, "inst", specs);
  for (const char* p : {"slow1.bin", "slow2.bin"}) {
    server->fault_next(Source::Backend, p, [](Answer& a) {
      // Sends 100,000 of the 2,000,000 bytes and then holds the body for 30 s. The 20 s limit
      // below is shorter, so a run that sat out the stall would fail the test.
      a.stall_after = 100'000;
      a.body_stall = 30s;
    });
  }
  // Fails for good only after the other transfers are under way.
  server->fault_next(Source::Backend, "bad.bin", [](Answer& a) {
    a = Answer::text(404, "gone");
    a.head_delay = 300ms;
  }, 6);
  auto m = manifest_of(*server);

  auto started = std::chrono::steady_clock::now();
  auto r = run(m, pack);
  ASSERT_FALSE(r);
  // The run reports the failure that stopped it, not the cancellations it caused; those appear
  // only in the log.
  EXPECT_EQ(r.error().text(), "bad.bin: HTTP 404");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  auto log = test::launcher_log_of(pack);
  EXPECT_NE(log.find(" FAIL bad.bin: HTTP 404"), std::string::npos);
  EXPECT_NE(log.find(" FAIL slow1.bin: отменено"), std::string::npos);
  EXPECT_NE(log.find(" FAIL slow2.bin: отменено"), std::string::npos);
  // The partial transfers stay for a later resume.
  EXPECT_TRUE(fs::exists(pack / "slow1.bin.tmp"));
  // The final name must not exist while the content is incomplete.
  EXPECT_FALSE(fs::exists(pack / "slow1.bin"));
}

TEST_F(Engine, FailedBatchFallsBackToSingleDownloads) {
  std::vector<test::PackFileSpec> specs = {{"a", "aa"}, {"b", "bbb"}, {"c", "cccc"}};
  server = std::make_unique<PackServer>(be, "inst", specs);
  // Three small files make a single chunk, numbered 0 in the log, and its one request is answered
  // with an error.
  server->fault_next(Source::Batch, "", [](Answer& a) { a = Answer::text(500, "down"); });
  auto m = manifest_of(*server);

  ASSERT_TRUE(run(m, pack));
  for (const auto& s : specs) EXPECT_EQ(test::slurp(pack / s.path), s.data);
  // Compared without sorting: the fallback asks for the files one at a time in manifest order.
  EXPECT_EQ(server->requested(Source::Backend), (std::vector<std::string>{"a", "b", "c"}));
  auto log = test::launcher_log_of(pack);
  EXPECT_EQ(test::count_of(log, "batch fail (chunk 0): batch HTTP 500 — fallback single"), 1u);
}

TEST_F(Engine, WhatTheBatchLackedArrivesSingly) {
  std::vector<test::PackFileSpec> specs = {{"a", "aa"}, {"b", "bbb"}, {"c", "cccc"}};
  server = std::make_unique<PackServer>(be, "inst", specs);
  // Two ways for a file to be lacking from the batch answer. Only b and c may then be requested
  // singly; a came with the batch and is not fetched again.
  server->batch_missing("b");
  server->batch_withhold("c");
  auto m = manifest_of(*server);

  ASSERT_TRUE(run(m, pack));
  for (const auto& s : specs) EXPECT_EQ(test::slurp(pack / s.path), s.data);
  EXPECT_EQ(server->requested(Source::Backend), (std::vector<std::string>{"b", "c"}));
}

TEST_F(Engine, CancelStopsTransfersAlreadyRunning) {
  std::vector<test::PackFileSpec> specs = {
      {"slow1.bin", test::pack_bytes(2'000'000, 1)},
      {"slow2.bin", test::pack_bytes(2'000'000, 2)},
  };
  server = std::make_unique<PackServer>(be, "inst", specs);
  for (const char* p : {"slow1.bin", "slow2.bin"}) {
    server->fault_next(Source::Backend, p, [](Answer& a) {
      a.stall_after = 100'000;
      a.body_stall = 30s;
    });
  }
  auto m = manifest_of(*server);

  // A run that ends before both transfers started is a failure to show,
  // not a canceller waiting for ever.
  std::atomic<bool> returned{false};
  std::thread canceller([&] {
    // Cancelling waits until both transfers have been requested, so that the flag meets running
    // transfers and not a run that has yet to begin. The further 200 ms lets the bodies get going.
    test::wait_for([&] { return returned || server->requested(Source::Backend).size() >= 2; }, 60s, 5ms);
    std::this_thread::sleep_for(200ms);
    cancel = true;
  });
  auto started = std::chrono::steady_clock::now();
  auto r = run(m, pack);
  auto took = std::chrono::steady_clock::now() - started;
  returned = true;
  // The join comes before the first ASSERT, since an early return with the thread still joinable
  // would end the whole process.
  canceller.join();
  EXPECT_GE(server->requested(Source::Backend).size(), 2u) << "the run ended before both transfers started";
  ASSERT_FALSE(r);
  // Only the ending is checked, because either file may be the one named in front of it. The 10 s
  // limit is well below the 30 s stall, so the flag must have broken the wait.
  EXPECT_TRUE(r.error().text().ends_with(": отменено")) << r.error().text();
  EXPECT_LT(took, 10s);
  EXPECT_FALSE(fs::exists(pack / "slow1.bin"));
  EXPECT_FALSE(fs::exists(pack / "slow2.bin"));
}

TEST_F(Engine, SamePathTwiceIsCountedOnce) {
  const std::string body = test::pack_bytes(500, 1);
  server = std::make_unique<PackServer>(be, "inst", std::vector<test::PackFileSpec>{{"a", body}});
  Manifest m;
  // Built by hand because parse_manifest refuses a path listed twice. The total counts both
  // entries, but the file is done only once.
  m.files = {test::manifest_file("a", body), test::manifest_file("a", body)};
  ASSERT_TRUE(run(m, pack));
  for (const auto& p : progress()) {
    EXPECT_EQ(p.files_total, 2u);
    EXPECT_LE(p.files_done, 1u);
  }
}

// Speed is the growth between the oldest and the newest sample of the last 3 s, divided by the
// time between them. In the 3.5 s case the sample at t is too old, which leaves (7,000,000 -
// 4,000,000) / 1.5 s = 2,000,000 bytes per second.
TEST(EngineProgress, SpeedOverTheLastThreeSeconds) {
  const MonoTime t{std::chrono::hours(5)};
  struct Case {
    const char* name;
    std::deque<SpeedSample> samples;
    MonoTime now;
    std::uint64_t speed;
  };
  const Case cases[] = {
      {"span below 0.5 s", {{t, 0}, {t + 300ms, 3'000'000}}, t + 300ms, 0},
      {"two seconds", {{t, 0}, {t + 2s, 4'000'000}}, t + 2s, 2'000'000},
      {"older than 3 s is not used", {{t, 0}, {t + 2s, 4'000'000}, {t + 3500ms, 7'000'000}}, t + 3500ms, 2'000'000},
      {"no growth", {{t, 5}, {t + 2s, 5}}, t + 2s, 0},
      {"nothing recent", {{t, 0}}, t + 10s, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(speed_from_samples(c.samples, c.now), c.speed) << c.name;

  // Recording also drops old samples: at t + 5s the one from t goes, while at t + 6.5s the one
  // from t + 5s is only 1.5 s old and stays.
  std::deque<SpeedSample> s;
  record_progress_sample(s, t, 1);
  record_progress_sample(s, t + 5s, 2);
  record_progress_sample(s, t + 6500ms, 3);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s.front().second, 2u);
}

TEST(EngineProgress, RemainingTime) {
  // 104,857,600 bytes at 1024 per second would take 102,400 s; the result is capped at one day,
  // 86,400 s.
  EXPECT_EQ(eta_secs(100ull << 20, 0, 1024), 86400u);
  // 6,000 bytes remain at 1,000 per second. A finished download gives 0, and so does a speed of 0,
  // where a division would be impossible.
  EXPECT_EQ(eta_secs(10'000, 4'000, 1000), 6u);
  EXPECT_EQ(eta_secs(10'000, 10'000, 1000), 0u);
  EXPECT_EQ(eta_secs(10'000, 0, 0), 0u);
}

}  // namespace
}  // namespace ozo
