// Read-only building blocks of the launch plans: the version and loader
// documents of a pack, argument flattening, the library classpath, and the
// game arguments with their placeholders. Nothing here writes, logs or fails:
// a document that cannot be used yields none and the plan decides.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/session.h"
#include "core/json.h"
#include "platform/words.h"

namespace ozo {

struct NfArguments {
  std::vector<json::Value> game;
  std::vector<json::Value> jvm;
};

// The typed view of a version or loader document.
struct NfVersion {
  std::string id;
  std::optional<NfArguments> arguments;
};

json::Status read_json(const json::Value& v, NfArguments& out);
json::Status read_json(const json::Value& v, NfVersion& out);

// The document as one JSON value: none when it is missing, unreadable, not
// UTF-8, or not exactly one JSON value (a byte-order mark included).
std::optional<json::Value> read_json_document(const std::filesystem::path& path);
std::optional<json::Value> parse_json_document(std::string_view text);

// The document as `NfVersion`, or none.
std::optional<NfVersion> read_nf_version(const std::filesystem::path& path);

// Last member named `key` of an object value, or null.
const json::Value* json_member(const json::Value& object, std::string_view key);

// `assets` (a string), else `assetIndex.id` (a string), else none.
std::optional<std::string> read_asset_index(const std::filesystem::path& version_doc);

// The flattened `game` list of `arguments`; none when the document is unusable
// or has no `arguments`, an empty list when `game` is absent or empty.
std::optional<std::vector<std::string>> read_version_game_args(const std::filesystem::path& doc);

// Strings, arrays and `value` objects flattened in order; objects that carry
// `rules` give nothing (rules are never evaluated).
std::vector<std::string> flatten_argument_value(const json::Value& value);
// The same, but an object's `value` counts whatever its `rules`.
std::vector<std::string> collect_value_strings(const json::Value& value);

// Appends every file with the extension "jar" (any case) below `dir`, depth
// first in listing order, following links to folders (but never into a
// folder it is already inside).
void walk_files_recursive(const std::filesystem::path& dir, std::vector<std::filesystem::path>& found);

// Ascending, component by component, each component byte by byte.
void sort_paths(std::vector<std::filesystem::path>& paths);

// Orders version folder names: runs of digits compare as numbers ("1.9"
// before "1.10"), everything else byte by byte; a name that is a prefix of
// the other comes first. Negative, zero or positive.
int compare_version_folders(std::string_view a, std::string_view b);

// The name of the folder a library jar lies in: its version.
std::string version_folder(const std::filesystem::path& jar);

// The classpath of the vanilla and Fabric/Quilt plans: one jar per library
// key (the greatest version folder wins; natives of other platforms dropped),
// then jars without a library path, then `client.jar` when it exists.
std::vector<std::filesystem::path> collect_library_classpath(const std::filesystem::path& pack_dir);

// org/lwjgl/lwjgl for libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar; none
// for a jar less than three components below `libraries_dir`.
std::optional<std::string> library_artifact_path(const std::filesystem::path& jar,
                                                 const std::filesystem::path& libraries_dir);

// natives-linux for lwjgl-3.3.3-natives-linux.jar in folder 3.3.3, else none.
std::optional<std::string> artifact_classifier(const std::filesystem::path& jar);

// "{artifact path}:{classifier}".
std::string library_key(std::string_view artifact_path, const std::optional<std::string>& classifier);

// The fixed 16 game arguments used when no document gives any.
std::vector<std::string> default_game_args(const Session& session, std::string_view version_name,
                                           const std::filesystem::path& game_dir,
                                           const std::filesystem::path& assets_dir, std::string_view asset_index);

// The twelve game placeholders replaced one after the other.
std::string substitute_game_placeholders(std::string_view arg, const Session& session,
                                         std::string_view version_name, const std::filesystem::path& game_dir,
                                         const std::filesystem::path& assets_dir, std::string_view asset_index);

// Every occurrence, left to right, without rescanning the inserted text.
std::string replace_all(std::string_view text, std::string_view what, std::string_view with);

// A path as command-line text (its bytes unchanged).
std::string path_text(const std::filesystem::path& path);

// The paths as text joined with the class-path separator.
std::string join_path_texts(const std::vector<std::filesystem::path>& paths);

// The player's JVM arguments: cut at every run of Unicode white space, no
// quoting, empty pieces dropped.
std::vector<std::string> split_user_jvm_args(std::string_view text);

}  // namespace ozo
