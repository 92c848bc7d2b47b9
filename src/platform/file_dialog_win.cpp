/*
 * Shows the shell's open dialog and returns the chosen path, an empty optional on cancel, or a
 * user text when a step failed. `pick` puts COM start and stop around the work on the calling
 * thread; `show` sets options, filter and start folder before the dialog runs, then turns the
 * chosen shell item into a path. COM objects are released on each return from `show`, before COM
 * is shut down.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include "platform/file_dialog.h"
#include "platform/win_text.h"

namespace ozo {

namespace {

// Holds one COM reference and releases it once. A copy would take no reference of its own yet
// release a second time, so it must not be copied.
template <class T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

std::string com_text(HRESULT hr) { return win::error_text(static_cast<unsigned long>(hr)); }

// The shell's own open dialog (IFileOpenDialog), for a file or a folder.
class ShellFileDialogs final : public FileDialogs {
 public:
  Result<std::optional<std::filesystem::path>> pick(const FileDialogRequest& request) override {
    // The worker thread gets an apartment of its own for the dialog.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    auto result = show(request);
    // CoInitializeEx also succeeds with S_FALSE when COM was already up on this thread, and that
    // call needs its CoUninitialize too; a failed one must have none.
    if (SUCCEEDED(init)) CoUninitialize();
    return result;
  }

 private:
  static Result<std::optional<std::filesystem::path>> show(const FileDialogRequest& request) {
    ComPtr<IFileOpenDialog> dialog;
    HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p));
    if (FAILED(hr)) return fail("не удалось открыть окно выбора: " + com_text(hr));
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // Only items with a file system path may be chosen, or GetDisplayName below would have none to
    // give. The process's working directory stays as it was.
    options |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
    if (request.kind == FileDialogRequest::Kind::Folder)
      options |= FOS_PICKFOLDERS;
    else
      options |= FOS_FILEMUSTEXIST;
    dialog->SetOptions(options);
    if (!request.title.empty()) dialog->SetTitle(win::wide(request.title).c_str());
    std::wstring patterns;
    std::wstring filter_name;
    if (request.kind == FileDialogRequest::Kind::OpenFile && !request.patterns.empty()) {
      for (std::size_t i = 0; i < request.patterns.size(); ++i) {
        if (i) patterns += L";";
        patterns += win::wide(request.patterns[i]);
      }
      filter_name = request.filter_name.empty() ? patterns : win::wide(request.filter_name);
      // The filter holds bare pointers into the two strings, which therefore live outside this
      // block. "*.png" and "*.jpg" make "*.png;*.jpg".
      COMDLG_FILTERSPEC filter{filter_name.c_str(), patterns.c_str()};
      dialog->SetFileTypes(1, &filter);
    }
    if (request.start_dir) {
      ComPtr<IShellItem> folder;
      // A start folder that cannot be resolved is passed over; the dialog still opens.
      if (SUCCEEDED(SHCreateItemFromParsingName(request.start_dir->c_str(), nullptr, IID_PPV_ARGS(&folder.p))))
        dialog->SetFolder(folder.p);
    }
    hr = dialog->Show(nullptr);
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::filesystem::path>();
    if (FAILED(hr)) return fail("окно выбора завершилось с ошибкой (" + com_text(hr) + ")");
    ComPtr<IShellItem> item;
    hr = dialog->GetResult(&item.p);
    if (FAILED(hr)) return fail("окно выбора завершилось с ошибкой (" + com_text(hr) + ")");
    PWSTR path = nullptr;
    hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
    if (FAILED(hr) || !path) return fail("окно выбора завершилось с ошибкой (" + com_text(hr) + ")");
    std::filesystem::path chosen(path);
    CoTaskMemFree(path);
    return std::optional<std::filesystem::path>(std::move(chosen));
  }
};

}  // namespace

std::shared_ptr<FileDialogs> system_file_dialogs() { return std::make_shared<ShellFileDialogs>(); }

}  // namespace ozo
