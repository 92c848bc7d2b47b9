#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "core/thread.h"
#include "platform/win_text.h"

namespace ozo {

void set_system_thread_name(const std::string& name) {
  // Windows 10 1607 and later; looked up so that older systems still start.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<SetDescription>(
                        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                  : nullptr;
  }();
  if (set) set(GetCurrentThread(), win::wide(name).c_str());
}

}  // namespace ozo
