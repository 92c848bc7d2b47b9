#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>

#include "platform/console.h"

namespace ozo {

void attach_standard_error() {
  // Started with its standard error redirected: the C runtime already
  // writes there.
  const HANDLE inherited = GetStdHandle(STD_ERROR_HANDLE);
  if (inherited && inherited != INVALID_HANDLE_VALUE && GetFileType(inherited) != FILE_TYPE_UNKNOWN) return;
  // Started from a console: its window shows the lines. Started from the
  // desktop there is none, and the lines go nowhere.
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (std::freopen("CONOUT$", "w", stderr)) std::setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace ozo
