/*
 * Checks how a manifest gets from the server into a usable form: parsing and its error texts,
 * joining its paths to the pack folder, finding the host and port to probe, and the fetch that
 * ties these together. The parsing, path and address tests are mostly tables of inputs with the
 * exact result or message, so a changed wording fails them. The fetch tests run against a fake
 * backend and read the status texts from a channel. Those texts come in a fixed order, from
 * connecting through the request and the progress to parsing.
 */
#include "sync/manifest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "core/clock.h"
#include "platform/words.h"
#include "support/fake_backend.h"
#include "support/pack_fixtures.h"
#include "sync/sync_messages.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;

// Well formed, which is all that parsing asks for; no content is hashed against it here.
const std::string kSha = std::string(64, 'a');

// The pieces are pasted in unescaped. A path must therefore already be escaped for JSON, and size
// is text so that a case can pass -1 or 1.5.
std::string file_json(const std::string& path, const std::string& sha = kSha, const std::string& size = "1") {
  return R"({"path":")" + path + R"(","sha256":")" + sha + R"(","size":)" + size + "}";
}

// loader and files are raw JSON, which lets a case use the object or the positional form for
// either. extra goes after main_class and has to begin with its own comma.
std::string manifest_with(const std::string& loader, const std::string& files, const std::string& extra = "") {
  return R"({"version":"7","mc_version":"1.20.1","loader":)" + loader + R"(,"files":[)" + files +
         R"(],"main_class":"M")" + extra + "}";
}

const std::string kLoader = R"({"type":"forge","version":"47.2.0"})";

// Only the required fields are given. The missing Java version becomes an empty optional, and the
// missing texts become empty strings.
TEST(ManifestParse, ReadsObjectFormWithDefaults) {
  auto m = parse_manifest(manifest_with(kLoader, file_json("mods/a.jar")));
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->version, "7");
  EXPECT_EQ(m->loader, (LoaderInfo{"forge", "47.2.0", std::nullopt}));
  ASSERT_EQ(m->files.size(), 1u);
  EXPECT_EQ(m->files[0], (ManifestFile{"mods/a.jar", kSha, 1, ""}));
  EXPECT_EQ(m->minecraft_args, "");
  EXPECT_EQ(m->cdn_url, "");
  EXPECT_EQ(m->cdn_path_prefix, "");
}

TEST(ManifestParse, ReadsPositionalForms) {
  // The same records as arrays, where the position decides the field: version, mc_version, loader,
  // files, main_class, minecraft_args, cdn_url, cdn_path_prefix. A file is path, digest, size and
  // a fourth text.
  std::string body = R"(["7","1.21",["fabric","0.16",21],[["a.jar",")" + kSha +
                     R"(",5,"mod"]],"Main","--x","https://cdn","p"])";
  auto m = parse_manifest(body);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->loader.java_major, 21);
  EXPECT_EQ(m->files[0], (ManifestFile{"a.jar", kSha, 5, "mod"}));
  EXPECT_EQ(m->cdn_url, "https://cdn");
  EXPECT_EQ(m->cdn_path_prefix, "p");
  EXPECT_EQ(m->total_bytes(), 5u);
}

// Each message names the place of the error, such as files[0].size, and quotes the value found, so
// the table fixes both the rule and its wording.
TEST(ManifestParse, TableOfBodies) {
  struct Case {
    std::string name;
    std::string body;
    // Two markers loosen the comparison: "*" asks only for the common prefix, and a leading "~"
    // gives the beginning of the message, whose end is then checked separately.
    std::string error;  // empty: must parse
  };
  const std::string upper = std::string(64, 'F');
  // Some rows differ in one detail only. The digest with a slash has the right length, 3 + 61 =
  // 64, so it is refused for its characters; a digest also serves to find a file's pool entry. The
  // duplicate path is recognised although one spelling is ./mods\a.jar and the other mods/a.jar,
  // and the message quotes it as written. A null is accepted for java_major but not for cdn_url.
  // The repeated key is reported ahead of the fields that the same body lacks.
  std::vector<Case> cases = {
      {"java_major null", manifest_with(R"({"type":"t","version":"v","java_major":null})", ""), ""},
      {"java_major 300", manifest_with(R"({"type":"t","version":"v","java_major":300})", ""),
       "parse manifest JSON: loader.java_major: invalid value: integer `300`, expected u8"},
      {"java_major -1", manifest_with(R"({"type":"t","version":"v","java_major":-1})", ""),
       "parse manifest JSON: loader.java_major: invalid value: integer `-1`, expected u8"},
      {"main_class missing",
       R"({"version":"7","mc_version":"1","loader":{"type":"t","version":"v"},"files":[]})",
       "parse manifest JSON: missing field `main_class`"},
      {"size negative", manifest_with(kLoader, file_json("a", kSha, "-1")),
       "parse manifest JSON: files[0].size: invalid value: integer `-1`, expected u64"},
      {"size fractional", manifest_with(kLoader, file_json("a", kSha, "1.5")),
       "parse manifest JSON: files[0].size: invalid type: floating point `1.5`, expected u64"},
      {"short digest", manifest_with(kLoader, file_json("a", "abc")),
       "parse manifest JSON: files[0].sha256: invalid value: string \"abc\", expected 64 hexadecimal digits"},
      {"upper-case digest", manifest_with(kLoader, file_json("a", upper)), ""},
      {"digest 63 digits", manifest_with(kLoader, file_json("a", std::string(63, 'a'))),
       "~files[0].sha256: invalid value: string \"aaaa"},
      {"digest with a slash", manifest_with(kLoader, file_json("a", "../" + std::string(61, 'a'))),
       "~files[0].sha256: invalid value: string \"../aaa"},
      {"duplicate path", manifest_with(kLoader, file_json("mods/a.jar") + "," + file_json("b") + "," +
                                                    file_json("./mods\\\\a.jar")),
       "parse manifest JSON: files[2].path: duplicate path \"./mods\\a.jar\" (also files[0])"},
      // One file where names ignore case: the two would overwrite each other
      // and never both verify.
      {"paths differing in case", manifest_with(kLoader, file_json("A.jar") + "," + file_json("a.jar")),
       kFileNamesIgnoreCase ? "parse manifest JSON: files[1].path: duplicate path \"a.jar\" (also files[0])" : ""},
      {"duplicate key", R"({"version":"1","version":"2"})", "parse manifest JSON: duplicate field `version`"},
      {"null text", manifest_with(kLoader, "", R"(,"cdn_url":null)"),
       "parse manifest JSON: cdn_url: invalid type: null, expected a string"},
      {"not a record", R"("text")", "parse manifest JSON: invalid type: string \"text\", expected struct Manifest"},
      {"positional too short", R"(["7","1.21",["fabric","0.16"]])",
       "parse manifest JSON: invalid length 3, expected struct Manifest with 8 elements"},
      {"loader positional too short", manifest_with(R"(["fabric"])", ""),
       "parse manifest JSON: loader: invalid length 1, expected struct LoaderInfo with 3 elements"},
      {"file positional too short", manifest_with(kLoader, R"(["a.jar"])"),
       "parse manifest JSON: files[0]: invalid length 1, expected struct ManifestFile with 4 elements"},
      {"unknown keys skipped", manifest_with(kLoader, "", R"(,"extra":{"x":[1,2]})"), ""},
      {"trailing text", manifest_with(kLoader, "") + " x", "*"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.body);
    // The empty text is handled first, which is what makes front() below valid.
    if (c.error.empty()) {
      EXPECT_TRUE(m) << c.name << ": " << m.error().text();
    } else {
      ASSERT_FALSE(m) << c.name;
      const std::string got = m.error().text();
      // For text after the document only the common prefix is compared, leaving the rest of the
      // message open.
      if (c.error == "*") {
        EXPECT_TRUE(got.starts_with("parse manifest JSON: ")) << c.name << ": " << got;
      } else if (c.error.front() == '~') {
        // Used for the long digests, so that the table need not repeat the whole quoted value.
        EXPECT_TRUE(got.starts_with("parse manifest JSON: " + c.error.substr(1))) << c.name << ": " << got;
        EXPECT_TRUE(got.ends_with("expected 64 hexadecimal digits")) << c.name << ": " << got;
      } else {
        EXPECT_EQ(got, c.error) << c.name;
      }
    }
  }
}

// A manifest path may be spelled loosely but must name a file below the pack folder. Empty and "."
// parts, backslashes and a trailing slash are tidied away, while "..", drive prefixes and absolute
// paths are refused. The message quotes the path as it was given.
TEST(SafeManifestJoin, TableOfPaths) {
  const fs::path pack = "/data/instances/x/pack";
  struct Case {
    std::string path;
    std::string result;  // joined path, or the error text
  };
  // Only a part that is exactly ".." is refused: "..a" and "b.." are ordinary names, yet "mods/.."
  // fails although it would not leave the pack. A drive letter followed by a separator counts as
  // absolute, in a later part too, whereas "C:x.jar" is a disallowed component. The last row
  // spells out its lengths, 3 and 38 + 3 = 41, because a string built from a plain literal would
  // stop at the zero byte.
  std::vector<Case> cases = {
      {"mods/a.jar", "/data/instances/x/pack/mods/a.jar"},
      {"./mods/a.jar", "/data/instances/x/pack/mods/a.jar"},
      {"mods//a.jar", "/data/instances/x/pack/mods/a.jar"},
      {"mods\\a.jar", "/data/instances/x/pack/mods/a.jar"},
      {"mods/./a.jar", "/data/instances/x/pack/mods/a.jar"},
      {"mods/a.jar/", "/data/instances/x/pack/mods/a.jar"},
      {"mods/a.jar/.", "/data/instances/x/pack/mods/a.jar"},
      {"..a/b..", "/data/instances/x/pack/..a/b.."},
      {"mods/../../x.jar", "disallowed path component in manifest: mods/../../x.jar"},
      {"mods/..", "disallowed path component in manifest: mods/.."},
      {"C:x.jar", "disallowed path component in manifest: C:x.jar"},
      {"C:/x.jar", "absolute or invalid path in manifest: C:/x.jar"},
      {"mods/c:\\x", "absolute or invalid path in manifest: mods/c:\\x"},
      {"/x.jar", "absolute or invalid path in manifest: /x.jar"},
      {"\\\\server\\share", "absolute or invalid path in manifest: \\\\server\\share"},
      {"", "absolute or invalid path in manifest: "},
      // Naming the pack folder itself would put a download beside it.
      {".", "path names no file inside the pack: ."},
      {"./", "path names no file inside the pack: ./"},
      {"./.", "path names no file inside the pack: ./."},
      {".//.\\", "path names no file inside the pack: .//.\\"},
      {"..", "disallowed path component in manifest: .."},
      {"mods\\..\\..\\x.jar", "disallowed path component in manifest: mods\\..\\..\\x.jar"},
      {std::string("a\0b", 3), std::string("absolute or invalid path in manifest: a\0b", 41)},
  };
  for (const auto& c : cases) {
    auto r = safe_manifest_join(pack, c.path);
    // Success and failure are folded into one string, so a path accepted by mistake shows up as a
    // readable difference.
    std::string got = r ? r->string() : r.error().text();
    EXPECT_EQ(got, c.result) << "path: " << c.path;
  }
  // The pack folder written with a trailing separator, the root, or relative.
  EXPECT_EQ(safe_manifest_join("/data/pack/", "mods/a.jar")->string(), "/data/pack/mods/a.jar");
  // The separator is added only where it is needed: the root does not become "//a.jar", and an
  // empty pack folder leaves the path relative instead of turning it into "/mods/a.jar".
  EXPECT_EQ(safe_manifest_join("/", "a.jar")->string(), "/a.jar");
  EXPECT_EQ(safe_manifest_join("pack", "./a.jar")->string(), "pack/a.jar");
  EXPECT_EQ(safe_manifest_join("", "mods/a.jar")->string(), "mods/a.jar");
}

// The probe needs a host and a port even where the address names no port: https gives 443, while
// http or no scheme at all gives 80.
TEST(ManifestProbeTarget, TableOfBaseAddresses) {
  struct Case {
    std::string base;
    std::string target;  // "host:port" or the error
  };
  // Surrounding blanks, a user name and the path are left out, and an IPv6 host keeps its
  // brackets. Port 65536 is one above the highest possible. The messages show the address without
  // its trailing slash.
  std::vector<Case> cases = {
      {"https://api.example.org:8443/", "api.example.org:8443"},
      {"https://api.example.org", "api.example.org:443"},
      {"http://api.example.org/base/", "api.example.org:80"},
      {"  api.example.org  ", "api.example.org:80"},
      {"http://user@h:81", "h:81"},
      {"http://[::1]:8765/", "[::1]:8765"},
      {"http://h:65536", "invalid backend URL: http://h:65536"},
      {"http://h:x1/", "invalid backend URL: http://h:x1"},
      {"ftp://h/", "invalid backend URL: ftp://h"},
  };
  for (const auto& c : cases) {
    auto t = manifest_probe_target(c.base);
    std::string got = t ? t->host + ":" + std::to_string(t->port) : t.error().text();
    EXPECT_EQ(got, c.target) << c.base;
  }
}

// Empties the queue without waiting and keeps only the status texts, so a later call returns just
// what has been sent since.
std::vector<std::string> statuses(SyncReceiver& rx) {
  std::vector<std::string> out;
  for (auto r = rx.try_recv(); r.has_value(); r = rx.try_recv())
    if (auto* s = r.value->get<SyncEvent::Status>()) out.push_back(s->text);
  return out;
}

class FetchManifestTest : public ::testing::Test {
 protected:
  test::FakeBackend be;
  std::atomic<bool> cancel{false};
  // The path the fetch has to build from the base address and the id "srv-1". A request to another
  // path would not be answered by the route set here.
  const std::string path = "/api/launcher/instances/srv-1/manifest";
};

TEST_F(FetchManifestTest, FetchesWithProgressTexts) {
  test::PackOptions o;
  o.file_count = 3;
  auto pack = test::describe_pack(o);
  be.route("GET", path, test::Answer::json(200, pack.manifest_json));
  auto [tx, rx] = channel<SyncEvent>();
  // The two extra slashes must not reach the request: the route and the lookup below match the
  // path with a single one.
  auto m = fetch_manifest(be.base_url() + "//", "srv-1", tx, cancel);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(*m, pack.manifest);

  auto reqs = be.requests_to(path);
  ASSERT_EQ(reqs.size(), 1u);
  // "identity" asks for an uncompressed body, so the bytes counted for the progress are those of
  // the manifest itself.
  EXPECT_EQ(reqs[0].header("Accept-Encoding"), "identity");
  EXPECT_FALSE(reqs[0].header("Authorization"));
  EXPECT_EQ(reqs[0].header("User-Agent"), "ozo-launcher/0.1.36");

  auto texts = statuses(rx);
  std::string size = format_byte_size(pack.manifest_json.size());
  // At least four, not exactly: how many progress texts come in between depends on timing. The
  // first three are therefore checked by index and the final one with back().
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0], "Подключение к 127.0.0.1:" + std::to_string(be.port()) + "…");
  EXPECT_EQ(texts[1], "Подключение установлено, запрашиваю манифест…");
  EXPECT_EQ(texts[2], "Получение манифеста: 0 / " + size + "…");
  EXPECT_EQ(texts.back(), "Манифест получен (" + size + "), разбираю…");
}

TEST_F(FetchManifestTest, ErrorsCarryTheirTexts) {
  auto [tx, rx] = channel<SyncEvent>();
  be.route("GET", path, test::Answer::text(503, "busy"));
  auto m = fetch_manifest(be.base_url(), "srv-1", tx, cancel);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(), "manifest: HTTP 503");

  // Setting the route again replaces the 503, and now the transfer succeeds but the body is not
  // complete JSON. The parser's message is passed on as it is.
  be.route("GET", path, test::Answer::json(200, "{"));
  m = fetch_manifest(be.base_url(), "srv-1", tx, cancel);
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().text().starts_with("parse manifest JSON: ")) << m.error().text();

  // The address is valid but nothing listens on the port, so the failure comes from the TCP
  // connect and not from an HTTP status. Only the beginning is compared, since the rest is the
  // system's wording.
  m = fetch_manifest("http://127.0.0.1:" + std::to_string(test::closed_port()), "srv-1", tx, cancel);
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().text().starts_with("Не удалось подключиться к серверу: TCP connect failed: "))
      << m.error().text();

  // Names under .invalid are reserved and do not resolve, which makes the lookup itself fail.
  m = fetch_manifest("http://no-such-host.invalid", "srv-1", tx, cancel);
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().text().starts_with("Не удалось подключиться к серверу: DNS lookup failed: "))
      << m.error().text();

  (void)statuses(rx);
  // The queue was emptied just before, so the check for no status concerns this call alone. The
  // port is not a number, and the address is refused before the connecting text is sent.
  m = fetch_manifest("http://h:port", "srv-1", tx, cancel);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(), "invalid backend URL: http://h:port");
  EXPECT_TRUE(statuses(rx).empty()) << "no status before the URL is understood";
}

TEST_F(FetchManifestTest, WithoutContentLengthTheTotalIsUnknown) {
  // A chunked body held mid-way while the clock moves on: the progress text
  // shows "?" as the total.
  test::Gate gate;
  // The handler holds its own waiter on the gate. The answer stops after 10 bytes until the gate
  // opens, which keeps the fetch in the middle of the body for as long as the test needs.
  be.route("GET", path, [hold = gate.waiter()](const test::RecordedRequest&) {
    test::Answer a = test::Answer::json(200, manifest_with(kLoader, ""));
    a.chunked = true;
    a.body_hold = hold;
    a.stall_after = 10;
    return a;
  });
  // The fetch takes its time from this clock, so the test decides how much passes between two
  // progress texts instead of sleeping.
  FakeClock clock;
  auto [tx, rx] = channel<SyncEvent>();
  // Filled in by the fetch thread and therefore not to be read before the join.
  std::optional<Result<Manifest>> m;
  // The sender goes with the thread, so that the wait below ends if the fetch does.
  std::thread fetch([&, tx = std::move(tx)] { m.emplace(fetch_manifest(be.base_url(), "srv-1", tx, cancel, clock)); });
  std::vector<std::string> texts;
  // Waits for the first progress text, which shows that the fetch has reached the body. If the
  // fetch ends early its sender is gone, recv() yields nothing and the loop stops instead of
  // hanging.
  while (texts.empty() || texts.back() != "Получение манифеста: 0 / ?…") {
    auto r = rx.recv();
    if (!r) break;
    if (auto* s = r->get<SyncEvent::Status>()) texts.push_back(s->text);
  }
  // The clock has to move before the gate opens. The rest of the body then arrives 250 ms later by
  // the fetch's own time, which is enough for another progress text.
  clock.advance(std::chrono::milliseconds(250));
  gate.open();
  fetch.join();
  ASSERT_TRUE(*m) << m->error().text();
  // Adds what was sent after the loop stopped, so that texts holds the whole sequence and index 2
  // means the same as in the ordinary fetch.
  for (auto& t : statuses(rx)) texts.push_back(std::move(t));
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[2], "Получение манифеста: 0 / ?…");
  // The first progress text carries no speed. A later one must show it in brackets, still with "?"
  // as the total, so the missing length does not hold back the speed.
  bool progress_seen = false;
  for (const auto& t : texts)
    if (t.starts_with("Получение манифеста: ") && t.find(" / ? (") != std::string::npos && t.ends_with("/с)"))
      progress_seen = true;
  EXPECT_TRUE(progress_seen) << ::testing::PrintToString(texts);
}

// The flag is already set when the fetch begins. A good answer is waiting on the route, so a fetch
// that ignored the flag would succeed and fail the test; the count shows that the request was not
// even sent.
TEST_F(FetchManifestTest, CancelBeforeTheRequest) {
  be.route("GET", path, test::Answer::json(200, manifest_with(kLoader, "")));
  cancel = true;
  auto [tx, rx] = channel<SyncEvent>();
  auto m = fetch_manifest(be.base_url(), "srv-1", tx, cancel);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(), "отменено");
  EXPECT_EQ(be.count("GET", path), 0u);
}

}  // namespace
}  // namespace ozo
