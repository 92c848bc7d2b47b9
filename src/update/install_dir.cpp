/*
 * Finds the install folder, reads and writes the small text files in it, puts a build in place and
 * hands over to another program. The readers turn a missing or unreadable file into an empty
 * result, while the writers return errors that name the path. The functions keep no state between
 * calls, so the order of writing a build and then staging it is up to the caller.
 */
#include "update/install_dir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/files.h"
#include "core/thread.h"
#include "platform/detached_process.h"
#include "platform/process.h"
#include "platform/words.h"
#include "update/version.h"
#include "update/text.h"

namespace ozo {

namespace {

// The folder that holds `p`; nothing for an empty path or a bare root.
std::optional<fs::path> parent_of(const fs::path& p) {
  if (p.empty() || !p.has_relative_path()) return std::nullopt;
  // A bare name such as "app" has an empty parent, which install_bin_dir then rejects on its
  // second call.
  return p.parent_path();
}

}  // namespace

Result<fs::path> current_exe_path() { return current_executable(); }

Result<fs::path> install_bin_dir(const fs::path& exe) {
  if (const auto env = environment_value("OZO_BIN_DIR"); env && !env->empty()) {
    const fs::path dir = path_from_utf8(*env);
    std::error_code ec;
    fs::path canon = fs::canonical(dir, ec);
    return ec ? dir : canon;
  }
  // Two steps up: /opt/bin/core-1.2/launcher-core gives /opt/bin/core-1.2 and then /opt/bin.
  auto core_dir = parent_of(exe);
  if (!core_dir) return fail("exe has no parent: " + path_utf8(exe));
  auto bin = parent_of(*core_dir);
  if (!bin) return fail("core dir has no parent: " + path_utf8(*core_dir));
  return *bin;
}

std::string host_exe_name() { return std::string(kHostExeName) + std::string(kExeSuffix); }

fs::path core_exe_path(const fs::path& bin_dir, std::string_view version) {
  return bin_dir / ("core-" + std::string(version)) / (std::string(kCoreExeName) + std::string(kExeSuffix));
}

std::optional<std::string> read_trimmed_file(const fs::path& dir, std::string_view name) {
  auto text = read_file(dir / std::string(name));
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::string(trim_blanks(*text));
}

// Only the file's text is trimmed, so "1.2" with a line end matches "1.2"; the caller passes a
// version that is already trimmed.
bool staged_matches(std::string_view version, std::string_view staged_text) { return trim_blanks(staged_text) == version; }

bool is_quarantined(const fs::path& bin_dir, std::string_view version) {
  auto text = read_trimmed_file(bin_dir, "quarantine.txt");
  if (!text) return false;
  std::string_view rest = *text;
  for (;;) {
    auto nl = rest.find('\n');
    // Trimming each line keeps CRLF endings from hiding a match. On the last line nl is npos, and
    // substr then takes all that is left.
    if (trim_blanks(rest.substr(0, nl)) == version) return true;
    if (nl == std::string_view::npos) return false;
    rest.remove_prefix(nl + 1);
  }
}

Result<void> write_staged(const fs::path& bin_dir, std::string_view version) {
  // Checked first, so a malformed version leaves the disk untouched.
  if (!is_valid_version_text(version)) return fail("refusing to stage a malformed version text");
  std::error_code ec;
  fs::create_directories(bin_dir, ec);
  if (ec) return fail(Error(ec.message()).context("create " + path_utf8(bin_dir)));
  fs::path target = bin_dir / "staged.txt";
  if (auto r = write_file_atomic(target, version); !r) return fail(std::move(r.error()).context("write " + path_utf8(target)));
  return {};
}

Result<void> write_core_exe(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  fs::path dir = target.parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) return fail(Error(ec.message()).context("create " + path_utf8(dir)));
  }
  // Leftovers of an interrupted write, under the old fixed name or the
  // helper's unique names.
  std::string stem = path_utf8(target.filename()) + ".tmp";
  // A failure here does not stop the write; the iterator below sets ec afresh.
  fs::remove(dir / path_from_utf8(stem), ec);
  for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = path_utf8(it->path().filename());
    // For launcher-core this matches launcher-core.tmp-1 but not launcher-core.sha256.
    if (name.starts_with(stem + "-")) {
      // A separate code, because the loop ends once ec is set and one stubborn file should not end
      // it.
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
  if (auto r = write_file_atomic(target, bytes, 0755); !r)
    return fail(std::move(r.error()).context("write " + path_utf8(target)));
  return {};
}

void spawn_and_exit(const fs::path& program) {
  // The new launcher keeps our standard streams; nothing else of ours (the
  // single-instance lock above all) lives on in it.
  (void)spawn_detached({path_utf8(program)}, environment_with({}), DetachedStreams::Inherit);
  // Buffered output is flushed by hand, as no normal exit follows to do it.
  std::fflush(nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  end_process_now(0);
}

}  // namespace ozo
