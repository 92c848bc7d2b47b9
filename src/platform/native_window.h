// The launcher's top-level window as the X server (or Windows) sees it: found
// by its title from any thread or from a second launcher process, then shown,
// hidden or brought to the front without going through GLFW. Uses its own XCB
// connection, so it never touches the UI thread's Xlib display, and a window
// that vanishes between two requests is an error value, not a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/launcher_window.h"

namespace ozo {

inline constexpr std::string_view kLauncherWindowTitle = "OZO Launcher";

// An X11 window id, or an HWND (whose significant bits are 32).
using NativeWindow = std::uint32_t;

// First thing in the program, before any thread starts: GLFW, the tray's
// thread and the window lookup each talk to the window system from their
// own threads (XInitThreads on X11; nothing to do on Windows).
void prepare_window_system_for_threads();

// The launcher window: the first successful lookup is cached for the life of
// the process and never checked again; a miss caches nothing.
std::optional<NativeWindow> find_launcher_window();

// Looks the window up and hides it when found.
void hide_launcher_window();

// Restore (from minimised or hidden), show, then bring to the front and focus.
void show_native_window(NativeWindow window);
// Withdraws the window: it leaves the screen and the task bar.
void hide_native_window(NativeWindow window);
// Mapped on screen or minimised (as opposed to hidden). False when the window
// is gone or there is no display.
bool native_window_visible(NativeWindow window);

// An uncached search among the top-level windows (children of the root and
// their children, so that frames of a reparenting window manager are looked
// through) for the first window titled exactly `title` whose owning process
// belongs to `uid`. Windows that do not name their process are skipped.
std::optional<NativeWindow> find_window_by_title(std::string_view title, std::uint32_t uid);

// Whether a window's self-declared owner is a process of `uid` on this
// machine: `client_machine` (WM_CLIENT_MACHINE), when present, must be this
// host, and /proc/<pid> must belong to `uid`.
bool window_owner_is(std::optional<std::uint32_t> pid, const std::optional<std::string>& client_machine, std::uint32_t uid);

// LauncherWindow over the X11 calls above, for workers that want the window
// back (the game-exit watcher).
LauncherWindowHandle native_launcher_window();

}  // namespace ozo
