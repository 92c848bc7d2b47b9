/*
 * Finds the launcher's window by its title and shows, hides or raises it. The first match is kept
 * in one atomic id shared by the free functions and by the LauncherWindow object handed out at the
 * end, which holds no window itself. Ids become HWNDs again just before a system call.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <atomic>

#include "platform/native_window.h"
#include "platform/win_text.h"

namespace ozo {

namespace {

std::atomic<NativeWindow> g_cached_window{0};

// The low 32 bits are sign-extended, as Windows does for handles shared between 32-bit and 64-bit
// code: 0xFFFF1234 becomes 0xFFFFFFFFFFFF1234 in a 64-bit build.
HWND hwnd_of(NativeWindow w) { return reinterpret_cast<HWND>(static_cast<std::intptr_t>(static_cast<std::int32_t>(w))); }
NativeWindow id_of(HWND h) { return static_cast<NativeWindow>(reinterpret_cast<std::uintptr_t>(h)); }

}  // namespace

std::optional<NativeWindow> find_window_by_title(std::string_view title, std::uint32_t) {
  // Window titles are per desktop session: no other user's windows are seen.
  HWND h = FindWindowW(nullptr, win::wide(title).c_str());
  if (!h) return std::nullopt;
  return id_of(h);
}

// Compares desktop sessions, not users; the other two parameters are ignored. Without a pid, or
// when either session lookup fails, the answer is no.
bool window_owner_is(std::optional<std::uint32_t> pid, const std::optional<std::string>&, std::uint32_t) {
  if (!pid) return false;
  DWORD theirs = 0, ours = 0;
  return ProcessIdToSessionId(*pid, &theirs) && ProcessIdToSessionId(GetCurrentProcessId(), &ours) && theirs == ours;
}

std::optional<NativeWindow> find_launcher_window() {
  if (NativeWindow cached = g_cached_window.load(); cached != 0) return cached;
  auto found = find_window_by_title(kLauncherWindowTitle, 0);
  // Only a hit is stored, so a failed search is repeated on the next call.
  if (found) g_cached_window.store(*found);
  return found;
}

void hide_launcher_window() {
  if (auto w = find_launcher_window()) hide_native_window(*w);
}

void show_native_window(NativeWindow window) {
  HWND h = hwnd_of(window);
  ShowWindow(h, SW_RESTORE);
  ShowWindow(h, SW_SHOW);
  SetForegroundWindow(h);
}

void hide_native_window(NativeWindow window) { ShowWindow(hwnd_of(window), SW_HIDE); }

bool native_window_visible(NativeWindow window) {
  HWND h = hwnd_of(window);
  // IsWindow comes first so that the id of a destroyed window gives false. A minimised window
  // counts as visible.
  return IsWindow(h) && (IsWindowVisible(h) || IsIconic(h));
}

namespace {

class NativeLauncherWindow final : public LauncherWindow {
 public:
  bool exists() const override { return find_launcher_window().has_value(); }
  void command(WindowCommand c) override {
    auto w = find_launcher_window();
    if (!w) return;
    HWND h = hwnd_of(*w);
    switch (c) {
      case WindowCommand::Restore: ShowWindow(h, SW_RESTORE); break;
      case WindowCommand::Show: ShowWindow(h, SW_SHOW); break;
      case WindowCommand::Raise: SetForegroundWindow(h); break;
    }
  }
};

}  // namespace

LauncherWindowHandle native_launcher_window() { return std::make_shared<NativeLauncherWindow>(); }

// Windows' window calls may come from any thread.
void prepare_window_system_for_threads() {}

}  // namespace ozo
