/*
 * Reads a pack's version documents and library folder and turns them into the pieces of a Java
 * command line. Documents go from bytes to a JSON value, then to a typed version, then to a flat
 * list of argument strings; a failure at any step becomes an empty optional. Jars are found by a
 * folder walk, sorted, and reduced to one per library key before they are joined into class-path
 * text. The functions share no state, so they can be called in any order.
 */
#include "launch/plan_blocks.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <system_error>
#include <utility>

#include "core/files.h"
#include "core/utf8_text.h"
#include "platform/file.h"

namespace ozo {

namespace fs = std::filesystem;

json::Status read_json(const json::Value& v, NfArguments& out) {
  return json::ObjectReader(v).field("game", out.game).field("jvm", out.jvm).finish();
}

json::Status read_json(const json::Value& v, NfVersion& out) {
  return json::ObjectReader(v).field("id", out.id).field("arguments", out.arguments).finish();
}

std::optional<json::Value> parse_json_document(std::string_view text) {
  // The shared parser skips a byte-order mark; these documents must not
  // carry one.
  if (!is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<json::Value> read_json_document(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  return parse_json_document(*text);
}

// Stricter than read_json_document: a document that parses but does not fit NfVersion gives none
// here, while its single members can still be read through json_member.
std::optional<NfVersion> read_nf_version(const fs::path& path) {
  auto doc = read_json_document(path);
  if (!doc) return std::nullopt;
  auto version = json::read_value<NfVersion>(*doc);
  if (!version) return std::nullopt;
  return std::move(*version);
}

// The loop runs on after a match so that the last duplicate wins. The result points into `object`,
// which must outlive it.
const json::Value* json_member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const json::Value* found = nullptr;
  for (const auto& m : object.as_object())
    if (m.key == key) found = &m.value;
  return found;
}

std::optional<std::string> read_asset_index(const fs::path& version_doc) {
  auto doc = read_json_document(version_doc);
  if (!doc || !doc->is_object()) return std::nullopt;
  if (const auto* assets = json_member(*doc, "assets"); assets && assets->is_string()) return assets->as_string();
  if (const auto* index = json_member(*doc, "assetIndex"); index && index->is_object()) {
    if (const auto* id = json_member(*index, "id"); id && id->is_string()) return id->as_string();
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> read_version_game_args(const fs::path& doc) {
  auto version = read_nf_version(doc);
  if (!version || !version->arguments) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : version->arguments->game) {
    auto part = flatten_argument_value(v);
    out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  return out;
}

namespace {

// Recurses through arrays and `value` members, so order is kept at any depth. For {"rules": [],
// "value": ["-a", "-b"]} it adds nothing when skip_ruled is set, because the mere presence of
// `rules` counts, and adds "-a" and "-b" otherwise. Numbers, booleans and null add nothing.
void flatten_into(const json::Value& v, bool skip_ruled, std::vector<std::string>& out) {
  switch (v.type()) {
    case json::Type::String:
      out.push_back(v.as_string());
      break;
    case json::Type::Array:
      for (const auto& item : v.as_array()) flatten_into(item, skip_ruled, out);
      break;
    case json::Type::Object:
      if (skip_ruled && json_member(v, "rules")) break;
      if (const auto* value = json_member(v, "value")) flatten_into(*value, skip_ruled, out);
      break;
    default:
      break;
  }
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool has_jar_extension(const fs::path& p) {
  std::string name = path_utf8(p.filename());
  auto dot = name.rfind('.');
  // A name whose only dot comes first, such as ".jar", counts as having no extension.
  if (dot == std::string::npos || dot == 0) return false;
  std::string_view ext = std::string_view(name).substr(dot + 1);
  return is_valid_utf8(ext) && equals_ignore_ascii_case(ext, "jar");
}

// `inside` is the stack of folder ids from the root down to this folder. The early returns come
// before the push, so each push meets its pop. Since an id is removed on the way out, a folder
// reached through two sibling links is walked twice and its jars are listed twice.
void walk(const fs::path& dir, std::vector<fs::path>& found, std::vector<FileId>& inside) {
  auto st = file_status(dir);
  if (!st) return;
  const FileId id = st->id;
  // A link back to a folder on the current path would recurse forever.
  if (std::find(inside.begin(), inside.end(), id) != inside.end()) return;
  auto names = list_directory(dir);
  if (!names) return;
  inside.push_back(id);
  for (const DirEntry& entry : *names) {
    const fs::path& p = entry.path;
    bool folder = entry.kind == FileKind::Directory;
    // A link is judged by its target. When the target has no status, the link counts as a file and
    // its name decides.
    if (entry.kind == FileKind::Symlink)
      if (auto target = file_status(p)) folder = target->directory();
    if (folder) {
      walk(p, found, inside);
    } else if (has_jar_extension(p)) {
      found.push_back(p);
    }
  }
  inside.pop_back();
}

}  // namespace

std::vector<std::string> flatten_argument_value(const json::Value& value) {
  std::vector<std::string> out;
  flatten_into(value, true, out);
  return out;
}

std::vector<std::string> collect_value_strings(const json::Value& value) {
  std::vector<std::string> out;
  flatten_into(value, false, out);
  return out;
}

void walk_files_recursive(const fs::path& dir, std::vector<fs::path>& found) {
  std::vector<FileId> inside;
  walk(dir, found, inside);
}

void sort_paths(std::vector<fs::path>& paths) {
  // path::compare goes element by element, and each element compares its
  // bytes as unsigned characters.
  std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
}

// Walks both names in step, taking a whole run of digits at once when both sides have one. For
// "1.9" and "1.10" the "1" and "." match, then "9" meets "10" and the shorter run is smaller,
// giving -1. Zero does not mean equal text: "1.01" and "1.1" also compare as equal.
int compare_version_folders(std::string_view a, std::string_view b) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      // With leading zeros gone, the longer run is the larger number and equal lengths compare as
      // text. No run is converted to an integer, so a very long one cannot overflow.
      std::string_view x = a.substr(i, ie - i), y = b.substr(j, je - j);
      while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
      while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    // The casts make bytes from 0x80 up sort after ASCII whether or not plain char is signed.
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
    if (x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
  // The name with text left over is the greater, so "1.20-rc1" ranks above "1.20".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

std::string version_folder(const fs::path& jar) { return path_utf8(jar.parent_path().filename()); }

// Strips the components of `libraries_dir` from the front, then drops the last two, the version
// folder and the file name. A jar outside that folder gives none, and so does libraries/a/x.jar,
// which has only two components left.
std::optional<std::string> library_artifact_path(const fs::path& jar, const fs::path& libraries_dir) {
  auto j = jar.begin();
  for (const auto& l : libraries_dir) {
    if (l.empty()) continue;  // a trailing separator
    if (j == jar.end() || *j != l) return std::nullopt;
    ++j;
  }
  std::vector<std::string> parts;
  for (; j != jar.end(); ++j) {
    std::string s = path_utf8(*j);
    // Components that are not valid UTF-8 are left out of the path and of the count tested below.
    if (s.empty() || !is_valid_utf8(s)) continue;
    parts.push_back(std::move(s));
  }
  if (parts.size() <= 2) return std::nullopt;
  std::string out;
  // Written as i + 2 < size rather than i < size - 2, so that the unsigned arithmetic cannot wrap.
  for (std::size_t i = 0; i + 2 < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// Looks for "-" plus the folder name in the file name and takes what follows the next dash. For
// lwjgl-3.3.3-natives-linux.jar in 3.3.3 the match is at 5, rest is 5 + 1 + 5 = 11, stem[11] is a
// dash, and the classifier starts at 12. For lwjgl-3.3.3.jar rest equals the length, so there is
// none.
std::optional<std::string> artifact_classifier(const fs::path& jar) {
  std::string stem = path_utf8(jar.filename());
  if (stem.empty() || !is_valid_utf8(stem)) return std::nullopt;
  if (stem.ends_with(".jar")) stem.resize(stem.size() - 4);
  std::string folder = path_utf8(jar.parent_path().filename());
  if (folder.empty() || !is_valid_utf8(folder)) return std::nullopt;
  auto at = stem.find("-" + folder);
  if (at == std::string::npos) return std::nullopt;
  std::size_t rest = at + 1 + folder.size();
  if (rest + 1 < stem.size() && stem[rest] == '-') return stem.substr(rest + 1);
  return std::nullopt;
}

// The colon is added even without a classifier, so "org/lwjgl/lwjgl:" and
// "org/lwjgl/lwjgl:natives-linux" are separate keys and both jars stay on the class path.
std::string library_key(std::string_view artifact_path, const std::optional<std::string>& classifier) {
  std::string key(artifact_path);
  key += ':';
  if (classifier) key += *classifier;
  return key;
}

std::vector<fs::path> collect_library_classpath(const fs::path& pack_dir) {
  const fs::path libraries = pack_dir / "libraries";
  std::vector<fs::path> jars;
  std::error_code ec;
  if (fs::exists(libraries, ec)) walk_files_recursive(libraries, jars);
  // Sorting first makes the outcome of ties below independent of the directory listing order.
  sort_paths(jars);

  std::map<std::string, fs::path> by_key;
  std::vector<fs::path> loose;
  for (auto& jar : jars) {
    auto artifact = library_artifact_path(jar, libraries);
    if (!artifact) {
      loose.push_back(std::move(jar));
      continue;
    }
    auto classifier = artifact_classifier(jar);
    // Only classifiers that start with "natives-" are tested against the platform; any other
    // classifier is kept.
    if (classifier && classifier->starts_with("natives-") &&
        classifier->find(kNativesPlatform) == std::string::npos)
      continue;
    // Of two versions of one library the greater one wins.
    auto key = library_key(*artifact, classifier);
    auto stored = by_key.find(key);
    if (stored == by_key.end()) {
      by_key.emplace(std::move(key), std::move(jar));
    } else if (compare_version_folders(version_folder(stored->second), version_folder(jar)) <= 0) {
      // A tie also lands here, so the later path wins: of a.jar and b.jar in one version folder,
      // neither with a classifier, b.jar stays.
      stored->second = std::move(jar);
    }
  }

  std::vector<fs::path> out;
  for (auto& [key, jar] : by_key) out.push_back(std::move(jar));
  // The kept library jars in path order: stable from run to run.
  sort_paths(out);
  // The loose jars were taken from the sorted list and are still in path order. They are never
  // compared with each other, so none is dropped.
  out.insert(out.end(), std::make_move_iterator(loose.begin()), std::make_move_iterator(loose.end()));
  // Java searches the class path from left to right, so a class found in a library hides one of
  // the same name in the client jar.
  fs::path client = pack_dir / "client.jar";
  if (fs::exists(client, ec)) out.push_back(std::move(client));
  return out;
}

std::vector<std::string> default_game_args(const Session& session, std::string_view version_name,
                                           const fs::path& game_dir, const fs::path& assets_dir,
                                           std::string_view asset_index) {
  return {"--username",   session.minecraft_username,
          "--uuid",       session.uuid,
          "--accessToken", session.token,
          "--version",    std::string(version_name),
          "--gameDir",    path_text(game_dir),
          "--assetsDir",  path_text(assets_dir),
          "--assetIndex", std::string(asset_index),
          "--userType",   "msa"};
}

std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
  // An empty `what` would match without moving `from` forward, and the loop would never end.
  if (what.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, from)) {
    out.append(text.substr(from, at - from));
    out.append(with);
    // The search resumes after the match in the source text, so replacing "a" with "aa" in "aa"
    // gives "aaaa" and stops.
    from = at + what.size();
  }
  out.append(text.substr(from));
  return out;
}

std::string substitute_game_placeholders(std::string_view arg, const Session& session, std::string_view version_name,
                                         const fs::path& game_dir, const fs::path& assets_dir,
                                         std::string_view asset_index) {
  // Rows are applied from top to bottom to the whole text, so a row also matches text put in by
  // the rows above it; reordering them can change the result. Placeholders that are not in the
  // table stay as they are.
  const std::pair<std::string_view, std::string> table[] = {
      {"${auth_player_name}", session.minecraft_username},
      {"${auth_uuid}", session.uuid},
      {"${auth_access_token}", session.token},
      {"${version_name}", std::string(version_name)},
      {"${game_directory}", path_text(game_dir)},
      {"${assets_root}", path_text(assets_dir)},
      {"${assets_index_name}", std::string(asset_index)},
      {"${user_type}", "msa"},
      {"${clientid}", ""},
      {"${auth_xuid}", ""},
      {"${version_type}", "release"},
      {"${user_properties}", "{}"},
  };
  std::string out(arg);
  for (const auto& [placeholder, value] : table) out = replace_all(out, placeholder, value);
  return out;
}

// A path keeps its own bytes (UTF-8 from the wide name on Windows): replacing
// some of them would point Java at a file that does not exist.
std::string path_text(const fs::path& path) { return path_utf8(path); }

std::string join_path_texts(const std::vector<fs::path>& paths) {
  std::string out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) out += kClasspathSeparator;
    out += path_text(paths[i]);
  }
  return out;
}

namespace {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the white-space character at `text[i]`, or 0 when there is none.
// Bytes that start no valid sequence are never white space.
std::size_t white_space_at(std::string_view text, std::size_t i) {
  const Utf8Char c = decode_utf8_char(text, i);
  return c.valid && is_unicode_white_space(c.code_point) ? c.length : 0;
}

}  // namespace

// Quotes are ordinary characters here: -Dname="a b" becomes the two arguments -Dname="a and b".
std::vector<std::string> split_user_jvm_args(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t ws = white_space_at(text, i)) {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next piece.
      current.clear();
      i += ws;
    } else {
      // Copying byte by byte does not split a letter: Cyrillic "Р" is D0 A0, and the lone A0 is no
      // valid sequence, so it is not taken for the space U+00A0.
      current += text[i++];
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace ozo
