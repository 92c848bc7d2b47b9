#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "platform/stop_request.h"

namespace ozo {

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_stop = false;

BOOL WINAPI on_console_event(DWORD event) {
  {
    std::lock_guard lock(g_mutex);
    g_stop = true;
  }
  g_changed.notify_all();
  // Closing the console ends the process as soon as this returns: a moment
  // for the main thread to finish its last words.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(2000);
  return TRUE;
}

}  // namespace

void catch_stop_requests() { SetConsoleCtrlHandler(on_console_event, TRUE); }

bool wait_for_stop_request(std::chrono::milliseconds timeout) {
  std::unique_lock lock(g_mutex);
  return g_changed.wait_for(lock, timeout, [] { return g_stop; });
}

}  // namespace ozo
