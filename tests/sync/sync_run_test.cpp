/*
 * Runs whole pack syncs against a fake backend and checks their events, the resulting folder and
 * launcher.log; the last tests call the stale-file cleanup directly. A run goes through the
 * manifest with its retries, the Java runtime, the Start event, the downloads and the cleanup, and
 * ends in Done or Failed as its last event. Most tests set up routes or a PackServer, call the
 * fixture's sync(), which returns once the run is over, and then inspect what is left. Retry tests
 * pass their own clock, so that waits can be counted or steered.
 */
#include "sync/sync_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/files.h"
#include "platform/file.h"
#include "platform/words.h"
#include "support/fake_backend.h"
#include "support/sync_fixtures.h"
#include "support/system_traits.h"
#include "support/temp_dir.h"
#include "sync/sync_net_support.h"
#include "support/wait_for.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using test::PackServer;

// The "inst" in the path must match the instance name the tests pass to pack_sync_thread and
// PackServer.
const std::string kManifestPath = "/api/launcher/instances/inst/manifest";

// Holds the state of one run. The initialisers build on each other, so tmp, data and pack must
// keep this order. server is made from be and declared after it, so it is destroyed first.
class SyncRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Java 17 is already unpacked, so the runtime step needs no network.
    test::put_file(data / "runtime" / (std::string(OZO_RUNTIME_TAG) + "-java17") / "jdk" / std::string(kJavaExeRelative),
                   "#!/bin/sh\n");
  }

  SyncOptions options(std::shared_ptr<const Clock> clock = nullptr) {
    SyncOptions o;
    o.data_dir = data;
    o.clock = std::move(clock);
    return o;
  }

  // Runs the thread body to its end on this thread and returns its events.
  std::vector<SyncEvent> sync(std::shared_ptr<const Clock> clock = nullptr) {
    auto [tx, rx] = channel<SyncEvent>();
    pack_sync_thread(tx, be.base_url(), "inst", pack, cancel, options(std::move(clock)));
    // Drops this function's own sender. While it lives the channel stays open, and the receive
    // loop below would never end.
    tx.reset();
    std::vector<SyncEvent> out;
    while (auto e = rx.recv()) out.push_back(std::move(*e));
    return out;
  }

  static std::vector<std::string> statuses(const std::vector<SyncEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (auto* s = e.get<SyncEvent::Status>()) out.push_back(s->text);
    }
    return out;
  }

  // Looks at the last event alone, since Failed closes a run. The bracketed texts make a run
  // without events, or one that succeeded, show up as a readable mismatch instead of a crash.
  static std::string failure(const std::vector<SyncEvent>& events) {
    if (events.empty()) return "<no events>";
    auto* f = events.back().get<SyncEvent::Failed>();
    return f ? f->text : "<not failed>";
  }

  test::FakeBackend be;
  test::TempDir tmp{"ozo-sync"};
  fs::path data = tmp.path() / "data";
  fs::path pack = data / "instances/inst/pack";
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<PackServer> server;
};

TEST_F(SyncRun, ManifestRetriesWithTheirTextsAndWaits) {
  server = std::make_unique<PackServer>(be, "inst", std::vector<test::PackFileSpec>{{"mods/a.jar", "aaa"}});
  // Set after the PackServer is made, so that this list answers the manifest requests. The answers
  // are used in turn: 500, 500, then the real manifest.
  be.route("GET", kManifestPath,
           std::vector<Answer>{Answer::text(500, ""), Answer::text(500, ""), Answer::json(200, server->manifest())});
  auto clock = std::make_shared<test::RecordingClock>();

  auto events = sync(clock);

  ASSERT_FALSE(events.empty());
  ASSERT_TRUE(events.back().get<SyncEvent::Done>()) << failure(events);
  auto texts = statuses(events);
  auto retry2 = std::find(texts.begin(), texts.end(), "повторная попытка манифеста 2/3…");
  auto retry3 = std::find(texts.begin(), texts.end(), "повторная попытка манифеста 3/3…");
  EXPECT_NE(retry2, texts.end());
  EXPECT_NE(retry3, texts.end());
  // Both iterators point into texts, so comparing them compares the order in which the notices
  // were sent.
  EXPECT_LT(retry2, retry3);
  // 1 s, then 2 s, in steps of 100 ms.
  auto pauses = clock->pauses();
  // 1000 / 100 + 2000 / 100 = 10 + 20 = 30 pauses. Any further pause on this clock during the run
  // would raise the count.
  EXPECT_EQ(pauses.size(), 30u);
  EXPECT_TRUE(std::all_of(pauses.begin(), pauses.end(), [](auto p) { return p == 100ms; }));
  EXPECT_EQ(be.count("GET", kManifestPath), 3u);
  auto log = test::launcher_log_of(pack);
  EXPECT_NE(log.find("manifest attempt 1/3 failed: manifest: HTTP 500"), std::string::npos);
  EXPECT_NE(log.find("manifest attempt 2/3 failed: manifest: HTTP 500"), std::string::npos);
  EXPECT_NE(log.find("manifest retry OK on attempt 3"), std::string::npos);
}

TEST_F(SyncRun, ThirdManifestFailureIsTheResultAndTheLogIsOnDisk) {
  be.route("GET", kManifestPath,
           std::vector<Answer>{Answer::text(500, ""), Answer::text(502, ""), Answer::text(503, "")});
  auto events = sync(std::make_shared<test::RecordingClock>());
  // The three attempts fail with different codes, so the 503 shows that the last failure is
  // reported and not the first.
  EXPECT_EQ(failure(events), "manifest: HTTP 503");
  // Written out when the run ended, without any later flush.
  auto log = test::slurp(pack / "launcher.log");
  EXPECT_NE(log.find("=== sync started backend=" + be.base_url() + " instance=inst pack=" + pack.string()),
            std::string::npos);
  EXPECT_NE(log.find("manifest attempt 3/3 failed: manifest: HTTP 503"), std::string::npos);
  EXPECT_NE(log.find("sync failed: manifest: HTTP 503"), std::string::npos);
  EXPECT_EQ(log.find("manifest ok"), std::string::npos);
}

TEST_F(SyncRun, CancelDuringTheRetryWaitEndsAtOnce) {
  be.route("GET", kManifestPath, Answer::text(500, ""));
  // The wait runs on a clock that moves only when the test moves it.
  auto clock = std::make_shared<FakeClock>();
  clock->hold_sleepers();
  auto [tx, rx] = channel<SyncEvent>();
  std::atomic<bool> ended{false};
  // The thread owns a copy of the sender. The local one is reset below, so the channel closes when
  // the run and this lambda are gone.
  std::thread t([&, tx = tx] {
    pack_sync_thread(tx, be.base_url(), "inst", pack, cancel, options(clock));
    ended = true;
  });
  tx.reset();

  // The earlier waits go by step by step until the notice of the third
  // attempt: the 2-second wait begins.
  bool third = false;
  // The limit is taken from the real clock, because the fake one stands still unless the test
  // moves it.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!third && !ended && std::chrono::steady_clock::now() < give_up) {
    // Events are read before the clock is touched, and the clock moves a single step, and then
    // only while the run sleeps. Larger steps could carry the run past the start of the second
    // wait unnoticed.
    auto got = rx.try_recv();
    if (got.has_value()) {
      auto* s = got.value->get<SyncEvent::Status>();
      third = s && s->text == "повторная попытка манифеста 3/3…";
    } else if (clock->sleepers() > 0) {
      clock->advance(kManifestRetryStep);
    } else {
      // No event and no sleeper means that the run is busy, for example with a request. A short
      // real pause keeps this loop from spinning.
      std::this_thread::sleep_for(1ms);
    }
  }
  clock->advance(300ms);
  *cancel = true;
  // One step of the wait later the run has ended, far from the 1.7 s left:
  // the wait looks at the flag at every step. (The bound only keeps a run
  // that waits on from hanging the test.)
  clock->advance(kManifestRetryStep);
  test::wait_for([&] { return ended.load(); }, 60s, 5ms);
  // The result must be taken before the clock jumps. The hour that follows frees a run that
  // ignored the flag, so that the join below returns even when the test fails.
  const bool at_once = ended;
  clock->advance(1h);
  std::optional<SyncEvent> last;
  while (auto e = rx.recv()) last = std::move(e);
  t.join();

  // The assertions wait until after the join. A failing ASSERT returns from the function, and
  // destroying a std::thread that is still joinable ends the whole program.
  ASSERT_TRUE(third);
  EXPECT_TRUE(at_once) << "the run went on waiting after the cancel";
  ASSERT_TRUE(last);
  ASSERT_TRUE(last->get<SyncEvent::Failed>());
  EXPECT_EQ(last->get<SyncEvent::Failed>()->text, "отменено");
  // The notice of the third attempt comes before its wait, so a cancel in that wait leaves two
  // requests: the third was announced but not sent.
  EXPECT_EQ(be.count("GET", kManifestPath), 2u);
}

TEST_F(SyncRun, DownloadsThenRemovesStaleFilesKeepingProtectedNames) {
  // Two paths are spelled unusually on purpose: config\b.toml must land in config/b.toml, and
  // ./options.txt in options.txt. The cleanup must then know both as files of the manifest.
  std::vector<test::PackFileSpec> specs = {
      {"mods/a.jar", test::pack_bytes(2000, 1)},
      {"config\\b.toml", "b = 2\n"},
      {"./options.txt", "fov:90\n"},
      {"big/c.bin", test::pack_bytes(300'000, 2)},
  };
  server = std::make_unique<PackServer>(be, "inst", specs);
  // Of the files put here, three belong to no manifest entry and must go: stale.txt,
  // old/deep/gone.jar and mods/a.jar.tmp. launcher.log and manifest.json are not in the manifest
  // either, but are kept by name at any depth.
  test::put_file(pack / "stale.txt", "old");
  test::put_file(pack / "old/deep/gone.jar", "old");
  test::put_file(pack / "config/launcher.log", "theirs");
  test::put_file(pack / "x/y/manifest.json", "{}");
  test::put_file(pack / "mods/a.jar.tmp", "partial");
  fs::create_directories(pack / "empty/inner");

  auto events = sync();

  ASSERT_TRUE(events.back().get<SyncEvent::Done>()) << failure(events);
  EXPECT_EQ(events.back().get<SyncEvent::Done>()->manifest, *parse_manifest(server->manifest()));
  EXPECT_EQ(statuses(events).front(), "Подключение к 127.0.0.1:" + std::to_string(be.port()) + "…");
  // events.size() stands for "not seen". A missing Start therefore fails the comparison below,
  // while a run without Progress events passes it.
  std::size_t start_at = events.size(), first_progress = events.size();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (auto* s = events[i].get<SyncEvent::Start>()) {
      start_at = i;
      EXPECT_EQ(s->files_total, 4u);
      EXPECT_EQ(s->bytes_total, server->total_bytes());
    }
    // The second condition holds until the first Progress is found, so later ones do not overwrite
    // its index.
    if (events[i].get<SyncEvent::Progress>() && first_progress == events.size()) first_progress = i;
  }
  EXPECT_LT(start_at, first_progress);

  EXPECT_EQ(test::slurp(pack / "mods/a.jar"), specs[0].data);
  EXPECT_EQ(test::slurp(pack / "config/b.toml"), specs[1].data);
  EXPECT_EQ(test::slurp(pack / "options.txt"), specs[2].data);
  EXPECT_EQ(test::slurp(pack / "big/c.bin"), specs[3].data);
  EXPECT_TRUE(fs::exists(pack / "config/launcher.log"));
  EXPECT_TRUE(fs::exists(pack / "x/y/manifest.json"));
  EXPECT_FALSE(fs::exists(pack / "stale.txt"));
  EXPECT_FALSE(fs::exists(pack / "old"));
  // Folders without files are removed too, however deep, but they do not count in the "removed 3
  // stale files" line.
  EXPECT_FALSE(fs::exists(pack / "empty"));
  EXPECT_FALSE(fs::exists(pack / "mods/a.jar.tmp"));
  auto log = test::launcher_log_of(pack);
  EXPECT_NE(log.find("manifest ok: 4 files, " + std::to_string(server->total_bytes()) +
                     " bytes total, loader=vanilla/"),
            std::string::npos);
  EXPECT_NE(log.find("Start event sent, beginning blocking downloads"), std::string::npos);
  EXPECT_NE(log.find("download_all_blocking OK"), std::string::npos);
  EXPECT_NE(log.find("cleanup rm: stale.txt"), std::string::npos);
  EXPECT_NE(log.find("cleanup rm: old/deep/gone.jar"), std::string::npos);
  EXPECT_NE(log.find("cleanup: removed 3 stale files"), std::string::npos);
}

// An empty manifest is a valid one: the run sends Start with zeros and ends in Done. Every file
// without a protected name goes, and so does mods once it is empty.
TEST_F(SyncRun, EmptyManifestStartsWithZerosAndClearsThePack) {
  server = std::make_unique<PackServer>(be, "inst", std::vector<test::PackFileSpec>{});
  test::put_file(pack / "mods/a.jar", "a");
  test::put_file(pack / "config/launcher.log", "kept");
  test::put_file(pack / "manifest.json", "kept");

  auto events = sync();
  ASSERT_TRUE(events.back().get<SyncEvent::Done>()) << failure(events);
  bool saw_start = false;
  for (const auto& e : events) {
    if (auto* s = e.get<SyncEvent::Start>()) {
      saw_start = true;
      EXPECT_EQ(s->files_total, 0u);
      EXPECT_EQ(s->bytes_total, 0u);
    }
  }
  EXPECT_TRUE(saw_start);
  EXPECT_FALSE(fs::exists(pack / "mods"));
  EXPECT_TRUE(fs::exists(pack / "config/launcher.log"));
  EXPECT_TRUE(fs::exists(pack / "manifest.json"));
  EXPECT_TRUE(fs::exists(pack / "launcher.log"));
}

TEST_F(SyncRun, RejectedManifestPathFailsBeforeAnyDownload) {
  const struct {
    std::string path, failure;
  } cases[] = {
      {"../evil.jar", "manifest validation failed: disallowed path component in manifest: ../evil.jar"},
      // The pack folder itself: its download would land beside it.
      {"./", "manifest validation failed: path names no file inside the pack: ./"},
  };
  for (const auto& c : cases) {
    // The bad path comes second, after a good one. That not even mods/a.jar is requested shows
    // that the whole list is checked before the first download.
    server = std::make_unique<PackServer>(be, "inst",
                                          std::vector<test::PackFileSpec>{{"mods/a.jar", "a"}, {c.path, "e"}});
    auto events = sync();
    EXPECT_EQ(failure(events), c.failure);
    EXPECT_TRUE(server->requested(PackServer::Source::Backend).empty()) << c.path;
    EXPECT_EQ(server->batch_requests(), 0u) << c.path;
    // The parent folder is listed in full, because a file written for "./" would appear next to
    // the pack and not in it.
    std::vector<std::string> beside_pack;
    for (const auto& e : fs::directory_iterator(tmp.path() / "data/instances/inst"))
      beside_pack.push_back(e.path().filename().string());
    EXPECT_EQ(beside_pack, std::vector<std::string>{"pack"}) << c.path;
  }
}

TEST_F(SyncRun, MissingRuntimeThatCannotBeFetchedNamesTheJavaVersion) {
  // Takes away the Java 17 that SetUp laid out, so the run has to download one, and the backend
  // answers that with 404.
  fs::remove_all(data / "runtime");
  server = std::make_unique<PackServer>(be, "inst", std::vector<test::PackFileSpec>{{"mods/a.jar", "a"}});
  auto events = sync();
  EXPECT_EQ(failure(events), "Не удалось подготовить Java 17: runtime zip: HTTP 404");
  EXPECT_NE(test::launcher_log_of(pack).find("runtime ensure FAILED: runtime zip: HTTP 404"), std::string::npos);
  // The runtime step comes before the downloads, so its failure leaves the pack files unrequested.
  EXPECT_TRUE(server->requested(PackServer::Source::Backend).empty());
}

TEST_F(SyncRun, DownloadFailureIsTheEnginesText) {
  server = std::make_unique<PackServer>(be, "inst",
                                        std::vector<test::PackFileSpec>{{"big.bin", test::pack_bytes(300'000, 3)}});
  // The manifest was built from the first bytes, and these differ but have the same length. The
  // size cannot reveal the change, only the digest can.
  server->serve_content("big.bin", test::pack_bytes(300'000, 4));
  auto events = sync(std::make_shared<test::RecordingClock>());
  EXPECT_TRUE(failure(events).starts_with("big.bin: sha256 mismatch (expected ")) << failure(events);
}

TEST(StaleCleanup, NeverFollowsALinkOutOfThePack) {
  if (!test::kSymbolicLinks) GTEST_SKIP() << "this system gives a test no symbolic links";
  test::TempDir tmp("ozo-stale");
  const fs::path pack = tmp.path() / "pack";
  const fs::path outside = tmp.path() / "outside";
  test::put_file(outside / "precious.txt", "keep me");
  test::put_file(outside / "sub/more.txt", "keep me too");
  test::put_file(pack / "mods/a.jar", "a");
  fs::create_directories(pack);
  fs::create_directory_symlink(outside, pack / "linkdir");
  fs::create_symlink(outside / "precious.txt", pack / "mods/linkfile");

  std::uint64_t removed = 0;
  // The keep set holds keys from file_name_key, the same form that stale_keep_set produces, and
  // not raw paths.
  cleanup_stale_files(pack, pack, {file_name_key("mods/a.jar")}, removed);

  // The two links are counted as stale entries and removed themselves. Had linkdir been entered,
  // the files in outside would have been deleted and counted as well.
  EXPECT_EQ(removed, 2u);
  EXPECT_EQ(test::slurp(outside / "precious.txt"), "keep me");
  EXPECT_EQ(test::slurp(outside / "sub/more.txt"), "keep me too");
  // symlink_status looks at the link itself. A plain exists follows it, and would report a link
  // left behind with a missing target as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(pack / "linkdir")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(pack / "mods/linkfile")));
  EXPECT_TRUE(fs::exists(pack / "mods/a.jar"));
}

TEST(StaleCleanup, KeepSetMatchesEverySpellingOfAPath) {
  Manifest m;
  // A backslash, "." steps and a doubled slash must all reduce to the key of the plain path. If
  // they did not, the cleanup would delete files that the same run had just downloaded.
  m.files = {{"mods\\a.jar", "", 0, ""}, {"./b/./c.txt", "", 0, ""}, {"d//e.txt", "", 0, ""}};
  auto keep = stale_keep_set(m);
  EXPECT_TRUE(keep.count(file_name_key("mods/a.jar")));
  EXPECT_TRUE(keep.count(file_name_key("b/c.txt")));
  EXPECT_TRUE(keep.count(file_name_key("d/e.txt")));
}

// Where names ignore case, a file the manifest spells otherwise is the
// manifest's file: removing it would leave the game without it and fetch it
// again on every run.
TEST(StaleCleanup, AFileInAnotherCaseIsKeptOnlyWhereNamesIgnoreCase) {
  test::TempDir tmp("ozo-stale");
  const fs::path pack = tmp.path() / "pack";
  test::put_file(pack / "mods/ozo.jar", "a");
  // Capital and small Cyrillic letters differ here, so ignoring case has to reach beyond ASCII.
  // path_from_utf8 is needed because Windows does not read narrow path strings as UTF-8 by
  // default.
  const fs::path cyrillic = pack / "config" / path_from_utf8("Мод.toml");
  test::put_file(cyrillic, "b");
  Manifest m;
  m.files = {{"Mods/OZO.jar", "", 0, ""}, {"config/мод.toml", "", 0, ""}};
  std::uint64_t removed = 0;
  cleanup_stale_files(pack, pack, stale_keep_set(m), removed);
  // Both files differ from the manifest in case alone. Where case counts they are two stale files,
  // elsewhere none is.
  EXPECT_EQ(removed, kFileNamesIgnoreCase ? 0u : 2u);
  EXPECT_EQ(fs::exists(pack / "mods/ozo.jar"), kFileNamesIgnoreCase);
  EXPECT_EQ(fs::exists(cyrillic), kFileNamesIgnoreCase);
}

}  // namespace
}  // namespace ozo
