// The launcher's own window as the App commands it. Besides the restore,
// show and raise requests that workers may send (LauncherWindow), the UI
// thread hides the top-level window and sends the toolkit's viewport
// commands for the window being drawn.
#pragma once

#include <optional>
#include <variant>

#include "platform/launcher_window.h"

namespace ozo {

struct WindowSize {
  float width = 0.0f;
  float height = 0.0f;
  bool operator==(const WindowSize&) const = default;
};

struct ScreenArea {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  bool operator==(const ScreenArea&) const = default;
};

namespace viewport_commands {
// The user asked to close the window; the launcher stays.
struct CancelClose {
  bool operator==(const CancelClose&) const = default;
};
struct Minimise {
  bool operator==(const Minimise&) const = default;
};
struct InnerSize {
  WindowSize size;
  bool operator==(const InnerSize&) const = default;
};
struct MinInnerSize {
  WindowSize size;
  bool operator==(const MinInnerSize&) const = default;
};
struct Resizable {
  bool on = false;
  bool operator==(const Resizable&) const = default;
};
// Normal level when false (the splash is kept on top).
struct AlwaysOnTop {
  bool on = false;
  bool operator==(const AlwaysOnTop&) const = default;
};
struct OuterPosition {
  float x = 0.0f;
  float y = 0.0f;
  bool operator==(const OuterPosition&) const = default;
};
struct Focus {
  bool operator==(const Focus&) const = default;
};
}  // namespace viewport_commands

using ViewportCommand =
    std::variant<viewport_commands::CancelClose, viewport_commands::Minimise, viewport_commands::InnerSize,
                 viewport_commands::MinInnerSize, viewport_commands::Resizable, viewport_commands::AlwaysOnTop,
                 viewport_commands::OuterPosition, viewport_commands::Focus>;

class AppWindow : public LauncherWindow {
 public:
  // The top-level window is found and shown on screen.
  virtual bool visible() const = 0;
  // Hides the top-level window (nothing when it is not found).
  virtual void hide() = 0;
  virtual void viewport(ViewportCommand command) = 0;
  // Size of the monitor the window is on; none when the toolkit cannot tell.
  virtual std::optional<WindowSize> monitor_size() const = 0;
  // The part of the window's monitor that windows may take (without task
  // bars and docks), in points and desktop coordinates; none when unknown.
  virtual std::optional<ScreenArea> work_area() const { return std::nullopt; }
};

// Top-left corner that centres `window` on `monitor`, per axis
// max(0, (monitor − window) × 0.5) with a result that is not a number
// counting as 0; `fallback` when the monitor size is unknown.
viewport_commands::OuterPosition centred_position(const std::optional<WindowSize>& monitor, WindowSize window,
                                                  viewport_commands::OuterPosition fallback);

struct WindowPlacement {
  WindowSize size;
  viewport_commands::OuterPosition position;
  bool operator==(const WindowPlacement&) const = default;
};
// `wanted` at `at` where that lies inside `work`; otherwise each side that is
// too long cut to whole points of the work area, and the corner moved as
// little as keeps the whole window (its title bar first) inside it.
// Unchanged when the work area is unknown or empty.
WindowPlacement fit_to_work_area(WindowSize wanted, viewport_commands::OuterPosition at,
                                 const std::optional<ScreenArea>& work);

}  // namespace ozo
