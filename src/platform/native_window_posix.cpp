/*
 * Finds, shows, hides and inspects top-level X11 windows over one XCB connection shared by the
 * whole process. The window operations run as bodies inside Connection::with, which holds the
 * lock, connects on demand and flushes afterwards. A search goes two levels down the window tree
 * and accepts a window by its title, declared process and host; the launcher lookup keeps its
 * first hit in an atomic. Failed requests come back as null replies, so a vanished window reads as
 * a missing value.
 */
#include "platform/native_window.h"

#include <sys/stat.h>
#include <unistd.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace ozo {
namespace {

// XCB replies are malloc'd blocks that the caller must release with free, not delete.
template <class T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

// ICCCM WM_STATE values.
constexpr std::uint32_t kIconicState = 3;

// One process-wide connection, used under a lock by whichever thread asks.
class Connection {
 public:
  // Runs `body` with a live connection; false when there is no display.
  template <class F>
  bool with(F&& body) {
    // Held while the body runs, so a body must not call with() again: the mutex is not recursive.
    std::lock_guard lock(mu_);
    // An XCB connection in error stays in error; dropping it lets this same call connect afresh,
    // for example after the X server restarted.
    if (conn_ && xcb_connection_has_error(conn_)) {
      xcb_disconnect(conn_);
      conn_ = nullptr;
    }
    if (!conn_) {
      const char* display = std::getenv("DISPLAY");
      // Failure leaves conn_ null, so the next call tries again.
      if (!display || !*display) return false;
      int screen_index = 0;
      xcb_connection_t* c = xcb_connect(display, &screen_index);
      // xcb_connect returns an object even when it fails, and that object still has to be
      // disconnected.
      if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
      }
      // Steps to the screen that DISPLAY selects: for ":0.1" the index is 1 and the loop advances
      // once.
      xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
      for (int i = 0; i < screen_index && it.rem; ++i) xcb_screen_next(&it);
      if (!it.rem) {
        xcb_disconnect(c);
        return false;
      }
      conn_ = c;
      root_ = it.data->root;
      // Atom numbers hold for one server run, so those learned over an earlier connection are
      // forgotten.
      atoms_ = {};
    }
    body(conn_, root_);
    // Requests without a reply, such as map and unmap, could otherwise wait in the output buffer.
    xcb_flush(conn_);
    return true;
  }

  // Call it from inside a with() body: atoms_ has no lock of its own. A name costs a round trip to
  // the server the first time and is then served from the list.
  xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    for (const auto& [n, a] : atoms_)
      if (n == name) return a;
    auto reply = XcbReply<xcb_intern_atom_reply_t>(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    // A failed request is not remembered, so the next use asks again.
    if (a != XCB_ATOM_NONE) atoms_.emplace_back(name, a);
    return a;
  }

 private:
  std::mutex mu_;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  std::vector<std::pair<std::string, xcb_atom_t>> atoms_;
};

Connection& connection() {
  static Connection* c = new Connection();  // lives until exit; workers may still use it
  return *c;
}

// Reads a property of 8-bit text. The length 1024 counts four-byte units, so at most 4,096 bytes
// come back and a longer text is cut there.
std::optional<std::string> text_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
  if (property == XCB_ATOM_NONE) return std::nullopt;
  auto reply = XcbReply<xcb_get_property_reply_t>(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1024), nullptr));
  if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) return std::nullopt;
  const char* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  std::string value(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  // WM_CLIENT_MACHINE and WM_NAME may carry a trailing NUL.
  while (!value.empty() && value.back() == '\0') value.pop_back();
  return value;
}

std::optional<std::uint32_t> cardinal_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                               xcb_atom_t type) {
  if (property == XCB_ATOM_NONE) return std::nullopt;
  auto reply = XcbReply<xcb_get_property_reply_t>(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1), nullptr));
  // An empty property, or one of another type, arrives without data, so the length is checked
  // before four bytes are copied.
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
  std::uint32_t v = 0;
  std::memcpy(&v, xcb_get_property_value(reply.get()), sizeof v);
  return v;
}

std::optional<std::string> window_title(Connection& conn, xcb_connection_t* c, xcb_window_t w) {
  if (auto utf8 = text_property(c, w, conn.atom(c, "_NET_WM_NAME"), conn.atom(c, "UTF8_STRING"))) return utf8;
  return text_property(c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
}

// Copies the ids out before the reply is freed. X lists them from bottom to top, and a window may
// be gone by the time its id is used.
std::vector<xcb_window_t> children(xcb_connection_t* c, xcb_window_t w) {
  auto reply = XcbReply<xcb_query_tree_reply_t>(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
  if (!reply) return {};
  const xcb_window_t* list = xcb_query_tree_children(reply.get());
  return {list, list + xcb_query_tree_children_length(reply.get())};
}

// The title is compared first, so the further property requests and the /proc lookup are spent
// only on windows that carry it.
bool matches(Connection& conn, xcb_connection_t* c, xcb_window_t w, std::string_view title, std::uint32_t uid) {
  auto name = window_title(conn, c, w);
  if (!name || *name != title) return false;
  auto pid = cardinal_property(c, w, conn.atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
  auto machine = text_property(c, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_GET_PROPERTY_TYPE_ANY);
  return window_owner_is(pid, machine, uid);
}

std::optional<NativeWindow> search(Connection& conn, xcb_connection_t* c, xcb_window_t root, std::string_view title,
                                   std::uint32_t uid) {
  // All direct children of the root are tried before the second pass looks inside them, so an
  // unframed match wins over a framed one.
  const auto top = children(c, root);
  for (xcb_window_t w : top)
    if (matches(conn, c, w, title, uid)) return w;
  // Client windows inside window-manager frames.
  for (xcb_window_t frame : top)
    for (xcb_window_t w : children(c, frame))
      if (matches(conn, c, w, title, uid)) return w;
  return std::nullopt;
}

// Managers that follow EWMH set this property on the root window; its presence is enough here, the
// value is not used.
bool has_window_manager(Connection& conn, xcb_connection_t* c, xcb_window_t root) {
  return cardinal_property(c, root, conn.atom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).has_value();
}

void send_root_message(Connection& conn, xcb_connection_t* c, xcb_window_t root, xcb_window_t w, const char* type,
                       std::uint32_t data0) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = w;
  ev.type = conn.atom(c, type);
  ev.data.data32[0] = data0;
  if (ev.type == XCB_ATOM_NONE) return;
  // Window managers select substructure redirection on the root, so this mask is what delivers the
  // message to them.
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
}

// 0 means not found yet, as no X window has that id.
std::atomic<NativeWindow> g_cached_window{0};

}  // namespace

bool window_owner_is(std::optional<std::uint32_t> pid, const std::optional<std::string>& client_machine, std::uint32_t uid) {
  if (!pid || *pid == 0) return false;
  // A missing or empty machine name is no objection; the process check below then decides alone.
  if (client_machine && !client_machine->empty()) {
    // The last byte is held back, so the zeroed buffer stays terminated even if the name fills the
    // rest.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || *client_machine != host) return false;
  }
  struct stat st {};
  const std::string proc = "/proc/" + std::to_string(*pid);
  // A process that has exited has no /proc entry, so stat fails and the answer is false.
  return ::stat(proc.c_str(), &st) == 0 && st.st_uid == uid;
}

std::optional<NativeWindow> find_window_by_title(std::string_view title, std::uint32_t uid) {
  std::optional<NativeWindow> found;
  Connection& conn = connection();
  // With no display the body does not run and the result stays empty.
  conn.with([&](xcb_connection_t* c, xcb_window_t root) { found = search(conn, c, root, title, uid); });
  return found;
}

std::optional<NativeWindow> find_launcher_window() {
  if (NativeWindow cached = g_cached_window.load(); cached != 0) return cached;
  auto found = find_window_by_title(kLauncherWindowTitle, ::getuid());
  if (found) g_cached_window.store(*found);
  return found;
}

void hide_launcher_window() {
  if (auto w = find_launcher_window()) hide_native_window(*w);
}

void show_native_window(NativeWindow window) {
  Connection& conn = connection();
  conn.with([&](xcb_connection_t* c, xcb_window_t root) {
    // Mapping also takes a minimised window back to its normal state.
    xcb_map_window(c, window);
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    if (has_window_manager(conn, c, root)) {
      // Source 2 (a pager): the request comes from the user, so focus-stealing
      // prevention lets it through.
      send_root_message(conn, c, root, window, "_NET_ACTIVE_WINDOW", 2);
      return;
    }
    // With no manager to act on an activation message, focus is set directly. The X server rejects
    // focus on a window that is not viewable, hence the check; this reply also comes after the map
    // request above was handled.
    auto attrs = XcbReply<xcb_get_window_attributes_reply_t>(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE)
      xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  });
}

void hide_native_window(NativeWindow window) {
  Connection& conn = connection();
  conn.with([&](xcb_connection_t* c, xcb_window_t root) {
    // ICCCM withdrawal: unmap, then tell the window manager.
    xcb_unmap_window(c, window);
    // A minimised window is already unmapped, so unmapping it again produces no event; this
    // synthetic one tells the manager to withdraw it all the same.
    xcb_unmap_notify_event_t ev{};
    ev.response_type = XCB_UNMAP_NOTIFY;
    ev.event = root;
    ev.window = window;
    ev.from_configure = 0;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
  });
}

bool native_window_visible(NativeWindow window) {
  bool visible = false;
  Connection& conn = connection();
  conn.with([&](xcb_connection_t* c, xcb_window_t) {
    auto attrs = XcbReply<xcb_get_window_attributes_reply_t>(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!attrs) return;
    if (attrs->map_state == XCB_MAP_STATE_VIEWABLE) {
      visible = true;
      return;
    }
    // An unmapped window is either minimised or withdrawn, and WM_STATE tells the two apart. A
    // missing property compares unequal to kIconicState, so it counts as hidden.
    const xcb_atom_t wm_state = conn.atom(c, "WM_STATE");
    visible = cardinal_property(c, window, wm_state, wm_state) == kIconicState;
  });
  return visible;
}

namespace {

// Both methods go through the cached lookup. Until the first hit each call searches again, so a
// window that opens later is still found; a command sent before that is dropped, not queued.
class NativeLauncherWindow final : public LauncherWindow {
 public:
  bool exists() const override { return find_launcher_window().has_value(); }
  void command(WindowCommand c) override {
    auto w = find_launcher_window();
    if (!w) return;
    // Mapping restores and shows in one request; raising focuses as well.
    if (c == WindowCommand::Raise || c == WindowCommand::Show || c == WindowCommand::Restore) show_native_window(*w);
  }
};

}  // namespace

LauncherWindowHandle native_launcher_window() { return std::make_shared<NativeLauncherWindow>(); }

// Xlib needs this call before its others once several threads use it; the XCB connection above
// does its own locking.
void prepare_window_system_for_threads() { XInitThreads(); }

}  // namespace ozo
