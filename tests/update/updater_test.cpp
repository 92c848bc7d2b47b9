/*
 * Runs check_for_update end to end against a fake HTTP backend and a temporary install folder,
 * then drives the retry loop with a clock that does not sleep. The fixture builds a signed release
 * and a delta patch; a test changes the feed, the served files or the folder, calls check(), and
 * looks at four traces: the returned result, the queued status messages, stderr and the files left
 * behind. The backend, the folder and the message queue live for a whole test, so tests that loop
 * over cases must reset or drain them between rounds.
 */
#include "update/updater.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/words.h"
#include "backend/stored_config.h"
#include "startup/config.h"
#include "support/fake_backend.h"
#include "support/release_fixtures.h"
#include "support/system_traits.h"
#include "support/temp_dir.h"
#include "update/install_dir.h"
#include "core/sha256.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using test::read_bytes;
using test::write_bytes;

// The messages of one check, without the throttled download reports (their
// number depends on timing).
std::vector<UpdateStatus> milestones(Receiver<UpdateStatus>& rx) {
  // Drains the queue with try_recv until it is empty. check() returns only when the check is over,
  // so its messages are already queued, and what is taken here does not show up in the next
  // round's call.
  std::vector<UpdateStatus> out;
  for (auto m = rx.try_recv(); m.has_value(); m = rx.try_recv()) {
    if (std::holds_alternative<UpdateProgress>(*m.value)) continue;
    // The colon matters: it matches the progress reports, but not the step messages "Загрузка
    // дельта-патча…" and "Загрузка обновления…", which the tests do look for.
    if (auto* t = std::get_if<UpdateText>(&*m.value); t && t->text.starts_with("Загрузка: ")) continue;
    out.push_back(std::move(*m.value));
  }
  return out;
}

// Lists files and folders alike, relative to root, so even an empty leftover folder is noticed.
// Sorted because directory iteration has no fixed order.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// A running build 0.1.36 (a file standing in for the executable), a newer
// build 0.1.37 signed with a key made for the test, a bsdiff patch between
// them, the fake feed and a temporary install folder named by OZO_BIN_DIR.
class CheckForUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keys, the old build and patch files go into work_, never into dir_, so that tree(bin_) shows
    // only what the updater itself wrote.
    auto key = test::SigningKey::generate(work_.path());
    ASSERT_TRUE(key.has_value());
    key_ = *key;
    bin_ = dir_ / "bin";
    fs::create_directories(bin_);
    // Set before the first check, which finds the install folder through this variable.
    env_.emplace("OZO_BIN_DIR", bin_.string());

    old_build_ = test::random_bytes(300'000, 1);
    new_build_ = old_build_;
    // Changes bytes 0, 4099, 8198 and so on up to 299227, 74 in all; XOR with a nonzero value
    // means each really differs. With the 20,000 bytes appended below, the patch has to both alter
    // and lengthen the old build, to 320,000 bytes.
    for (std::size_t i = 0; i < new_build_.size(); i += 4099) new_build_[i] ^= 0x33;
    new_build_ += test::random_bytes(20'000, 2);
    current_exe_ = work_ / "core-0.1.36" / "launcher-core";
    fs::create_directories(current_exe_.parent_path());
    write_bytes(current_exe_, old_build_);
    auto patch = test::make_bsdiff(work_.path(), old_build_, new_build_);
    ASSERT_TRUE(patch.has_value());
    patch_ = *patch;

    entry_ = entry_for("0.1.37", new_build_, "/files/core-0.1.37");
    // This URL has no leading slash while the full build's has one. Both must resolve to the
    // /files/ routes registered below.
    entry_.deltas.push_back({"0.1.36", "files/delta-0.1.36", sha256_hex(patch_), patch_.size()});
    be_.route("GET", "/files/core-0.1.37", Answer::bytes(200, new_build_));
    be_.route("GET", "/files/delta-0.1.36", Answer::bytes(200, patch_));

    options_.pubkey_hex = key_.public_hex();
    options_.current_exe = current_exe_;
    Config c;
    // Marks "stable" as the channel already settled. Otherwise the first check would count as a
    // channel change, which stages a build even when it is not newer.
    c.last_channel = "stable";
    ASSERT_TRUE(save_config(c).has_value());
  }

  ReleaseEntry entry_for(const std::string& version, const std::string& bytes, const std::string& url) {
    return test::signed_entry(key_, version, bytes, url);
  }
  void serve_feed(const std::string& latest, const std::vector<ReleaseEntry>& versions,
                  const std::string& channel = "stable") {
    test::route_release_feeds(be_, {{channel, test::feed_json(latest, versions)}});
  }
  // The two extra slashes show that trailing slashes of the base URL are dropped: the requests
  // must still arrive at /api/launcher/releases and /files/.
  Result<void> check() { return check_for_update(be_.base_url() + "//", tx_, options_); }
  void expect_staged(const std::string& version, const std::string& bytes) {
    fs::path exe = core_exe_path(bin_, version);
    // Compared inside EXPECT_TRUE so that a failure does not print two builds of several hundred
    // thousand bytes.
    EXPECT_TRUE(read_bytes(exe) == bytes);
    // Runnable: by its mode, or where there are no such bits, by its name.
    if (test::kPermissionBits) {
      auto st = file_status(exe);
      ASSERT_TRUE(st.has_value());
      // Mask 0111 covers the execute bits of owner, group and others; all three must be set.
      EXPECT_EQ(st->mode & 0111, 0111u);
    } else {
      EXPECT_EQ(exe.extension().string(), kExeSuffix);
    }
    // Both text files are compared exactly, so a trailing newline after the digest or the version
    // would fail.
    EXPECT_EQ(read_bytes(exe.parent_path() / "launcher-core.sha256"), sha256_hex(bytes));
    EXPECT_EQ(read_bytes(bin_ / "staged.txt"), version);
  }
  // channel.txt is written even by a check that ends in an error, so it is the one file allowed. A
  // partial download or an empty core folder would break the match.
  void expect_nothing_staged() { EXPECT_EQ(tree(bin_), std::vector<std::string>{"channel.txt"}); }

  test::TempDir dir_, work_;
  test::SigningKey key_;
  fs::path bin_, current_exe_;
  // Optional because the value is known only once SetUp has made bin_. Declared after dir_, so it
  // is destroyed first and the variable is restored before the folder goes away.
  std::optional<test::ScopedEnv> env_;
  std::string old_build_, new_build_, patch_;
  ReleaseEntry entry_;
  test::FakeBackend be_;
  UpdateCheckOptions options_;
  std::pair<Sender<UpdateStatus>, Receiver<UpdateStatus>> ch_ = channel<UpdateStatus>();
  // These references bind to the two halves of ch_ and so must stay declared after it.
  Sender<UpdateStatus>& tx_ = ch_.first;
  Receiver<UpdateStatus>& rx_ = ch_.second;
};

TEST_F(CheckForUpdate, StagesADeltaBuild) {
  entry_.size = UINT64_MAX;  // only a sizing hint
  // The blanks around the version must be trimmed before the lookup, and the older entry comes
  // first so that simply taking the first one would fail.
  serve_feed(" 0.1.37 ", {entry_for("0.1.35", "x", "/x"), entry_});
  testing::internal::CaptureStderr();
  auto r = check();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.has_value()) << r.error().text();
  expect_staged("0.1.37", new_build_);
  EXPECT_EQ(read_bytes(bin_ / "channel.txt"), "stable");
  EXPECT_EQ(milestones(rx_), (std::vector<UpdateStatus>{UpdateText{"Скачивание обновления 0.1.37…"},
                                                         UpdateText{"Загрузка дельта-патча…"},
                                                         UpdateText{"Применение патча…"}, UpdateStaged{"0.1.37"}}));
  EXPECT_EQ(err, "bg-updater: staged 0.1.37 (channel=stable) → " + core_exe_path(bin_, "0.1.37").string() + "\n");
  // Proves that the build came from the patch: the full file was not requested at all.
  EXPECT_EQ(be_.count("GET", "/files/core-0.1.37"), 0u);
  auto feed = be_.requests_to("/api/launcher/releases");
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_EQ(feed[0].query, "channel=stable");
  EXPECT_EQ(feed[0].header("User-Agent"), "ozo-launcher-updater/0.1.36");
  // The whole set is compared, so any header added to the request fails here.
  EXPECT_EQ(feed[0].header_names(), (std::set<std::string>{"host", "accept", "user-agent"}));
}

TEST_F(CheckForUpdate, BrokenDeltaFallsBackToFull) {
  std::string other_old = old_build_;  // close enough that the patch leans on it
  // Alters 301 bytes of the old build. A patch made from this variant still applies to the real
  // old build, but yields wrong bytes, which only the digest check on the result can catch.
  for (std::size_t i = 0; i < other_old.size(); i += 997) other_old[i] ^= 0x0F;
  std::string corrupt = patch_;
  // Damages one byte in the middle, leaving the header readable, so the failure comes while
  // applying the patch and not while opening it.
  corrupt[patch_.size() / 2] ^= 0x55;
  struct Case {
    const char* name;
    Answer patch_answer;
    std::string listed_sha;
    std::string reason;
  } cases[] = {
      {"patch missing", Answer::text(404, "no"), "", "HTTP 404 on "},
      {"patch digest differs", Answer::bytes(200, patch_), std::string(64, '0'), "delta patch sha mismatch (got "},
      {"listed digest with blanks", Answer::bytes(200, patch_), " " + sha256_hex(patch_), "delta patch sha mismatch"},
      {"corrupt patch", Answer::bytes(200, corrupt), "", "patch apply: "},
      {"not a patch", Answer::bytes(200, "hello"), "", "patch header: "},
      {"patch for another build", Answer::bytes(200, *test::make_bsdiff(work_.path(), other_old, new_build_)), "",
       "delta candidate verify: sha256 mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this wipe the build staged by the previous case would count as already staged, and
    // the next patch would never be tried.
    fs::remove_all(bin_);
    fs::create_directories(bin_);
    ReleaseEntry e = entry_;
    // A delta's digest is compared as written: the case with a leading blank is a mismatch, though
    // a release entry's own digest may have blanks around it.
    e.deltas[0].sha256 = c.listed_sha;
    be_.route("GET", "/files/delta-0.1.36", c.patch_answer);
    serve_feed("0.1.37", {e});
    testing::internal::CaptureStderr();
    auto r = check();
    std::string err = testing::internal::GetCapturedStderr();
    // A failed delta is no error for the caller. It shows only as the stderr line checked below,
    // and the full download then stages the same build.
    ASSERT_TRUE(r.has_value()) << r.error().text();
    expect_staged("0.1.37", new_build_);
    EXPECT_TRUE(err.starts_with("bg-updater: delta 0.1.36→0.1.37 провалилась (")) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_NE(err.find("); fallback на full\n"), std::string::npos) << err;
    auto msgs = milestones(rx_);
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.back(), UpdateStatus(UpdateStaged{"0.1.37"}));
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), UpdateStatus(UpdateText{"Загрузка обновления…"})), msgs.end());
  }
}

TEST_F(CheckForUpdate, RejectedBuildsAreNeverStaged) {
  ReleaseEntry no_delta = entry_;
  no_delta.deltas = {{"0.1.35", "files/delta-0.1.36", "", 0}};  // from another build only: straight to full
  ReleaseEntry wrong_digest = no_delta;
  wrong_digest.sha256 = sha256_hex("something else");
  ReleaseEntry bad_sig = no_delta;
  // A well-formed signature by the right key, but over other bytes, so only the verification
  // itself can refuse it.
  bad_sig.sig = key_.sign_hex("something else");
  ReleaseEntry short_sig = no_delta;
  // Leaves 127 of the 128 hex characters.
  short_sig.sig.pop_back();
  struct Case {
    const char* name;
    ReleaseEntry entry;
    std::string pubkey;
    std::string error_prefix;
  } cases[] = {
      {"wrong digest", wrong_digest, key_.public_hex(),
       "stage 0.1.37: full-download verify: sha256 mismatch (got " + sha256_hex(new_build_) + ", want "},
      {"bad signature", bad_sig, key_.public_hex(), "stage 0.1.37: full-download verify: Ed25519 verification FAILED: "},
      {"short signature", short_sig, key_.public_hex(),
       "stage 0.1.37: full-download verify: sig: expected 128 hex chars, got 127"},
      {"no key built in", no_delta, "", "stage 0.1.37: full-download verify: invalid embedded updater pubkey: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_feed("0.1.37", {c.entry});
    options_.pubkey_hex = c.pubkey;
    testing::internal::CaptureStderr();
    auto r = check();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text().starts_with(c.error_prefix)) << r.error().text();
    EXPECT_EQ(err, "") << "no delta from 0.1.36, so no fallback line";
    expect_nothing_staged();
    auto msgs = milestones(rx_);
    EXPECT_EQ(std::count_if(msgs.begin(), msgs.end(),
                            [](const UpdateStatus& m) { return std::holds_alternative<UpdateStaged>(m); }),
              0);
  }
  EXPECT_EQ(load_config().last_channel, "stable");
}

TEST_F(CheckForUpdate, SkipsWithoutDownloading) {
  struct Case {
    const char* name;
    std::string latest;
    // Runs after the folder is recreated, so the files it writes are there when the check starts.
    std::function<void()> prepare;
    std::vector<UpdateStatus> messages;
  } cases[] = {
      {"not newer", "0.1.36", [] {}, {}},
      {"not newer with a suffix", "0.1.36-beta", [] {}, {}},
      {"older", "0.1.35", [] {}, {}},
      {"quarantined", "0.1.37", [&] { write_bytes(bin_ / "quarantine.txt", "0.1.30\r\n 0.1.37 \n"); }, {}},
      {"already staged", "0.1.37",
       [&] {
         fs::create_directories(core_exe_path(bin_, "0.1.37").parent_path());
         write_bytes(core_exe_path(bin_, "0.1.37"), "built earlier");
         write_bytes(bin_ / "staged.txt", "0.1.37\r\n");
       },
       {UpdateStaged{"0.1.37"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bin_);
    fs::create_directories(bin_);
    c.prepare();
    // Taken after prepare() and before the check, so the comparison below shows exactly what the
    // check added.
    auto before = tree(bin_);
    // The feed does list the version in question, so a skip cannot be explained by a failed
    // lookup.
    serve_feed(c.latest, {entry_for(c.latest, new_build_, "/files/core-0.1.37")});
    auto r = check();
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(milestones(rx_), c.messages);
    // A skip still writes channel.txt and nothing else. In the quarantined case {quarantine.txt}
    // becomes {channel.txt, quarantine.txt}.
    before.push_back("channel.txt");
    std::sort(before.begin(), before.end());
    EXPECT_EQ(tree(bin_), before);
  }
  // Counted over all cases together; the sum is zero only if neither file was ever requested.
  EXPECT_EQ(be_.count("GET", "/files/core-0.1.37") + be_.count("GET", "/files/delta-0.1.36"), 0u);
}

TEST_F(CheckForUpdate, FeedProblems) {
  struct Case {
    const char* name;
    Answer feed;
    std::optional<std::string> error_prefix;  // nothing: a quiet success
  } cases[] = {
      {"no feed for the channel", Answer::text(404, "none"), std::nullopt},
      {"server error", Answer::text(500, "oops"), "HTTP 500 on releases"},
      {"not json", Answer::json(200, "{"), "parse releases json: "},
      {"latest missing from versions", Answer::json(200, test::feed_json("0.1.37", {})),
       "releases.latest=0.1.37 отсутствует в versions[]"},
      {"latest with blanks only matches an untrimmed entry",
       Answer::json(200, R"({"latest": "0.1.37", "versions": [{"version": " 0.1.37", "url": "u", "sha256": "s",
          "sig": "x"}]})"),
       "releases.latest=0.1.37 отсутствует в versions[]"},
      {"latest that is a path", Answer::json(200, test::feed_json("9/../../../evil", {})),
       "releases.latest is not a usable version: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    be_.route("GET", "/api/launcher/releases", c.feed);
    auto r = check();
    if (c.error_prefix) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().text().starts_with(*c.error_prefix)) << r.error().text();
    } else {
      EXPECT_TRUE(r.has_value());
    }
    // The feed is judged before the first message goes out, so a feed problem stays out of the
    // status queue.
    EXPECT_TRUE(milestones(rx_).empty());
    expect_nothing_staged();
  }
  EXPECT_FALSE(fs::exists(dir_ / "evil"));

  // Nothing listens on this port, so the request fails without an HTTP status and the error starts
  // with the method and full URL instead.
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_port());
  auto r = check_for_update(closed, tx_, options_);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text().starts_with("GET " + closed + "/api/launcher/releases?channel=stable: ")) << r.error().text();
}

TEST_F(CheckForUpdate, ChannelChangeStagesEvenAnOlderBuild) {
  std::string beta_build = test::random_bytes(100'000, 7);
  be_.route("GET", "/files/core-0.1.35", Answer::bytes(200, beta_build));
  // One route serves both feeds, picked by the channel in the query. The stable feed offers
  // 0.1.37, so asking for the wrong channel would stage a visibly different build.
  test::route_release_feeds(be_, {{"stable", test::feed_json("0.1.37", {entry_})},
                                  {"beta", test::feed_json("0.1.35", {entry_for("0.1.35", beta_build, "files/core-0.1.35")})}});
  Config c = load_config();
  c.channel = "  beta ";
  c.last_channel = "stable";
  ASSERT_TRUE(save_config(c).has_value());

  // Quarantined first: a skip does not record the channel.
  write_bytes(bin_ / "quarantine.txt", "0.1.35");
  ASSERT_TRUE(check().has_value());
  // Had the skip recorded "beta", the next check would see a settled channel and pass over 0.1.35
  // as older than the running 0.1.36.
  EXPECT_EQ(load_config().last_channel, "stable");
  fs::remove(bin_ / "quarantine.txt");

  ASSERT_TRUE(check().has_value());
  expect_staged("0.1.35", beta_build);
  EXPECT_EQ(read_bytes(bin_ / "channel.txt"), "beta");
  EXPECT_EQ(load_config().last_channel, "beta");
  // Blanks are trimmed for the query, channel.txt and last_channel, but the user's own setting is
  // kept as typed.
  EXPECT_EQ(load_config().channel, "  beta ");
  EXPECT_EQ(be_.requests_to("/api/launcher/releases").back().query, "channel=beta");
  EXPECT_EQ(milestones(rx_).back(), UpdateStatus(UpdateStaged{"0.1.35"}));

  // The channel is now settled: an older build is no longer interesting.
  ASSERT_TRUE(check().has_value());
  // Though 0.1.35 is still staged, UpdateStaged is not repeated: the version comparison comes
  // before the look at the staged build. Relies on the milestones() call above having emptied the
  // queue.
  EXPECT_TRUE(milestones(rx_).empty());

  // A channel text cannot add query parameters.
  c = load_config();
  c.channel = "be ta&admin=1#x";
  ASSERT_TRUE(save_config(c).has_value());
  ASSERT_TRUE(check().has_value());
  // The blank, "&", "=" and "#" become %20, %26, %3D and %23, so the text remains one parameter
  // value.
  EXPECT_EQ(be_.requests_to("/api/launcher/releases").back().query, "channel=be%20ta%26admin%3D1%23x");
}

TEST_F(CheckForUpdate, ChannelBookkeepingKeepsConcurrentSaves) {
  Config c = load_config();
  // Differs from the last_channel saved in SetUp, so the check has a channel to record while the
  // other thread is saving.
  c.channel = "beta";
  c.ram_gb = 0;
  ASSERT_TRUE(save_config(c).has_value());
  serve_feed("0.1.37", {entry_}, "beta");
  std::atomic<bool> done{false};
  std::atomic<std::uint32_t> bumps{0};
  std::thread app([&] {
    while (!done) {
      // Counts only the saves that succeeded. If the check wrote back a Config it had loaded
      // earlier, some increments would vanish and ram_gb would end below bumps.
      if (update_config([](Config& cfg) { ++cfg.ram_gb; })) ++bumps;
    }
  });
  testing::internal::CaptureStderr();
  auto r = check();
  testing::internal::GetCapturedStderr();
  // Stop and join before any ASSERT: a failed one returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  done = true;
  app.join();
  ASSERT_TRUE(r.has_value()) << r.error().text();
  Config after = load_config();
  EXPECT_EQ(after.last_channel, "beta");
  EXPECT_EQ(after.ram_gb, bumps.load());
}

// Notes each requested sleep in seconds and returns at once, so the loop below runs through more
// than three hours of waiting without delay.
class RecordingClock final : public Clock {
 public:
  MonoTime now() const override { return {}; }
  WallTime wall_now() const override { return {}; }
  void sleep_for(std::chrono::nanoseconds d) const override {
    sleeps.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  }
  // Mutable because sleep_for is const in the Clock interface.
  mutable std::vector<long> sleeps;
};

TEST(UpdateLoop, BacksOffAfterFailuresAndResetsOnSuccess) {
  // No earlier failure gives 30 s. After that the wait doubles up to a cap: 1920 s would become
  // 3840 s and is cut to 3600 s, where it stays.
  EXPECT_EQ(next_update_backoff(std::nullopt), 30s);
  EXPECT_EQ(next_update_backoff(1920s), 3600s);
  EXPECT_EQ(next_update_backoff(3600s), 3600s);

  RecordingClock clock;
  // Nine failures, a success, one more failure and a success: long enough to reach the cap twice
  // and then show the reset.
  std::vector<bool> outcomes = {false, false, false, false, false, false, false, false, false, true, false, true};
  std::size_t i = 0;
  testing::internal::CaptureStderr();
  detail::run_update_loop(clock, 600s,
                          [&]() -> Result<void> {
                            // The index stays in range because the loop is limited to
                            // outcomes.size() rounds.
                            if (outcomes[i++]) return {};
                            return fail(Error("HTTP 500 on releases"));
                          },
                          outcomes.size());
  std::string err = testing::internal::GetCapturedStderr();
  // First comes the 90 s before the initial check, then one wait per outcome. The nine failures
  // climb from 30 to 3600, the success waits the regular 600, and the next failure starts again at
  // 30.
  EXPECT_EQ(clock.sleeps, (std::vector<long>{90, 30, 60, 120, 240, 480, 960, 1920, 3600, 3600, 600, 30, 600}));
  std::string line = "bg-updater: HTTP 500 on releases\n";
  std::size_t lines = 0;
  for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++lines;
  // One line per failure, nine plus one; successes print nothing.
  EXPECT_EQ(lines, 10u);
}

}  // namespace
}  // namespace ozo
