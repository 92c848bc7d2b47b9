/*
 * Checks how the authlib-injector jar reaches the data folder and the game command. The bytes are
 * written under a temporary name, their digest is checked, the file is renamed into place, and
 * then one -javaagent argument joins the command. Most tests call install_authlib_injector_at with
 * a short text as the jar and a temporary folder, so that each step can be made to fail alone. The
 * last test goes through install_authlib_injector with the embedded jar and the real data_dir().
 */
#include "launch/auth_agent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/files.h"
#include "launch/launch_fixtures.h"
#include "startup/data_dir.h"
#include "support/system_traits.h"
#include "support/temp_dir.h"
#include "core/sha256.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;

// Stands in for the embedded jar; the digest must belong to the bytes, or the install ends in the
// mismatch error.
struct Resource {
  std::vector<unsigned char> bytes;
  std::string sha;
};

Resource resource(std::string_view text) {
  Resource r{{text.begin(), text.end()}, sha256_hex(text)};
  return r;
}

fs::file_time_type mtime(const fs::path& p) { return fs::last_write_time(p); }

// A whole year back, so that a rewrite shows as a new time even where file times are coarse.
void set_old_mtime(const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(24 * 365)); }

TEST(AuthAgent, WritesTheJarAndAppendsTheAgentArgument) {
  test::TempDir dir;
  const fs::path data = dir / "data" / "nested";  // created on demand
  const auto res = resource("agent bytes v1");
  GameCommand cmd("/java", "/game");
  // An argument already present shows that the agent is added behind it and replaces nothing.
  cmd.arg("-Xmx2G");

  ASSERT_TRUE(install_authlib_injector_at(cmd, "http://auth.test/yggdrasil/", data, res.bytes, res.sha));
  EXPECT_EQ(read_file(data / "authlib-injector.jar").value(), "agent bytes v1");
  // The rename consumes the temporary file, so after success only the jar is left.
  EXPECT_FALSE(fs::exists(data / "authlib-injector.jar.tmp"));
  EXPECT_EQ(cmd.args, (std::vector<std::string>{
                          "-Xmx2G", "-javaagent:" + path_utf8(data / "authlib-injector.jar") + "=http://auth.test/yggdrasil/"}));
}

TEST(AuthAgent, KeepsAnIdenticalJarAndReplacesAChangedOne) {
  test::TempDir dir;
  const auto res = resource("agent bytes v1");
  const fs::path jar = dir / "authlib-injector.jar";
  test::put_text(jar, "agent bytes v1");
  set_old_mtime(jar);
  const auto before = mtime(jar);

  GameCommand cmd;
  // The jar on disk already has the wanted digest, so the write is skipped, but the argument is
  // still appended.
  ASSERT_TRUE(install_authlib_injector_at(cmd, "u", dir.path(), res.bytes, res.sha));
  EXPECT_EQ(mtime(jar), before) << "an identical jar is not rewritten";

  // The length stays the same, so a comparison by size alone would keep the wrong jar.
  test::put_text(jar, "agent bytes v2");  // one byte changed
  ASSERT_TRUE(install_authlib_injector_at(cmd, "u", dir.path(), res.bytes, res.sha));
  EXPECT_EQ(sha256_hex(read_file(jar).value()), res.sha);
  // One argument from each of the two calls; the install does not look for an earlier one.
  EXPECT_EQ(cmd.args.size(), 2u);
}

TEST(AuthAgent, EachFailedStepIsReportedUnderOneLabelAndAppendsNothing) {
  const auto res = resource("agent bytes v1");
  // One obstacle per case: prepare sets it up under the root, data_dir says where the install is
  // pointed, and expected builds the message from that folder.
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> prepare;
    std::function<fs::path(const fs::path& root)> data_dir;
    std::string wrong_sha;  // else the real one
    std::function<std::string(const fs::path& data)> expected;
    std::string system_text;  // after the expected text and ": ", where the system words it so
  };
  const std::vector<Case> cases = {
      {"data folder cannot be created",
       [](const fs::path& root) { test::put_text(root / "file", "x"); },
       [](const fs::path& root) { return root / "file" / "data"; }, "",
       [](const fs::path& data) { return "extract authlib-injector.jar: create data_dir " + path_utf8(data); },
       "Not a directory"},
      {"temporary file cannot be written",
       [](const fs::path& root) { fs::create_directories(root / "authlib-injector.jar.tmp"); },
       [](const fs::path& root) { return root; }, "",
       [](const fs::path& data) {
         // A folder already sits at the temporary name, so it cannot be opened as a file.
         return "extract authlib-injector.jar: write authlib-injector to " + path_utf8(data / "authlib-injector.jar.tmp");
       },
       "Is a directory"},
      {"digest differs after the write", [](const fs::path&) {}, [](const fs::path& root) { return root; },
       std::string(64, '0'),
       [&res](const fs::path&) {
         // The first digest is taken from what was written, the second is the one the caller
         // passed in.
         return "extract authlib-injector.jar: authlib-injector sha mismatch after write (got " + res.sha +
                ", expected " + std::string(64, '0') + ")";
       },
       ""},
      {"rename fails",
       [](const fs::path& root) { test::put_text(root / "authlib-injector.jar" / "keep", "x"); },
       [](const fs::path& root) { return root; }, "",
       [](const fs::path& data) {
         // The jar's name is taken by a folder with a file in it, which a rename of a plain file
         // cannot replace.
         return "extract authlib-injector.jar: rename " + path_utf8(data / "authlib-injector.jar.tmp") + " -> " +
                path_utf8(data / "authlib-injector.jar");
       },
       "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    c.prepare(dir.path());
    const fs::path data = c.data_dir(dir.path());
    GameCommand cmd;
    auto r = install_authlib_injector_at(cmd, "u", data, res.bytes, c.wrong_sha.empty() ? res.sha : c.wrong_sha);
    ASSERT_FALSE(r);
    if (c.system_text.empty()) {
      EXPECT_EQ(r.error().text(), c.expected(data));
    } else if (test::kPermissionBits) {
      // Where this trait holds, the system's wording is compared exactly; elsewhere only our own
      // part and the separator are, since the wording differs.
      EXPECT_EQ(r.error().text(), c.expected(data) + ": " + c.system_text);
    } else {
      EXPECT_TRUE(r.error().text().starts_with(c.expected(data) + ": ")) << r.error().text();
    }
    // The front of the chain is the outermost label, the same for all steps.
    EXPECT_EQ(r.error().chain().front(), "extract authlib-injector.jar");
    // The argument comes last: a command must not name an agent whose install failed.
    EXPECT_TRUE(cmd.args.empty());
  }
}

TEST(AuthAgent, MismatchRemovesTheTemporaryFileAndRenameFailureKeepsIt) {
  const auto res = resource("agent bytes v1");
  {
    test::TempDir dir;
    GameCommand cmd;
    ASSERT_FALSE(install_authlib_injector_at(cmd, "u", dir.path(), res.bytes, std::string(64, 'f')));
    EXPECT_FALSE(fs::exists(dir / "authlib-injector.jar.tmp"));
  }
  {
    test::TempDir dir;
    // The subfolder keeps the jar's name occupied, so the digest check passes and only the rename
    // fails.
    fs::create_directories(dir / "authlib-injector.jar" / "sub");
    GameCommand cmd;
    ASSERT_FALSE(install_authlib_injector_at(cmd, "u", dir.path(), res.bytes, res.sha));
    EXPECT_TRUE(fs::exists(dir / "authlib-injector.jar.tmp"));
  }
}

TEST(AuthAgent, EmbeddedJarGoesToTheDataFolder) {
  const auto bytes = embedded_injector_bytes();
  ASSERT_FALSE(bytes.empty());
  // A view over the embedded bytes, not a copy, for the text checks and the digest.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  EXPECT_TRUE(text.starts_with("PK\x03\x04")) << "a jar is a ZIP archive";
  EXPECT_EQ(embedded_injector_sha256(), sha256_hex(text));
  // Equal addresses mean that both calls return a reference to the same stored string.
  EXPECT_EQ(&embedded_injector_sha256(), &embedded_injector_sha256());

  LaunchContext ctx = test::fixture_context("");
  GameCommand cmd;
  ASSERT_TRUE(install_authlib_injector(cmd, ctx));
  // No folder is passed in here, so the jar lands wherever data_dir() points for this test
  // process.
  const fs::path jar = data_dir() / "authlib-injector.jar";
  EXPECT_EQ(sha256_hex(read_file(jar).value()), embedded_injector_sha256());
  EXPECT_EQ(cmd.args, std::vector<std::string>{"-javaagent:" + path_utf8(jar) + "=" + ctx.config.auth_url});
}

}  // namespace
}  // namespace ozo
