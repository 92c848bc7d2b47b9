// Small helpers shared by the download, batch, engine and sync-run tests.
#pragma once


#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "platform/file.h"
#include "sync/manifest.h"
#include "sync/sync_messages.h"
#include "support/sync_fixtures.h"

namespace ozo::test {

// Writes a file, creating its folders.
inline void put_file(const std::filesystem::path& p, std::string_view bytes) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The pack's launcher.log after writing out the buffered lines.
inline std::string launcher_log_of(const std::filesystem::path& pack_dir) {
  flush_launcher_log();
  return slurp(pack_dir / "launcher.log");
}

inline ManifestFile manifest_file(const std::string& path, const std::string& data) {
  return ManifestFile{path, sha256_of(data), data.size(), ""};
}

inline std::vector<ManifestFile> manifest_files(const std::vector<PackFileSpec>& specs) {
  std::vector<ManifestFile> out;
  for (const auto& s : specs) out.push_back(manifest_file(s.path, s.data));
  return out;
}

// The client settings of the download engine.
inline http::Client download_client() {
  http::ClientOptions o;
  o.connect_timeout = std::chrono::seconds(8);
  o.request_timeout = std::chrono::seconds(60);
  o.user_agent = "ozo-launcher/0.1.36";
  o.decode_content = false;
  return *http::Client::create(std::move(o));
}

// The file's own status (a link is not followed); empty when there is none.
inline FileStatus stat_of(const std::filesystem::path& p) { return file_status(p, false).value_or(FileStatus{}); }

inline std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++n;
  return n;
}

}  // namespace ozo::test
