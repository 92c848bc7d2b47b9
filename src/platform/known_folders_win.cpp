/*
 * Asks the shell for the two per-user application-data folders and turns its answer into a path,
 * or into an error with the system's text.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "platform/known_folders.h"
#include "platform/win_text.h"

namespace ozo {

namespace {

Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id, const char* what) {
  PWSTR path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(hr) || !path) {
    // The buffer is the caller's to free even after a failure.
    if (path) CoTaskMemFree(path);
    return fail(std::string(what) + " cannot be resolved: " + win::error_text(static_cast<unsigned long>(hr)));
  }
  std::filesystem::path out(path);
  // The path above holds its own copy of the characters.
  CoTaskMemFree(path);
  return out;
}

}  // namespace

Result<std::filesystem::path> local_app_data_dir() {
  return known_folder(FOLDERID_LocalAppData, "local application data folder");
}

Result<std::filesystem::path> roaming_app_data_dir() {
  return known_folder(FOLDERID_RoamingAppData, "roaming application data folder");
}

}  // namespace ozo
