// The install location kept in a small JSON file: the Linux store, and the
// file stand-in the storage-move tests use on every system.
#include "platform/install_location.h"

#include <exception>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/json.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;

// The registry value lives in a buffer of 1,024 UTF-16 units with its NUL.
constexpr std::size_t kMaxUtf16Units = 1023;
// The store holds one short value; anything much larger is not ours.
constexpr std::uintmax_t kMaxStoreBytes = 64 * 1024;

// UTF-16 length of valid UTF-8: one unit per code point, two above U+FFFF.
std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++units;  // lead byte
    if ((c & 0xF8) == 0xF0) ++units;  // four-byte sequence: a surrogate pair
  }
  return units;
}

}  // namespace

std::optional<fs::path> read_install_location_from(const fs::path& store_file) {
  std::error_code ec;
  auto size = fs::file_size(store_file, ec);
  if (ec || size > kMaxStoreBytes) return std::nullopt;
  auto bytes = read_file(store_file);
  if (!bytes) return std::nullopt;
  auto doc = json::parse(*bytes);
  if (!doc) return std::nullopt;
  std::optional<std::string> value;
  json::ObjectReader reader(*doc);
  reader.field("InstallLocation", value);
  if (!reader.finish() || !value) return std::nullopt;
  const std::string& text = *value;
  if (text.empty() || utf16_units(text) > kMaxUtf16Units) return std::nullopt;
  // A NUL would silently cut the path short when it reaches the system.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return path_from_utf8(text);
}

Result<void> write_install_location_to(const fs::path& store_file, const fs::path& root) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  std::error_code ec;
  if (fs::exists(fs::symlink_status(store_file, ec))) {
    auto size = fs::file_size(store_file, ec);
    auto bytes = !ec && size <= kMaxStoreBytes ? read_file(store_file) : Result<std::string>(fail("too large"));
    // Keys of others survive; a store that is not a JSON object is replaced.
    if (bytes) {
      auto parsed = nlohmann::ordered_json::parse(*bytes, nullptr, false);
      if (parsed.is_object()) doc = std::move(parsed);
    }
  }
  doc["InstallLocation"] = path_utf8(root);
  std::string text;
  try {
    text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  } catch (const std::exception& e) {
    return fail(std::string("запись реестра: ") + e.what());
  }
  fs::create_directories(store_file.parent_path(), ec);
  if (ec) return fail(Error(ec.message()).context("запись реестра: " + path_utf8(store_file.parent_path())));
  if (auto w = write_file_atomic(store_file, text, 0600); !w)
    return fail(std::move(w.error()).context("запись реестра: " + path_utf8(store_file)));
  return {};
}

}  // namespace ozo
