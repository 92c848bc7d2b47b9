/*
 * Builds on disk what a launch plan expects to find, without real game files. The version
 * documents of a loader family are copied into a pack folder and scanned for library paths, and a
 * small prebuilt jar is put at each .jar path found. Maven coordinates are turned into paths where
 * a document gives no explicit one. The remaining helpers supply a fixed session and context for
 * the plans and pick marked lines out of the game's output.
 */
#include "launch/launch_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "support/text_files.h"

namespace ozo::test {

namespace fs = std::filesystem;

namespace {

// group:artifact:version[:classifier][@ext] in Maven layout.
std::string maven_path(std::string coordinate) {
  std::string ext = "jar";
  // The extension is cut off before the split at ":", or it would stick to the version or
  // classifier.
  if (auto at = coordinate.find('@'); at != std::string::npos) {
    ext = coordinate.substr(at + 1);
    coordinate.resize(at);
  }
  std::vector<std::string> parts;
  std::stringstream in(coordinate);
  for (std::string p; std::getline(in, p, ':');) parts.push_back(p);
  // Too few parts for a path; the empty result is skipped later by build_pack_fixture().
  if (parts.size() < 3) return {};
  std::string group = parts[0];
  for (char& c : group)
    if (c == '.') c = '/';
  // For "a.b:c:1:x@zip" the file is "c-1-x.zip" and the whole path "a/b/c/1/c-1-x.zip". Without a
  // classifier and extension it would be "c-1.jar".
  std::string file = parts[1] + "-" + parts[2] + (parts.size() > 3 ? "-" + parts[3] : "") + "." + ext;
  return group + "/" + parts[1] + "/" + parts[2] + "/" + file;
}

// Adds the path of each library and install processor in one document. The caller passes the same
// set for several documents, so a path declared twice is stored once.
void declared_paths(const nlohmann::json& doc, std::set<std::string>& out) {
  if (doc.contains("libraries")) {
    for (const auto& lib : doc["libraries"]) {
      // Explicit download paths take precedence; the name is turned into a path only for a library
      // with no "downloads" at all.
      if (lib.contains("downloads")) {
        const auto& d = lib["downloads"];
        if (d.contains("artifact")) out.insert(d["artifact"]["path"].get<std::string>());
        if (d.contains("classifiers"))
          for (const auto& [k, v] : d["classifiers"].items()) out.insert(v["path"].get<std::string>());
      } else if (lib.contains("name")) {
        out.insert(maven_path(lib["name"].get<std::string>()));
      }
    }
  }
  if (doc.contains("processors")) {
    for (const auto& p : doc["processors"]) {
      if (p.contains("jar")) out.insert(maven_path(p["jar"].get<std::string>()));
      if (p.contains("classpath"))
        for (const auto& c : p["classpath"]) out.insert(maven_path(c.get<std::string>()));
    }
  }
}

// Chosen by the leading folders, so the version in the path does not matter. Anything not named
// here gets the filler jar.
std::string_view stand_in_for(std::string_view rel) {
  if (rel.starts_with("cpw/mods/bootstraplauncher/")) return "bootstraplauncher.jar";
  if (rel.starts_with("cpw/mods/securejarhandler/")) return "securejarhandler.jar";
  if (rel.starts_with("net/fabricmc/fabric-loader/")) return "fabric-loader.jar";
  if (rel.starts_with("org/quiltmc/quilt-loader/")) return "quilt-loader.jar";
  return "filler.jar";
}

}  // namespace

// The folder is a macro fixed when the tests are built, so the fixtures must exist there before a
// test runs.
fs::path java_fixture(std::string_view name) { return fs::path(OZO_TEST_FIXTURE_DIR) / name; }

fs::path test_java() { return fs::path(OZO_TEST_JAVA); }

bool agent_is_fixture() { return OZO_TEST_AGENT_IS_FIXTURE != 0; }

void put_jar(const fs::path& path, std::string_view fixture) {
  // copy_file() does not create folders, so they are made first. Overwriting lets a test replace a
  // jar that is already in place.
  fs::create_directories(path.parent_path());
  fs::copy_file(java_fixture(fixture), path, fs::copy_options::overwrite_existing);
}

void put_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // text can be read back at once.
  std::ofstream(path, std::ios::binary) << text;
}

void build_pack_fixture(std::string_view family, const fs::path& pack_dir) {
  const fs::path source = fs::path(OZO_TEST_VERSIONS_DIR) / family;
  // A fatal assertion leaves only this function, and needs it to return void. The calling test
  // goes on unless it checks for the failure itself.
  ASSERT_TRUE(fs::is_directory(source)) << source;
  fs::create_directories(pack_dir / "libraries");
  std::set<std::string> paths;
  for (const auto& entry : fs::directory_iterator(source)) {
    const fs::path& p = entry.path();
    if (p.extension() == ".json") {
      fs::copy_file(p, pack_dir / p.filename(), fs::copy_options::overwrite_existing);
      declared_paths(nlohmann::json::parse(read_text(p)), paths);
    } else if (p.filename() == "extra-libraries.txt") {
      // One library path per line; blank lines and lines starting with "#" are skipped.
      std::stringstream in(read_text(p));
      for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') paths.insert(line);
    }
  }
  for (const auto& rel : paths) {
    if (rel.empty() || !rel.ends_with(".jar")) continue;
    put_jar(pack_dir / "libraries" / rel, stand_in_for(rel));
  }
  put_jar(pack_dir / "client.jar", "client.jar");
  // Left empty: the folder exists but holds no asset.
  fs::create_directories(pack_dir / "assets");
}

Session fixture_session() {
  Session s;
  s.token = "tok-0123456789abcdef";
  s.uuid = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  s.minecraft_username = "Steve";
  s.display_username = "Стив";
  return s;
}

LaunchContext fixture_context(std::string_view loader_type) {
  LaunchContext ctx;
  ctx.config.java_path = test_java().string();
  ctx.config.min_ram_gb = 2;
  ctx.config.max_ram_gb = 3;
  ctx.config.jvm_args = "";
  ctx.config.auth_url = "http://127.0.0.1:8765/yggdrasil";
  ctx.instance_id = "test-instance";
  ctx.session = fixture_session();
  ctx.manifest.loader.type = std::string(loader_type);
  // Only this loader gets a loader version and Java 21; the others, unknown names included, share
  // 1.20.1 and Java 17.
  if (loader_type == "neoforge") {
    ctx.manifest.mc_version = "1.21.1";
    ctx.manifest.loader.version = "21.1.77";
    ctx.manifest.loader.java_major = 21;
  } else {
    ctx.manifest.mc_version = "1.20.1";
    ctx.manifest.loader.java_major = 17;
  }
  // Both loaders start through the same bootstrap class. A loader_type that matches no branch ends
  // up with the vanilla main class.
  if (loader_type == "forge" || loader_type == "neoforge")
    ctx.manifest.main_class = "cpw.mods.bootstraplauncher.BootstrapLauncher";
  else if (loader_type == "fabric")
    ctx.manifest.main_class = "net.fabricmc.loader.impl.launch.knot.KnotClient";
  else if (loader_type == "quilt")
    ctx.manifest.main_class = "org.quiltmc.loader.impl.launch.knot.KnotClient";
  else
    ctx.manifest.main_class = "net.minecraft.client.main.Main";
  return ctx;
}

// Returns the matching lines in file order, so tests can compare sequences such as the arguments
// the game received.
std::vector<std::string> output_lines(const fs::path& log, std::string_view prefix) {
  std::vector<std::string> out;
  std::stringstream in(read_text(log));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
  return out;
}

}  // namespace ozo::test
