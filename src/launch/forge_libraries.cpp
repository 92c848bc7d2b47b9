/*
 * Reads the JSON documents of a mod loader for the library files they mention, and scans a
 * libraries folder for the jars to put on a module path. The two collectors add path texts to a
 * caller's set, so several documents can feed one set, and a document that is missing or has
 * another shape adds nothing. The module path has two stages: jars found through a fixed table
 * come first, then jars named by a version document beside the libraries folder. Merging path
 * lists is separate text work that compares entries by a normalized key.
 */
#include "launch/forge_libraries.h"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <utility>

#include "core/files.h"
#include "launch/plan_blocks.h"
#include "platform/file.h"

namespace ozo {

namespace fs = std::filesystem;

namespace {

// A null `version_test` accepts any version folder; otherwise folders whose name fails it are
// passed over.
struct ModuleRow {
  std::string_view artifact;
  bool (*version_test)(std::string_view) = nullptr;
};

bool six_dot(std::string_view v) { return starts_with_six_dot(v); }

// Row order is the order of the first part of the module path, so moving a row moves its jar. The
// count must match the rows: a larger one would leave rows with an empty artifact, which make the
// scan search `libraries_dir` itself.
constexpr std::array<ModuleRow, 55> kModuleTable = {{
    {"net/sf/jopt-simple/jopt-simple", six_dot},
    {"cpw/mods/securejarhandler"},
    {"cpw/mods/bootstraplauncher"},
    {"cpw/mods/modlauncher"},
    {"cpw/mods/securemodules"},
    {"org/ow2/asm/asm"},
    {"org/ow2/asm/asm-commons"},
    {"org/ow2/asm/asm-tree"},
    {"org/ow2/asm/asm-util"},
    {"org/ow2/asm/asm-analysis"},
    {"net/neoforged/JarJarFileSystems"},
    {"net/neoforged/JarJarMetadata"},
    {"net/neoforged/JarJarSelector"},
    {"net/minecraftforge/JarJarFileSystems"},
    {"net/minecraftforge/JarJarMetadata"},
    {"net/minecraftforge/JarJarSelector"},
    {"net/jodah/typetools"},
    {"net/neoforged/accesstransformers"},
    {"net/minecraftforge/accesstransformers"},
    {"net/neoforged/eventbus"},
    {"net/minecraftforge/eventbus"},
    {"net/neoforged/coremods"},
    {"net/minecraftforge/coremods"},
    {"net/minecraftforge/unsafe"},
    {"net/minecraftforge/mergetool"},
    {"net/minecraftforge/forgespi"},
    {"net/minecraftforge/forge"},
    {"net/minecraftforge/fmlcore"},
    {"net/minecraftforge/fmlloader"},
    {"net/minecraftforge/javafmllanguage"},
    {"net/minecraftforge/mclanguage"},
    {"net/minecraftforge/lowcodelanguage"},
    {"net/neoforged/neoforgespi"},
    {"net/neoforged/neoforge"},
    {"net/neoforged/fancymodloader/core"},
    {"net/neoforged/fancymodloader/loader"},
    {"net/neoforged/fancymodloader/earlydisplay"},
    {"net/neoforged/fancymodloader/language-java"},
    {"net/neoforged/fancymodloader/language-lowcode"},
    {"net/neoforged/fancymodloader/language-minecraft"},
    {"net/neoforged/fancymodloader/mclanguage"},
    {"com/mojang/logging"},
    {"org/openjdk/nashorn/nashorn-core"},
    {"org/antlr/antlr4-runtime"},
    {"com/electronwill/night-config/core"},
    {"com/electronwill/night-config/toml"},
    {"org/spongepowered/mixin"},
    {"org/apache/maven/maven-artifact"},
    {"net/minecrell/terminalconsoleappender"},
    {"org/jline/jline-reader"},
    {"org/jline/jline-terminal"},
    {"net/minecraftforge/fmlearlydisplay"},
    {"org/apache/logging/log4j/log4j-api"},
    {"org/apache/logging/log4j/log4j-core"},
    {"org/apache/logging/log4j/log4j-slf4j2-impl"},
}};

// Empty pieces are kept: "a::b" gives "a", "", "b", and an empty text gives one empty piece, so
// the result always has at least one element. The pieces are views into `text`, which must outlive
// them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (true) {
    auto at = text.find(sep, from);
    parts.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  return parts;
}

std::string dots_to_slashes(std::string_view group) {
  std::string out(group);
  std::replace(out.begin(), out.end(), '.', '/');
  return out;
}

void add_path_member(const json::Value& holder, std::set<std::string>& out) {
  if (!holder.is_object()) return;
  if (const auto* path = json_member(holder, "path"); path && path->is_string()) out.insert(path->as_string());
}

// The error_code overload turns a missing or unreadable path into false instead of an exception;
// `is_file` does the same.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A name that is not valid UTF-8 gives nullopt, which compares unequal to any wanted jar name, so
// such entries are skipped.
std::optional<std::string> utf8_name(const fs::path& p) {
  std::string name = path_utf8(p.filename());
  if (!is_valid_utf8(name)) return std::nullopt;
  return name;
}

// The jar a `libraries` entry names, below `libraries_dir` only: a name whose
// parts climb out of the folder or start at the root names nothing.
std::optional<fs::path> named_library_jar(const fs::path& libraries_dir, std::string_view name) {
  // "a.b:c:1.0:srg" becomes a/b/c/1.0/c-1.0-srg.jar below the folder. Parts after the fourth are
  // ignored.
  auto parts = split(name, ':');
  if (parts.size() < 3) return std::nullopt;
  std::string file = std::string(parts[1]) + "-" + std::string(parts[2]);
  if (parts.size() >= 4) file += "-" + std::string(parts[3]);
  file += ".jar";
  fs::path rel = fs::path(dots_to_slashes(parts[0])).make_preferred() / std::string(parts[1]) / std::string(parts[2]) / file;
  // This has to come before the join below: `/` with an absolute right-hand path drops the left
  // side, so `libraries_dir` would vanish from the result.
  if (rel.is_absolute() || rel.has_root_path()) return std::nullopt;
  for (const auto& component : rel)
    if (component == "..") return std::nullopt;
  return libraries_dir / rel;
}

}  // namespace

void collect_declared_library_paths(const fs::path& doc, std::set<std::string>& out) {
  auto value = read_json_document(doc);
  if (!value || !value->is_object()) return;
  const auto* libraries = json_member(*value, "libraries");
  if (!libraries || !libraries->is_array()) return;
  for (const auto& lib : libraries->as_array()) {
    if (!lib.is_object()) continue;
    const auto* downloads = json_member(lib, "downloads");
    if (!downloads || !downloads->is_object()) continue;
    // `artifact` and `classifiers` are independent, so an entry with just one of them still
    // contributes.
    if (const auto* artifact = json_member(*downloads, "artifact")) add_path_member(*artifact, out);
    if (const auto* classifiers = json_member(*downloads, "classifiers"); classifiers && classifiers->is_object()) {
      for (const auto& member : classifiers->as_object()) add_path_member(member.value, out);
    }
  }
}

std::optional<std::string> processor_coordinate_path(std::string_view coordinate) {
  std::string_view extension = "jar";
  // The extension is cut off before splitting on ':', or it would stick to the last part. Without
  // '@' it stays "jar".
  if (auto at = coordinate.find('@'); at != std::string_view::npos) {
    extension = coordinate.substr(at + 1);
    coordinate = coordinate.substr(0, at);
  }
  auto parts = split(coordinate, ':');
  if (parts.size() < 3) return std::nullopt;
  std::string file = std::string(parts[1]) + "-" + std::string(parts[2]);
  // An empty fourth part counts as absent: "a:b:1:" gives a/b/1/b-1.jar rather than a name ending
  // in a dash.
  if (parts.size() >= 4 && !parts[3].empty()) file += "-" + std::string(parts[3]);
  file += ".";
  file += extension;
  return dots_to_slashes(parts[0]) + "/" + std::string(parts[1]) + "/" + std::string(parts[2]) + "/" + file;
}

void collect_processor_library_paths(const fs::path& profile, std::set<std::string>& out) {
  auto value = read_json_document(profile);
  if (!value || !value->is_object()) return;
  const auto* processors = json_member(*value, "processors");
  if (!processors || !processors->is_array()) return;
  for (const auto& proc : processors->as_array()) {
    if (!proc.is_object()) continue;
    std::vector<std::string_view> coordinates;
    if (const auto* jar = json_member(proc, "jar"); jar && jar->is_string()) coordinates.push_back(jar->as_string());
    if (const auto* cp = json_member(proc, "classpath"); cp && cp->is_array()) {
      for (const auto& item : cp->as_array())
        if (item.is_string()) coordinates.push_back(item.as_string());
    }
    // Coordinates with fewer than three parts yield no path and are dropped without affecting the
    // others.
    for (auto c : coordinates)
      if (auto path = processor_coordinate_path(c)) out.insert(std::move(*path));
  }
}

std::vector<fs::path> build_bootstrap_module_path(const fs::path& libraries_dir) {
  std::vector<fs::path> result;

  for (const auto& row : kModuleTable) {
    fs::path artifact_dir = libraries_dir / fs::path(row.artifact).make_preferred();
    if (!is_dir(artifact_dir)) continue;
    // Last segment of the artifact path: "org/ow2/asm/asm-tree" gives "asm-tree". Without a slash,
    // npos + 1 wraps to 0 and the whole text is used.
    std::string_view artifact = row.artifact.substr(row.artifact.rfind('/') + 1);
    std::vector<std::pair<std::string, fs::path>> found;
    // Links are followed, as the folders were found.
    const auto kind_of = [](const DirEntry& e) {
      if (e.kind != FileKind::Symlink) return e.kind;
      auto st = file_status(e.path);
      return st ? st->kind : FileKind::Other;
    };
    // A folder that cannot be listed counts as empty, so the scan moves on to the next one.
    for (const DirEntry& version_dir : list_directory(artifact_dir).value_or(std::vector<DirEntry>{})) {
      if (kind_of(version_dir) != FileKind::Directory) continue;
      auto version = utf8_name(version_dir.path);
      if (!version || (row.version_test && !row.version_test(*version))) continue;
      // The jar must repeat its folder's version exactly: in asm/9.7 just "asm-9.7.jar" matches,
      // which leaves out jars with a suffix such as "asm-9.7-sources.jar".
      const std::string wanted = std::string(artifact) + "-" + *version + ".jar";
      for (const DirEntry& file : list_directory(version_dir.path).value_or(std::vector<DirEntry>{})) {
        if (kind_of(file) != FileKind::Regular) continue;
        if (utf8_name(file.path) == wanted) found.emplace_back(*version, file.path);
      }
    }
    if (found.empty()) continue;
    // Ascending order puts the greatest version at the back. The sort is stable, so among versions
    // that compare equal the one listed last is taken.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return compare_version_folders(a.first, b.first) < 0; });
    result.push_back(found.back().second);
  }

  std::vector<fs::path> named;
  // The version documents are looked for beside the libraries folder. A relative path of one
  // component has no parent, so the folder itself serves as the base.
  fs::path base = libraries_dir.has_parent_path() ? libraries_dir.parent_path() : libraries_dir;
  std::optional<std::string> text;
  // The first document that can be read ends the search, even if it then fails to parse or has no
  // `libraries`.
  for (const char* doc : {"forge-version.json", "neoforge-version.json", "version.json"}) {
    if (auto t = read_file(base / doc)) {
      text = std::move(*t);
      break;
    }
  }
  if (text) {
    if (auto value = parse_json_document(*text); value && value->is_object()) {
      if (const auto* libraries = json_member(*value, "libraries"); libraries && libraries->is_array()) {
        for (const auto& lib : libraries->as_array()) {
          if (!lib.is_object()) continue;
          const auto* name = json_member(lib, "name");
          if (!name || !name->is_string()) continue;
          auto jar = named_library_jar(libraries_dir, name->as_string());
          if (!jar || !is_file(*jar)) continue;
          // A linear search instead of a set keeps the document's order while dropping repeats.
          if (std::find(named.begin(), named.end(), *jar) == named.end()) named.push_back(std::move(*jar));
        }
      }
    }
  }
  // Jars the table already supplied keep their earlier place; the comparison is by whole path.
  for (auto& jar : named)
    if (std::find(result.begin(), result.end(), jar) == result.end()) result.push_back(std::move(jar));
  return result;
}

// The dot matters: "6.0" passes, while "60.1" and a bare "6" do not.
bool starts_with_six_dot(std::string_view text) { return text.size() >= 2 && text.starts_with("6."); }

// Bytes other than backslash and A-Z pass unchanged, so multi-byte UTF-8 stays intact. The key
// serves for comparison; the merged list keeps the paths' own spelling.
std::string normalize_path_key(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// With ':' as separator, "a.jar:b.jar" merged with B.jar and c.jar gives "a.jar:b.jar:c.jar",
// because B.jar has the key of b.jar.
std::string merge_path_list(std::string_view existing, const std::vector<fs::path>& paths) {
  std::set<std::string> seen;
  for (auto piece : split(existing, kClasspathSeparator.front()))
    if (!piece.empty()) seen.insert(normalize_path_key(piece));
  std::string joined;
  bool any = false;
  for (const auto& p : paths) {
    std::string text = path_text(p);
    // The insert both tests and records the key, so a path repeated within `paths` is also added
    // once.
    if (!seen.insert(normalize_path_key(text)).second) continue;
    if (any) joined += kClasspathSeparator;
    joined += text;
    any = true;
  }
  if (!any) return std::string(existing);
  if (existing.empty()) return joined;
  return std::string(existing) + std::string(kClasspathSeparator) + joined;
}

}  // namespace ozo
