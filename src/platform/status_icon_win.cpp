// The notification-area icon on Shell_NotifyIconW. A thread of its own
// ("ozo-tray-window") owns a hidden window that receives the icon's mouse
// messages, shows the menu and reports the chosen item on the channel.
//
// The window is a hidden top-level one, not a message-only window: those
// never get the "TaskbarCreated" broadcast that asks for the icon again
// after Explorer restarts, and cannot become the foreground window, which
// the menu needs to close when the player clicks elsewhere.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <mutex>
#include <optional>

#include "platform/status_icon.h"
#include "platform/status_icon_start.h"
#include "platform/status_icon_win.h"
#include "platform/win_text.h"

namespace ozo {

namespace win {

std::vector<std::uint8_t> shrink_icon_pixels(int width, int height, std::span<const std::uint8_t> rgba, int side) {
  std::vector<std::uint8_t> in(rgba.begin(), rgba.end());
  if (side <= 0 || width != height || width <= side ||
      in.size() != static_cast<std::size_t>(width) * height * 4)
    return in;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(side) * side * 4, 0);
  for (int oy = 0; oy < side; ++oy) {
    for (int ox = 0; ox < side; ++ox) {
      // Source pixels whose top-left corner falls in this output pixel.
      const int x0 = ox * width / side, x1 = (ox + 1) * width / side;
      const int y0 = oy * height / side, y1 = (oy + 1) * height / side;
      double r = 0, g = 0, b = 0, a = 0;
      int n = 0;
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          const std::uint8_t* p = &in[(static_cast<std::size_t>(y) * width + x) * 4];
          r += p[0] * double(p[3]);
          g += p[1] * double(p[3]);
          b += p[2] * double(p[3]);
          a += p[3];
          ++n;
        }
      }
      std::uint8_t* q = &out[(static_cast<std::size_t>(oy) * side + ox) * 4];
      if (n == 0 || a == 0) continue;
      q[0] = static_cast<std::uint8_t>(std::lround(r / a));
      q[1] = static_cast<std::uint8_t>(std::lround(g / a));
      q[2] = static_cast<std::uint8_t>(std::lround(b / a));
      q[3] = static_cast<std::uint8_t>(std::lround(a / n));
    }
  }
  return out;
}

void* icon_from_rgba(int width, int height, std::span<const std::uint8_t> rgba) {
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) return nullptr;
  BITMAPV5HEADER h{};
  h.bV5Size = sizeof h;
  h.bV5Width = width;
  h.bV5Height = -height;  // top-down rows, as the pixels come
  h.bV5Planes = 1;
  h.bV5BitCount = 32;
  h.bV5Compression = BI_BITFIELDS;
  h.bV5RedMask = 0x00FF0000;
  h.bV5GreenMask = 0x0000FF00;
  h.bV5BlueMask = 0x000000FF;
  h.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour || !bits) {
    if (colour) DeleteObject(colour);
    return nullptr;
  }
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    out[i + 0] = rgba[i + 2];
    out[i + 1] = rgba[i + 1];
    out[i + 2] = rgba[i + 0];
    out[i + 3] = rgba[i + 3];
  }
  GdiFlush();
  // With an alpha channel in the colour bitmap the mask is not consulted;
  // it must still exist.
  HBITMAP mask = CreateBitmap(width, height, 1, 1, nullptr);
  if (!mask) {
    DeleteObject(colour);
    return nullptr;
  }
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(colour);
  DeleteObject(mask);
  return icon;
}

void* tray_menu(std::span<const StatusMenuEntry> entries) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return nullptr;
  unsigned command = kTrayFirstCommand;
  for (const StatusMenuEntry& e : entries) {
    BOOL ok = FALSE;
    if (e.separator) {
      ok = AppendMenuW(menu, MF_SEPARATOR, command, nullptr);
    } else {
      std::wstring text;
      for (wchar_t c : wide(e.text)) {
        text.push_back(c);
        if (c == L'&') text.push_back(L'&');
      }
      ok = AppendMenuW(menu, MF_STRING | MF_ENABLED, command, text.c_str());
    }
    if (!ok) {
      DestroyMenu(menu);
      return nullptr;
    }
    ++command;
  }
  return menu;
}

std::string tray_item_id(const std::vector<std::string>& ids, unsigned command) {
  if (command < kTrayFirstCommand || command - kTrayFirstCommand >= ids.size()) return {};
  return ids[command - kTrayFirstCommand];
}

}  // namespace win

namespace {

constexpr wchar_t kWindowClass[] = L"OZO.Launcher.TrayWindow";
constexpr UINT kIconMessage = WM_APP + 1;   // the icon's mouse messages
constexpr UINT kRemoveMessage = WM_APP + 2;  // the icon was dropped
constexpr UINT kIconId = 1;

// Windows whose icon is up, for remove_status_icons_now.
std::mutex g_live_mu;
std::vector<HWND> g_live;

struct Shared : StatusIconState {
  HWND window = nullptr;  // set once the icon is up, under `mu` once it is

  // The window thread only.
  HWND made = nullptr;  // the window build made, reachable or not
  HICON icon = nullptr;
  HMENU menu = nullptr;
  std::wstring tooltip;
  UINT taskbar_created = 0;
};

bool add_icon(Shared& s) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = s.window;
  data.uID = kIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kIconMessage;
  data.hIcon = s.icon;
  // The tooltip field holds 127 characters and a NUL.
  const std::size_t n = std::min<std::size_t>(s.tooltip.size(), std::size(data.szTip) - 1);
  std::wmemcpy(data.szTip, s.tooltip.data(), n);
  data.szTip[n] = L'\0';
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
  std::lock_guard lock(g_live_mu);
  if (std::find(g_live.begin(), g_live.end(), s.window) == g_live.end()) g_live.push_back(s.window);
  return true;
}

void delete_icon(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kIconId;
  Shell_NotifyIconW(NIM_DELETE, &data);
}

void remove_icon(Shared& s) {
  {
    std::lock_guard lock(g_live_mu);
    std::erase(g_live, s.window);
  }
  delete_icon(s.window);
}

void show_menu(Shared& s, HWND window) {
  POINT at{};
  GetCursorPos(&at);
  // Without being the foreground window the menu would stay open after a
  // click elsewhere; the posted message lets it close on the next one.
  SetForegroundWindow(window);
  const UINT command = static_cast<UINT>(TrackPopupMenu(
      s.menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, window, nullptr));
  PostMessageW(window, WM_NULL, 0, 0);
  if (command == 0) return;
  if (std::string id = win::tray_item_id(s.ids, command); !id.empty()) s.events.send(std::move(id));
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* s = reinterpret_cast<Shared*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (s) {
    if (message == kIconMessage) {
      // Either button opens the menu; the icon itself does nothing else.
      const UINT mouse = LOWORD(lparam);
      if (mouse == WM_LBUTTONUP || mouse == WM_RBUTTONUP || mouse == WM_CONTEXTMENU) show_menu(*s, window);
      return 0;
    }
    if (s->taskbar_created != 0 && message == s->taskbar_created) {
      add_icon(*s);
      return 0;
    }
    if (message == kRemoveMessage) {
      remove_icon(*s);
      DestroyWindow(window);
      return 0;
    }
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool register_window_class() {
  static const bool registered = [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = window_proc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = kWindowClass;
    return RegisterClassExW(&c) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

// On the window thread: everything up to the icon in the notification area.
std::optional<StatusIconError> build(Shared& s, const StatusIconSpec& desc) {
  const int side = GetSystemMetrics(SM_CXSMICON);
  const std::vector<std::uint8_t> pixels = win::shrink_icon_pixels(desc.width, desc.height, desc.rgba, side);
  const bool shrunk = pixels.size() != desc.rgba.size();
  s.icon = static_cast<HICON>(
      win::icon_from_rgba(shrunk ? side : desc.width, shrunk ? side : desc.height, pixels));
  if (!s.icon) return StatusIconError{StatusIconStage::Icon, "CreateIconIndirect: " + win::last_error_text()};

  s.menu = static_cast<HMENU>(win::tray_menu(desc.menu));
  if (!s.menu) return StatusIconError{StatusIconStage::Menu, "AppendMenuW: " + win::last_error_text()};
  s.ids = status_menu_ids(desc.menu);

  if (!register_window_class()) return StatusIconError{StatusIconStage::Entry, "RegisterClassExW: " + win::last_error_text()};
  // No title: the launcher's window is found by its title, this one must not be.
  s.window = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  if (!s.window) return StatusIconError{StatusIconStage::Entry, "CreateWindowExW: " + win::last_error_text()};
  s.made = s.window;
  SetWindowLongPtrW(s.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&s));
  s.taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  s.tooltip = win::wide(desc.tooltip);
  if (!add_icon(s)) return StatusIconError{StatusIconStage::Entry, "Shell_NotifyIconW: " + win::last_error_text()};
  return std::nullopt;
}

// The window is no longer reachable through `s` when this runs.
void release(Shared& s, HWND window) {
  if (window && IsWindow(window)) DestroyWindow(window);
  if (s.menu) DestroyMenu(s.menu);
  if (s.icon) DestroyIcon(s.icon);
  s.menu = nullptr;
  s.icon = nullptr;
}

class WinStatusIcon final : public StatusIcon {
 public:
  explicit WinStatusIcon(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~WinStatusIcon() override {
    std::lock_guard lock(shared_->mu);
    if (shared_->window) PostMessageW(shared_->window, kRemoveMessage, 0, 0);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace

void remove_status_icons_now() {
  std::lock_guard lock(g_live_mu);
  for (HWND window : g_live) delete_icon(window);
  g_live.clear();
}

// Windows always has a notification area; Explorer not running yet only
// makes the first NIM_ADD fail.
bool status_notifier_host_present(std::chrono::milliseconds) { return true; }

std::expected<StatusIconParts, StatusIconError> create_status_icon(const StatusIconSpec& desc) {
  auto shared = std::make_shared<Shared>();
  StatusIconSteps steps{
      .build = [shared, desc] { return build(*shared, desc); },
      .run =
          [shared] {
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
              TranslateMessage(&msg);
              DispatchMessageW(&msg);
            }
          },
      .undo = [shared] { remove_icon(*shared); },
      .finish =
          [shared] {
            {
              std::lock_guard lock(shared->mu);
              shared->window = nullptr;
            }
            release(*shared, shared->made);
          },
  };
  return start_status_icon(shared, "ozo-tray-window", std::move(steps),
                           [shared] { return std::make_shared<WinStatusIcon>(shared); });
}

}  // namespace ozo
