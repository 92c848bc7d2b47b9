#include "platform/file_dialog.h"

#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/files.h"

#include "platform/captured_process.h"

namespace ozo {

namespace fs = std::filesystem;

namespace {

// zenity exits 255 when it cannot turn its (Russian) title into the locale's
// charset, which happens with no locale or one that is not installed. The
// player's own locale stays when it exists and is UTF-8.
std::vector<std::string> dialog_environment() {
  locale_t mine = ::newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  const bool utf8 = mine && std::strcmp(::nl_langinfo_l(CODESET, mine), "UTF-8") == 0;
  if (mine) ::freelocale(mine);
  if (utf8) return {};
  return {"LC_ALL=C.UTF-8"};
}

}  // namespace

std::vector<std::string> ZenityDialogs::arguments(const FileDialogRequest& request) const {
  std::vector<std::string> argv{program_, "--file-selection", "--title=" + request.title};
  if (request.kind == FileDialogRequest::Kind::Folder) argv.emplace_back("--directory");
  if (request.start_dir) {
    // A trailing separator makes zenity open the folder itself.
    std::string start = request.start_dir->string();
    if (!start.ends_with('/')) start += '/';
    argv.push_back("--filename=" + start);
  }
  if (!request.patterns.empty()) {
    std::string filter = "--file-filter=";
    if (!request.filter_name.empty()) filter += request.filter_name + " | ";
    for (std::size_t i = 0; i < request.patterns.size(); ++i) filter += (i ? " " : "") + request.patterns[i];
    argv.push_back(std::move(filter));
  }
  return argv;
}

Result<std::optional<fs::path>> ZenityDialogs::pick(const FileDialogRequest& request) {
  // A dialog may stay open as long as the player likes.
  auto run = run_captured(arguments(request), std::chrono::hours(24), 64 * 1024, dialog_environment());
  if (!run) {
    if (run.error().text() == errno_text(ENOENT)) return fail(std::string(kNoDialogProgram));
    return fail("не удалось открыть окно выбора: " + run.error().text());
  }
  if (run->exit_code == 1) return std::optional<fs::path>();
  if (run->exit_code != 0) {
    std::string why = run->exit_code ? "код " + std::to_string(*run->exit_code) : std::string("прервано");
    return fail("окно выбора завершилось с ошибкой (" + why + ")");
  }
  std::string out = std::move(run->out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out.empty()) return std::optional<fs::path>();
  return std::optional<fs::path>(fs::path(out));
}

std::shared_ptr<FileDialogs> system_file_dialogs() { return std::make_shared<ZenityDialogs>(); }

}  // namespace ozo
