#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "core/thread.h"

namespace ozo {

void end_process_now(int code) {
  std::fflush(nullptr);
  // Not ExitProcess (nor the C runtime's exit, which ends in it): that runs
  // the libraries' and the threads' detach code after ending the other
  // threads, and waits for ever on any lock one of them held.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  std::_Exit(code);
}

}  // namespace ozo
