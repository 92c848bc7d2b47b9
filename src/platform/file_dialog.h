// The native file and folder dialogs. `pick` blocks until the player has
// chosen or cancelled, so it only ever runs on a worker thread; the frame
// never waits for it. Tests put their own FileDialogs in place.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace ozo {

struct FileDialogRequest {
  enum class Kind { OpenFile, Folder };
  Kind kind = Kind::OpenFile;
  std::string title;
  std::optional<std::filesystem::path> start_dir;
  // Shown-file patterns ("*.png"); empty: every file.
  std::vector<std::string> patterns;
  // The name of that filter ("PNG image"); empty: the patterns name it.
  std::string filter_name;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen path, nothing when the player cancelled, or why no dialog
  // could be shown (a user text).
  virtual Result<std::optional<std::filesystem::path>> pick(const FileDialogRequest& request) = 0;
};

// zenity --file-selection [--directory], started from an argument vector.
class ZenityDialogs final : public FileDialogs {
 public:
  // `program`: the dialog program, looked up on PATH without a "/".
  explicit ZenityDialogs(std::string program = "zenity") : program_(std::move(program)) {}
  Result<std::optional<std::filesystem::path>> pick(const FileDialogRequest& request) override;

  // The argument vector for `request` (program first).
  std::vector<std::string> arguments(const FileDialogRequest& request) const;

 private:
  std::string program_;
};

std::shared_ptr<FileDialogs> system_file_dialogs();

inline constexpr std::string_view kNoDialogProgram =
    "не удалось открыть окно выбора: не найдена программа zenity (установите пакет zenity)";

}  // namespace ozo
