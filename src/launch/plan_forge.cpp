/*
 * Builds the command that starts a Forge or NeoForge pack, and spawns it. Jars under `libraries`
 * are sorted out first: those meant for the module path, those only the installer needs and older
 * duplicates stay off the class path. The joined class path is needed before the JVM arguments,
 * since it fills ${classpath} there and is also passed as a property of its own. The class path
 * filter and the JVM arguments read the same loader document and recognise the same module path
 * flags, so a change to one needs the same change in the other.
 */
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "launch/forge_libraries.h"
#include "launch/jvm_filter.h"
#include "launch/launch_plans.h"
#include "launch/plan_blocks.h"
#include "launch/plan_common.h"

namespace ozo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultLoaderVersionName = "1.21.1";

// The error_code overload does not throw: a path that cannot be queried counts as absent.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// neoforge-version.json whenever it exists (even when it cannot be used),
// else forge-version.json.
fs::path loader_document(const fs::path& pack_dir) {
  fs::path neo = pack_dir / "neoforge-version.json";
  return path_exists(neo) ? neo : pack_dir / "forge-version.json";
}

// `doc.arguments` must be set; both callers check it first. One entry may give several strings,
// and order is kept so that a flag stays next to its value.
std::vector<std::string> loader_jvm_strings(const NfVersion& doc) {
  std::vector<std::string> out;
  for (const auto& v : doc.arguments->jvm)
    for (auto& s : collect_value_strings(v)) out.push_back(std::move(s));
  return out;
}

// Empty pieces are kept: "a//b" split on "/" gives "a", "" and "b". `sep` must not be empty, or
// the loop would never advance. The pieces are views into `text`, which has to outlive them.
std::vector<std::string_view> split_on(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (true) {
    auto at = text.find(sep, from);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(from));
      return parts;
    }
    parts.push_back(text.substr(from, at - from));
    from = at + sep.size();
  }
}

// Artifact paths of the jars the module path will carry: those the loader
// document names through ${library_directory}, or else the bootstrap module
// path's.
std::set<std::string> module_path_keys(const fs::path& pack_dir, const fs::path& libraries) {
  std::set<std::string> keys;
  bool found = false;
  std::vector<std::string> values;
  if (auto doc = read_nf_version(loader_document(pack_dir)); doc && doc->arguments) {
    auto args = loader_jvm_strings(*doc);
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "-p" || a == "--module-path") {
        // Set even when the flag comes last and has no value: the flag alone rules out the
        // bootstrap fallback, as `present` does in loader_jvm_args.
        found = true;
        if (i + 1 < args.size()) values.push_back(args[++i]);
      } else if (a.starts_with("-p=")) {
        found = true;
        values.push_back(a.substr(3));
      } else if (a.starts_with("--module-path=")) {
        found = true;
        values.push_back(a.substr(14));
      }
    }
  }
  constexpr std::string_view kLibPrefix = "${library_directory}/";
  for (const auto& value : values) {
    for (auto piece : split_on(value, "${classpath_separator}")) {
      // The strings are still unsubstituted here, so separator and prefix are matched as
      // placeholder text. Entries outside the library directory are ignored.
      if (!piece.starts_with(kLibPrefix)) continue;
      auto parts = split_on(piece.substr(kLibPrefix.size()), "/");
      // The last two parts, version folder and file name, are cut off:
      // "org/ow2/asm/asm/9.7/asm-9.7.jar" gives "org/ow2/asm/asm". The key thus covers every
      // version of the artifact. With two parts or fewer it would be empty.
      if (parts.size() <= 2) continue;
      std::string key;
      for (std::size_t i = 0; i + 2 < parts.size(); ++i) {
        if (i) key += '/';
        key += parts[i];
      }
      keys.insert(std::move(key));
    }
  }
  if (!found && path_exists(libraries)) {
    for (const auto& jar : build_bootstrap_module_path(libraries))
      if (auto artifact = library_artifact_path(jar, libraries)) keys.insert(std::move(*artifact));
  }
  return keys;
}

// Paths that only the installer side declares.
std::pair<std::set<std::string>, std::set<std::string>> declared_paths(const fs::path& pack_dir) {
  std::set<std::string> installer;
  for (const char* profile : {"neoforge-install_profile.json", "forge-install_profile.json"}) {
    collect_declared_library_paths(pack_dir / profile, installer);
    collect_processor_library_paths(pack_dir / profile, installer);
  }
  std::set<std::string> version_side;
  for (const char* doc : {"version.json", "neoforge-version.json", "forge-version.json"})
    collect_declared_library_paths(pack_dir / doc, version_side);
  // A path declared on both sides is not installer-only, so its jar can still reach the class
  // path. The version side is returned as well because forge_classpath prefers the jars it names.
  std::set<std::string> installer_only;
  for (const auto& p : installer)
    if (!version_side.contains(p)) installer_only.insert(p);
  return {std::move(installer_only), std::move(version_side)};
}

// The jar's path below `libraries` as "/"-separated text, or none.
std::optional<std::string> relative_text(const fs::path& jar, const fs::path& libraries) {
  // Compares whole components, so "libs2/a.jar" is not below "libs". Nothing is normalised: both
  // paths must be spelled alike. A trailing slash on `libraries` yields an empty component, which
  // is skipped.
  auto j = jar.begin();
  for (const auto& l : libraries) {
    if (l.empty()) continue;
    if (j == jar.end() || *j != l) return std::nullopt;
    ++j;
  }
  std::string out;
  for (; j != jar.end(); ++j) {
    if (!out.empty()) out += '/';
    out += path_utf8(*j);
  }
  if (out.empty() || !is_valid_utf8(out)) return std::nullopt;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Expects the form relative_text returns.
// "net/neoforged/neoforge/21.1.0/neoforge-21.1.0-universal.jar" is dropped, while the same ending
// under "net/minecraftforge/forge/" stays, as neither "/neoforge/" nor "net/minecraft/" matches
// there.
bool always_left_off(std::string_view rel) {
  if (rel.size() >= 14 && rel.starts_with("net/minecraft/")) return true;
  bool neoforge = rel.find("/neoforge/") != std::string_view::npos;
  if (neoforge && rel.size() >= 11 && rel.ends_with("-client.jar")) return true;
  if (neoforge && rel.size() >= 14 && rel.ends_with("-universal.jar")) return true;
  return false;
}

std::vector<fs::path> forge_classpath(const fs::path& pack_dir, const fs::path& libraries) {
  const auto module_keys = module_path_keys(pack_dir, libraries);
  const auto [installer_only, version_libraries] = declared_paths(pack_dir);

  std::vector<fs::path> jars;
  if (path_exists(libraries)) walk_files_recursive(libraries, jars);
  // Sorted before the selection, so that ties and the order of loose jars do not depend on the
  // directory walk.
  sort_paths(jars);

  std::map<std::string, fs::path> by_key;
  std::vector<fs::path> loose;
  for (auto& jar : jars) {
    auto rel = relative_text(jar, libraries);
    // A jar without relative text skips these path rules but remains a candidate.
    if (rel && (installer_only.contains(*rel) || always_left_off(*rel))) continue;
    auto artifact = library_artifact_path(jar, libraries);
    // Without an artifact path there is nothing to compare versions by, so such jars are all kept
    // and go after the keyed ones.
    if (!artifact) {
      loose.push_back(std::move(jar));
      continue;
    }
    if (module_keys.contains(*artifact)) continue;
    // The classifier takes part in the key, so a natives jar does not compete with the main jar of
    // its artifact.
    std::string key = library_key(*artifact, artifact_classifier(jar));
    bool named = rel && version_libraries.contains(*rel);
    auto stored = by_key.find(key);
    if (stored == by_key.end()) {
      by_key.emplace(std::move(key), std::move(jar));
      continue;
    }
    // If a document names 9.7 but not 9.8, 9.7 stays although it is older. If both or neither are
    // named, 9.8 wins; at equal versions the later path in sort order does.
    auto stored_rel = relative_text(stored->second, libraries);
    bool stored_named = stored_rel && version_libraries.contains(*stored_rel);
    // A jar a version document names is replaced only by another named one;
    // between equals the greater version wins.
    if ((named && !stored_named) ||
        (named == stored_named && compare_version_folders(version_folder(stored->second), version_folder(jar)) <= 0))
      stored->second = std::move(jar);
  }

  std::vector<fs::path> out;
  for (auto& [key, jar] : by_key) out.push_back(std::move(jar));
  sort_paths(out);
  out.insert(out.end(), std::make_move_iterator(loose.begin()), std::make_move_iterator(loose.end()));
  return out;
}

std::vector<std::string> loader_jvm_args(const fs::path& pack_dir, const fs::path& libraries,
                                         const std::string& classpath) {
  auto doc = read_nf_version(loader_document(pack_dir));
  if (!doc || !doc->arguments) return {};
  const std::string library_dir = path_text(libraries);
  const std::string version_name = doc->id.empty() ? std::string(kDefaultLoaderVersionName) : doc->id;

  std::vector<std::string> args;
  for (const auto& a : loader_jvm_strings(*doc))
    args.push_back(substitute_loader_placeholders(a, library_dir, kClasspathSeparator, version_name, classpath));

  // Has to be known before the rewrite. When the document brings its own flag, `bootstrap` stays
  // empty and the loop merges nothing extra into its value; otherwise the bootstrap list is
  // appended after the loop.
  bool present = false;
  for (const auto& a : args)
    if (a == "--module-path" || a == "-p" || a.starts_with("-p=") || a.starts_with("--module-path="))
      present = true;
  std::vector<fs::path> bootstrap;
  if (!present) bootstrap = build_bootstrap_module_path(libraries);

  std::vector<std::string> rewritten;
  bool written = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string& a = args[i];
    std::string_view prefix = a.starts_with("-p=")              ? "-p="
                              : a.starts_with("--module-path=") ? "--module-path="
                                                                : "";
    if (!prefix.empty()) {
      rewritten.push_back(std::string(prefix) + merge_path_list(std::string_view(a).substr(prefix.size()), bootstrap));
      written = true;
    } else if ((a == "-p" || a == "--module-path") && i + 1 < args.size()) {
      rewritten.push_back(std::move(a));
      // Takes the value along with its flag, so it is not looked at as an argument of its own. A
      // flag without a value passes through unchanged.
      rewritten.push_back(merge_path_list(args[++i], bootstrap));
      written = true;
    } else {
      rewritten.push_back(std::move(a));
    }
  }
  if (!written && !bootstrap.empty()) {
    rewritten.push_back("-p");
    rewritten.push_back(merge_path_list("", bootstrap));
  }

  auto kept = filter_jvm_args(std::move(rewritten));
  // Comes after the filter, so the filter cannot remove what is added here.
  ensure_securejarhandler_export(kept);
  return kept;
}

}  // namespace

std::string substitute_loader_placeholders(std::string_view arg, std::string_view library_dir,
                                           std::string_view classpath_separator, std::string_view version_name,
                                           std::string_view classpath) {
  // "${library_directory}/a.jar${classpath_separator}${library_directory}/b.jar" with
  // "/p/libraries" and ":" becomes "/p/libraries/a.jar:/p/libraries/b.jar". Each pass also scans
  // text inserted by earlier ones; the class path goes in last, so its text is not searched for
  // the other placeholders.
  std::string out = replace_all(arg, "${library_directory}", library_dir);
  out = replace_all(out, "${classpath_separator}", classpath_separator);
  out = replace_all(out, "${version_name}", version_name);
  return replace_all(out, "${classpath}", classpath);
}

Result<GameCommand> forge_launch_command(const fs::path& pack_dir, const fs::path& game_dir,
                                         const fs::path& assets_dir, const LaunchContext& context) {
  const fs::path libraries = pack_dir / "libraries";
  auto jars = forge_classpath(pack_dir, libraries);
  if (jars.empty()) return fail("no classpath jars found under " + path_text(pack_dir));
  const std::string classpath = join_path_texts(jars);

  auto command = plan::begin_command(game_dir, context);
  if (!command) return command;
  for (auto& a : loader_jvm_args(pack_dir, libraries, classpath)) command->arg(std::move(a));
  command->arg("-DlegacyClassPath=" + classpath);
  // Java passes whatever follows the main class to the game, so JVM options must be added before
  // this and game arguments after it.
  command->arg(context.manifest.main_class);
  for (auto& a : plan::loader_game_args(pack_dir, loader_document(pack_dir), game_dir, assets_dir, context))
    command->arg(std::move(a));
  return command;
}

Result<GameProcess> build_forge_launch(const fs::path& pack_dir, const fs::path& game_dir,
                                       const fs::path& assets_dir, const LaunchContext& context) {
  return plan::spawn(forge_launch_command(pack_dir, game_dir, assets_dir, context), game_dir);
}

}  // namespace ozo
