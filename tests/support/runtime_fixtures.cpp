/*
 * Finds a Java program on the host and packs ZIP archives in memory with libarchive.
 * make_runtime_zip lists the entries of a small Java runtime and hands them to make_zip, which
 * returns the archive's bytes. Without OZO_PROGRAM_STAND_IN the runtime's java is a shell script
 * that starts what system_java finds, so the archive depends on the machine that made it; with it,
 * the named program is copied in.
 */
#include "support/runtime_fixtures.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "platform/words.h"

namespace ozo::test {

namespace fs = std::filesystem;

namespace {

// Where programs have a file suffix, a regular file is enough; elsewhere the owner's execute bit
// must be set. Errors such as a missing file count as no.
bool executable(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  return !kExeSuffix.empty() || (st.permissions() & fs::perms::owner_exec) != fs::perms::none;
}

}  // namespace

fs::path system_java() {
  const fs::path debian = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";
  if (kExeSuffix.empty() && executable(debian)) return debian;
  const char list_separator = kExeSuffix.empty() ? ':' : ';';
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      auto colon = rest.find(list_separator);
      fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / ("java" + std::string(kExeSuffix));
      if (executable(candidate)) {
        std::error_code ec;
        // Symbolic links are resolved, so that the answer names the JDK's own program; if that
        // fails, the PATH entry is used as found.
        fs::path real = fs::canonical(candidate, ec);
        return ec ? candidate : real;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return {};
}

std::string make_zip(const std::vector<ZipItem>& items) {
  struct Free {
    void operator()(archive* a) const { archive_write_free(a); }
  };
  std::unique_ptr<archive, Free> a(archive_write_new());
  archive_write_set_format_zip(a.get());
  // Without this libarchive pads the output to a full block.
  archive_write_set_bytes_in_last_block(a.get(), 1);
  std::string out;
  auto open_cb = [](archive*, void*) -> int { return ARCHIVE_OK; };
  auto write_cb = [](archive*, void* self, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(self)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  };
  auto close_cb = [](archive*, void*) -> int { return ARCHIVE_OK; };
  if (archive_write_open(a.get(), &out, open_cb, write_cb, close_cb) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a.get()));
  for (const ZipItem& item : items) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname_utf8(e.get(), item.name.c_str());
    // A name ending in a slash makes a folder entry, for which the item's data and mode are
    // ignored.
    bool dir = !item.name.empty() && item.name.back() == '/';
    archive_entry_set_filetype(e.get(), dir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e.get(), dir ? 0755 : item.mode);
    archive_entry_set_size(e.get(), dir ? 0 : static_cast<la_int64_t>(item.data.size()));
    archive_entry_set_mtime(e.get(), 1700000000, 0);
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a.get()));
    if (!dir && !item.data.empty() &&
        archive_write_data(a.get(), item.data.data(), item.data.size()) != static_cast<la_ssize_t>(item.data.size()))
      throw std::runtime_error(archive_error_string(a.get()));
  }
  // Closing writes the ZIP directory at the archive's end through write_cb, so out is complete
  // only after it.
  archive_write_close(a.get());
  return out;
}

std::string make_runtime_zip(const RuntimeZipOptions& options) {
  std::string prefix = options.top_folder.empty() ? "" : options.top_folder + "/";
  std::vector<ZipItem> items;
  if (!prefix.empty()) items.push_back({prefix, "", 0755});
  items.push_back({prefix + "release", "JAVA_VERSION=\"17\"\n", 0644});
#ifdef OZO_PROGRAM_STAND_IN
  // No JVM here: the test program's stand-in, which tells its version.
  std::ifstream in(fs::path(OZO_PROGRAM_STAND_IN), std::ios::binary);
  std::string program((std::istreambuf_iterator<char>(in)), {});
  if (program.empty()) throw std::runtime_error("the program stand-in is missing");
  items.push_back({prefix + std::string(kJavaExeRelative), program, options.script_executable ? 0755u : 0644u});
  items.push_back({prefix + "bin/java.steps", "err openjdk version \"17.0-test\"\\n\n", 0644});
#else
  // exec puts the JVM in the shell's place, so it keeps the process id and its exit code reaches
  // the caller. Words are wrapped in single quotes, so neither the path nor an option may contain
  // one.
  std::string script = "#!/bin/sh\nexec '" + system_java().string() + "'";
  for (const std::string& o : options.java_options) script += " '" + o + "'";
  script += " \"$@\"\n";
  items.push_back({prefix + std::string(kJavaExeRelative), script, options.script_executable ? 0755u : 0644u});
#endif
  items.push_back({prefix + "lib/modules", std::string(200000, 'm'), 0644});
  return make_zip(items);
}

}  // namespace ozo::test
