// What a Forge/NeoForge pack's documents say about its libraries, and the
// bootstrap module path used when the loader document names none.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ozo {

// Adds the `downloads.artifact.path` and every `downloads.classifiers.*.path`
// of the document's `libraries` (texts relative to libraries/, as written).
void collect_declared_library_paths(const std::filesystem::path& doc, std::set<std::string>& out);

// Adds the library paths of the installer profile's processors (`jar` and
// `classpath` coordinates); the processors themselves are never run.
void collect_processor_library_paths(const std::filesystem::path& profile, std::set<std::string>& out);

// The greatest exactly named jar of each artifact of the fixed module table,
// then the libraries named by the loader's version document that exist.
std::vector<std::filesystem::path> build_bootstrap_module_path(const std::filesystem::path& libraries_dir);

bool starts_with_six_dot(std::string_view text);

// `existing` with the paths appended (class-path separator) whose keys it
// does not hold yet; `existing` itself is never rewritten.
std::string merge_path_list(std::string_view existing, const std::vector<std::filesystem::path>& paths);

// `\` turned into `/`, ASCII letters lowered.
std::string normalize_path_key(std::string_view text);

// "a/b/c/1.0/c-1.0-srg.zip" for "a.b:c:1.0:srg@zip"; none with fewer than
// three parts.
std::optional<std::string> processor_coordinate_path(std::string_view coordinate);

}  // namespace ozo
