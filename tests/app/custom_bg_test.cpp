/*
 * Checks the custom background from disk cache to window. Loading fills a shared record with the
 * cached picture and its key, the window takes the picture out once, and a fetch compares the
 * backend's answer with that key. A new picture goes to disk and into the record and asks for a
 * repaint, a 404 clears both, and a failure leaves both alone. The tests call load before run,
 * because the fetch works from the cache path and key that loading puts in the record.
 */
#include "app/custom_bg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "core/files.h"
#include "social/counting_repaint.h"
#include "support/fake_backend.h"
#include "support/temp_dir.h"
#include "core/sha256.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::CountingRepaint;
using test::FakeBackend;
using test::TempDir;

// Binary mode keeps line breaks as given on Windows too. The temporary stream closes at the end of
// the statement, so the file is complete before anything reads it.
void put_bg_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A file that can't be read becomes nullopt, so one comparison checks both that the file exists
// and what it holds.
std::optional<std::string> read_bg_file(const fs::path& p) {
  auto r = read_file(p);
  if (!r) return std::nullopt;
  return *r;
}

TEST(CustomBgCache, EtagGivesTheKeyWhenItIsPlainText) {
  // An empty key is not the same as no key: a pair of quotes gives an empty string, while a
  // missing header or a byte outside plain text gives nullopt. Quotes go from both ends however
  // many there are, but a tab between other characters stays.
  struct Case {
    std::optional<std::string> etag;
    std::optional<std::string> key;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"\"abc\"", "abc"},
      {"abc", "abc"},
      {"\"\"\"x\"\"", "x"},
      {"W/\"weak\"", "W/\"weak"},  // only the trailing quote goes
      {"\"\"", ""},
      {"a\tb c", "a\tb c"},
      {"\" v7 \"", "v7"},  // blanks inside the quotes go, as when the key file is read
      {"\" \"", ""},
      {"caf\xC3\xA9", std::nullopt},  // a byte above 0x7E
      {"a\x01", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(etag_cache_key(c.etag), c.key) << c.etag.value_or("<none>");
}

TEST(CustomBgCache, LoadReadsThePictureAndANonBlankKey) {
  struct Case {
    const char* name;
    std::optional<std::string> picture, key_file;
    std::optional<std::string> pending, key;
  } cases[] = {
      {"no files", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"picture and key", "PNGBYTES", "k1", "PNGBYTES", "k1"},
      {"key with a line break", "P", " k2\n", "P", "k2"},
      {"blank key", "P", " \n\t", "P", std::nullopt},
      {"no key file", "P", std::nullopt, "P", std::nullopt},
      {"empty picture: no cache, key unread", "", "k3", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.picture) put_bg_file(dir / "custom-bg-cache.bin", *c.picture);
    if (c.key_file) put_bg_file(dir / "custom-bg-cache.sha256", *c.key_file);
    CustomBackground record;
    load_custom_bg_cache(dir.path(), record);
    // The path is set even when no cache exists, since a later fetch needs to know where to write.
    EXPECT_EQ(record.cache_path, dir / "custom-bg-cache.bin") << c.name;
    EXPECT_EQ(record.picture, c.pending) << c.name;
    EXPECT_EQ(record.key, c.key) << c.name;
    EXPECT_EQ(take_custom_bg_pending(record), c.pending) << c.name;
    // The first take empties the slot, so the same bytes are not handed over twice.
    EXPECT_FALSE(take_custom_bg_pending(record)) << c.name;
  }
}

// One launcher start in miniature: its own directory, backend, record and repaint counter. A
// second instance therefore behaves like a restart that shares nothing but the files copied into
// it.
struct Fetch {
  TempDir dir;
  FakeBackend be;
  std::shared_ptr<CustomBackground> record = std::make_shared<CustomBackground>();
  std::shared_ptr<CountingRepaint> repaint = std::make_shared<CountingRepaint>();
  std::string err;

  fs::path cache() const { return dir / "custom-bg-cache.bin"; }
  fs::path key_file() const { return dir / "custom-bg-cache.sha256"; }
  void load() { load_custom_bg_cache(dir.path(), *record); }
  // Runs the fetch on the calling thread, so its effects can be checked as soon as this returns.
  // An empty base means the fixture's own backend.
  void run(std::string base = "") {
    // googletest allows one stderr capture at a time, so each capture has to be collected before
    // the next run.
    testing::internal::CaptureStderr();
    custom_bg_fetch_thread(base.empty() ? be.base_url() : base, record, repaint);
    // Where tests share a process (the Windows shards), the device report of
    // an earlier test's App can end while this one runs; its line is not ours.
    err.clear();
    std::istringstream lines(testing::internal::GetCapturedStderr());
    for (std::string line; std::getline(lines, line);)
      if (!line.starts_with("hwid send: ")) err += line + "\n";
  }
};

TEST(CustomBgFetch, NotFoundEmptiesTheRecordAndTheCache) {
  // Without a cache the 404 must do the same as with one: clear the record, raise the generation
  // to 1 and ask for one repaint, with no error for the files that were never there.
  for (bool cached : {false, true}) {
    Fetch f;
    if (cached) {
      put_bg_file(f.cache(), "old");
      put_bg_file(f.key_file(), "k");
    }
    f.load();
    f.record->decoded = cached;
    f.be.route("GET", "/api/launcher/background", Answer::text(404, "none"));
    f.run();
    EXPECT_EQ(f.err, "");
    EXPECT_FALSE(f.record->picture);
    EXPECT_FALSE(f.record->key);
    EXPECT_FALSE(f.record->decoded);
    EXPECT_EQ(f.record->generation, 1u);
    EXPECT_FALSE(fs::exists(f.cache()));
    EXPECT_FALSE(fs::exists(f.key_file()));
    EXPECT_TRUE(fs::is_empty(f.dir.path())) << "nothing is created on disk";
    EXPECT_EQ(f.repaint->requests, 1);
    // Exactly the documented request: no agent, no token, no conditions.
    const auto reqs = f.be.requests_to("/api/launcher/background");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_FALSE(reqs[0].header("User-Agent"));
    EXPECT_FALSE(reqs[0].header("Authorization"));
    EXPECT_FALSE(reqs[0].header("If-None-Match"));
  }
}

TEST(CustomBgFetch, AnswerWritesCacheAndKeyAndHandsTheBytesOver) {
  // The key comes from the ETag when that is plain text; with no header or an unusable one it is
  // the SHA-256 of the body, so a key is stored in each case.
  struct Case {
    const char* name;
    std::optional<std::string> etag;
    std::string expected_key;
  } cases[] = {
      {"etag", "\"v7\"", "v7"},
      {"no etag", std::nullopt, sha256_hex("PICTURE")},
      {"etag with a high byte", "v\xC3\xA9", sha256_hex("PICTURE")},
  };
  for (const auto& c : cases) {
    Fetch f;
    f.load();
    Answer a = Answer::bytes(200, "PICTURE", "image/png");
    if (c.etag) a.headers.emplace_back("ETag", *c.etag);
    f.be.route("GET", "/api/launcher/background", a);
    // Three trailing slashes on the base must still lead to the exact route, or the backend would
    // not serve the picture.
    f.run(f.be.base_url() + "///");
    EXPECT_EQ(f.err, "") << c.name;
    EXPECT_EQ(f.record->picture, "PICTURE") << c.name;
    EXPECT_EQ(f.record->key, c.expected_key) << c.name;
    EXPECT_EQ(read_bg_file(f.cache()), "PICTURE") << c.name;
    EXPECT_EQ(read_bg_file(f.key_file()), c.expected_key) << c.name;
    EXPECT_EQ(f.repaint->requests, 1) << c.name;
    EXPECT_EQ(f.be.requests_to("/api/launcher/background").size(), 1u) << "slashes collapse: " << c.name;
  }
}

TEST(CustomBgFetch, SameKeyRewritesOnlyWhileNothingIsDecoded) {
  // With the same key and a decoded picture there is nothing to do: no write, no handover, no
  // repaint. If nothing is decoded, the window has no picture to show, so the same answer is
  // treated as new.
  for (bool decoded : {true, false}) {
    Fetch f;
    put_bg_file(f.cache(), "PICTURE");
    put_bg_file(f.key_file(), "v7");
    // Loading has to come before the cache file is removed, because the key is read only beside a
    // picture that isn't empty.
    f.load();
    (void)take_custom_bg_pending(*f.record);  // the window took the cached bytes
    f.record->decoded = decoded;
    fs::remove(f.cache());  // shows whether it is written again
    Answer a = Answer::bytes(200, "PICTURE", "image/png");
    a.headers.emplace_back("ETag", "\"v7\"");
    f.be.route("GET", "/api/launcher/background", a);
    f.run();
    EXPECT_EQ(fs::exists(f.cache()), !decoded);
    EXPECT_EQ(f.record->picture.has_value(), !decoded);
    EXPECT_EQ(f.repaint->requests, decoded ? 0 : 1);
  }
}

// The key stored for an answer is the key read back at the next start, so
// the same answer then writes nothing.
TEST(CustomBgFetch, KeyWithBlanksReadsBackAsStored) {
  Answer a = Answer::bytes(200, "PICTURE", "image/png");
  a.headers.emplace_back("ETag", "\" v7 \"");
  Fetch f;
  f.be.route("GET", "/api/launcher/background", a);
  // A picture without a key file loads with no key, so the answer can't match and is written in
  // full.
  put_bg_file(f.dir / "custom-bg-cache.bin", "OLD");
  f.load();
  f.run();
  ASSERT_EQ(f.err, "");
  EXPECT_EQ(read_bg_file(f.key_file()), "v7");

  // Next start: the cache is loaded and decoded, the backend answers the same.
  Fetch next;
  next.be.route("GET", "/api/launcher/background", a);
  // The stored key is the trimmed v7 while the header still carries blanks. Both must reduce to
  // the same text, or each start would write and decode the picture again.
  fs::copy_file(f.cache(), next.cache());
  fs::copy_file(f.key_file(), next.key_file());
  next.load();
  EXPECT_EQ(next.record->key, "v7");
  // Taking the cached bytes leaves the slot empty, so a picture found there after the run could
  // only come from the fetch.
  ASSERT_TRUE(take_custom_bg_pending(*next.record));
  next.record->decoded = true;
  fs::remove(next.cache());  // shows whether it is written again
  next.run();
  EXPECT_FALSE(fs::exists(next.cache())) << "the same picture is not rewritten";
  EXPECT_FALSE(next.record->picture) << "nor decoded again";
  EXPECT_EQ(next.repaint->requests, 0);
}

TEST(CustomBgFetch, FailuresKeepCacheAndRecord) {
  struct Case {
    const char* name;
    std::optional<Answer> answer;  // none: nothing listens
    std::string err_start;
  } cases[] = {
      {"500", Answer::text(500, "oops"), "custom-bg fetch status: 500 Internal Server Error\n"},
      {"304", Answer::status_only(304), "custom-bg fetch status: 304 Not Modified\n"},
      {"599", Answer::text(599, "?"), "custom-bg fetch status: 599 <unknown status code>\n"},
      {"unreachable", std::nullopt, "custom-bg fetch network error: "},
      {"cut body", [] {
         Answer a = Answer::bytes(200, std::string(1000, 'x'));
         // The head says 200 but the body stops after 10 of 1000 bytes, so a good status alone
         // must not replace the cache.
         a.cut_after = 10;
         return a;
       }(), "custom-bg fetch body: "},
  };
  for (const auto& c : cases) {
    // Both files and the record start filled, so a failure that cleared or overwrote either would
    // show. Nobody takes the picture here, which is why it is still expected in the record.
    Fetch f;
    put_bg_file(f.cache(), "OLD");
    put_bg_file(f.key_file(), "k0");
    f.load();
    if (c.answer) f.be.route("GET", "/api/launcher/background", *c.answer);
    // With no answer the URL points at a port where nothing listens, so the connection itself
    // fails.
    f.run(c.answer ? "" : "http://127.0.0.1:" + std::to_string(test::closed_port()));
    // Only the start is compared, because the rest of a network error depends on the system.
    EXPECT_TRUE(f.err.starts_with(c.err_start)) << c.name << ": " << f.err;
    EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << c.name;
    EXPECT_EQ(f.record->picture, "OLD") << c.name;
    EXPECT_EQ(f.record->key, "k0") << c.name;
    EXPECT_EQ(read_bg_file(f.cache()), "OLD") << c.name;
    EXPECT_EQ(read_bg_file(f.key_file()), "k0") << c.name;
    EXPECT_EQ(f.repaint->requests, 0) << c.name;
  }
}

// 30 s bound the whole exchange: a slow head followed by a slow body is
// given up even though each alone stays under 30 s.
TEST(CustomBgFetch, TheWholeExchangeEndsAfterThirtySeconds) {
  Fetch f;
  put_bg_file(f.cache(), "OLD");
  f.load();
  Answer slow = Answer::bytes(200, std::string(1000, 'x'));
  // The two waits add up to 36 s, so the limit falls about 12 s into the body stall. A limit
  // restarted for the body would let the download finish. The test really takes about 30 s.
  slow.head_delay = std::chrono::seconds(18);
  slow.stall_after = 10;
  slow.body_stall = std::chrono::seconds(18);
  f.be.route("GET", "/api/launcher/background", slow);
  f.run();
  // The head arrived in time, so the failure is reported for the body and not as a network error.
  EXPECT_TRUE(f.err.starts_with("custom-bg fetch body: ")) << f.err;
  EXPECT_EQ(f.record->picture, "OLD");
  EXPECT_EQ(read_bg_file(f.cache()), "OLD");
}

TEST(CustomBgFetch, OversizedBodyIsRefused) {
  Fetch f;
  f.load();
  // One byte over the limit is the smallest body that must be refused.
  f.be.route("GET", "/api/launcher/background", Answer::bytes(200, std::string(kCustomBgMaxBytes + 1, 'x')));
  f.run();
  EXPECT_TRUE(f.err.starts_with("custom-bg fetch body: ")) << f.err;
  EXPECT_FALSE(f.record->picture);
  // There was no cache before, so a file here would mean part of the refused body had been
  // written.
  EXPECT_FALSE(fs::exists(f.cache()));
}

}  // namespace
}  // namespace ozo
