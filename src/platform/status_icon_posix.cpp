#include "platform/status_icon.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/files.h"
#include "platform/single_instance.h"
#include "platform/status_icon_start.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIconName = "ozo-launcher-tray";
// The indicator's object path: the library's own, from the id given below.
constexpr const char* kIndicatorId = "ozo-launcher";
constexpr const char* kItemPath = "/org/ayatana/NotificationItem/ozo_launcher";
// How often the GTK thread looks whether the host took the icon, and how
// many times it offers the icon itself.
constexpr guint kOfferCheckSeconds = 3;
constexpr int kOffers = 5;

// GTK and the indicator library are opened when a tray is first made, on the
// GTK thread, not linked: loading GTK's tree of libraries at process start
// delayed the launcher's first frame, and without a tray host it is never
// needed. The library names are the runtime names of Debian's packages.
struct GtkApi {
  decltype(&gtk_init_check) init_check;
  decltype(&gtk_main) main;
  decltype(&gtk_main_quit) main_quit;
  decltype(&gtk_menu_new) menu_new;
  decltype(&gtk_menu_item_new_with_label) menu_item_new_with_label;
  decltype(&gtk_separator_menu_item_new) separator_menu_item_new;
  decltype(&gtk_menu_shell_append) menu_shell_append;
  decltype(&gtk_widget_show_all) widget_show_all;
  decltype(&gtk_widget_destroy) widget_destroy;
  decltype(&gdk_pixbuf_new_from_bytes) pixbuf_new_from_bytes;
  decltype(&gdk_pixbuf_save_to_buffer) pixbuf_save_to_buffer;
  decltype(&app_indicator_new) indicator_new;
  decltype(&app_indicator_set_icon_theme_path) indicator_set_icon_theme_path;
  decltype(&app_indicator_set_icon_full) indicator_set_icon_full;
  decltype(&app_indicator_set_title) indicator_set_title;
  decltype(&app_indicator_set_menu) indicator_set_menu;
  decltype(&app_indicator_set_status) indicator_set_status;
};

// The loaded entry points, or why they could not be loaded. Loaded once and
// kept for the life of the process (GTK cannot be unloaded).
const std::expected<GtkApi, std::string>& gtk_api() {
  static const std::expected<GtkApi, std::string> api = []() -> std::expected<GtkApi, std::string> {
    // The indicator library brings GTK and GdkPixbuf in as its dependencies;
    // looking symbols up through its handle searches them too.
    void* lib = ::dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = ::dlerror();
      return std::unexpected(why ? why : "libayatana-appindicator3.so.1");
    }
    std::string missing;
    auto load = [&]<typename F>(F& fn, const char* name) {
      fn = reinterpret_cast<F>(::dlsym(lib, name));
      if (!fn && missing.empty()) missing = name;
    };
    GtkApi a{};
    load(a.init_check, "gtk_init_check");
    load(a.main, "gtk_main");
    load(a.main_quit, "gtk_main_quit");
    load(a.menu_new, "gtk_menu_new");
    load(a.menu_item_new_with_label, "gtk_menu_item_new_with_label");
    load(a.separator_menu_item_new, "gtk_separator_menu_item_new");
    load(a.menu_shell_append, "gtk_menu_shell_append");
    load(a.widget_show_all, "gtk_widget_show_all");
    load(a.widget_destroy, "gtk_widget_destroy");
    load(a.pixbuf_new_from_bytes, "gdk_pixbuf_new_from_bytes");
    load(a.pixbuf_save_to_buffer, "gdk_pixbuf_save_to_buffer");
    load(a.indicator_new, "app_indicator_new");
    load(a.indicator_set_icon_theme_path, "app_indicator_set_icon_theme_path");
    load(a.indicator_set_icon_full, "app_indicator_set_icon_full");
    load(a.indicator_set_title, "app_indicator_set_title");
    load(a.indicator_set_menu, "app_indicator_set_menu");
    load(a.indicator_set_status, "app_indicator_set_status");
    if (!missing.empty()) return std::unexpected("missing " + missing);
    return a;
  }();
  return api;
}

// The session bus address, without GLib's fallback of auto-launching a bus.
std::optional<std::string> session_bus_address() {
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) return std::string(env);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  const fs::path socket = fs::path(runtime) / "bus";
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

// State shared between the caller and the GTK thread.
struct Shared : StatusIconState {
  // GTK thread only.
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GDBusConnection* bus = nullptr;  // held for the indicator's lifetime
  bool taken = false;  // the host answered a registration of the icon
  int offers = 0;
  guint check = 0;  // the source of check_taken
  GCancellable* offering = nullptr;  // cancelled at teardown: no answer comes to a freed state
};

// Menu items live inside gtk_main, which the GTK thread runs while it holds
// the shared state, so a plain pointer is enough.
struct ItemData {
  Shared* shared;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  item->shared->events.send(item->id);
}

void free_item(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
  if (connected) static_cast<Shared*>(data)->taken = true;
}

// Not called with `data` freed: teardown cancels the call first, and a
// cancelled call ends here with no reply.
void on_offered(GObject* bus, GAsyncResult* result, gpointer data) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (!reply) return;
  g_variant_unref(reply);
  static_cast<Shared*>(data)->taken = true;
}

bool watcher_present(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
      nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

// The indicator library starts its watch of the host and its own fetch of
// the session connection side by side. When the host's name is seen first
// (a loaded machine), it makes its host proxy on no connection (a GLib
// critical is all that shows) and never registers the icon, though it
// exports it once the connection comes. The GTK thread then registers the
// exported icon with the host itself, from the same connection, as the
// library would have. A later restart of the host finds the library's own
// path working. Runs on the GTK thread.
gboolean check_taken(gpointer data) {
  Shared& s = *static_cast<Shared*>(data);
  if (!s.indicator || s.taken || s.offers >= kOffers) {
    s.check = 0;
    return G_SOURCE_REMOVE;
  }
  // A host proxy is there: the library's registration is on its way.
  gboolean connected = FALSE;
  g_object_get(s.indicator, "connected", &connected, nullptr);
  // Without a host the library itself waits for one.
  if (connected || !watcher_present(s.bus)) return G_SOURCE_CONTINUE;
  if (s.offers++ == 0) std::fprintf(stderr, "tray: the icon was not registered with the tray host, registering it\n");
  g_dbus_connection_call(s.bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem", g_variant_new("(s)", kItemPath),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, s.offering, on_offered, &s);
  return G_SOURCE_CONTINUE;
}

// Runs on the GTK thread: removes the icon and leaves gtk_main.
gboolean teardown(gpointer data) {
  auto* holder = static_cast<std::shared_ptr<Shared>*>(data);
  Shared& s = **holder;
  const GtkApi& gtk = *gtk_api();
  if (s.check) g_source_remove(s.check);
  s.check = 0;
  if (s.offering) {
    g_cancellable_cancel(s.offering);
    g_object_unref(s.offering);
    s.offering = nullptr;
  }
  if (s.indicator) {
    g_signal_handlers_disconnect_by_data(s.indicator, &s);
    gtk.indicator_set_status(s.indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(s.indicator);
    s.indicator = nullptr;
  }
  if (s.menu) {
    gtk.widget_destroy(s.menu);
    s.menu = nullptr;
  }
  if (s.bus) {
    g_object_unref(s.bus);
    s.bus = nullptr;
  }
  delete holder;
  gtk.main_quit();
  return G_SOURCE_REMOVE;
}

class GtkStatusIcon final : public StatusIcon {
 public:
  explicit GtkStatusIcon(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~GtkStatusIcon() override { g_idle_add(teardown, new std::shared_ptr<Shared>(shared_)); }

 private:
  std::shared_ptr<Shared> shared_;
};

std::optional<StatusIconError> build_on_gtk_thread(Shared& s, const StatusIconSpec& desc) {
  const auto& loaded = gtk_api();
  if (!loaded) return StatusIconError{StatusIconStage::Entry, "GTK could not be loaded: " + loaded.error()};
  const GtkApi& gtk = *loaded;
  if (!gtk.init_check(nullptr, nullptr)) return StatusIconError{StatusIconStage::Entry, "GTK could not open the display"};

  // Icon: the indicator takes a themed name, so the picture goes into a
  // private folder given as the icon theme path.
  const std::size_t expected = static_cast<std::size_t>(desc.width) * desc.height * 4;
  if (desc.width <= 0 || desc.height <= 0 || desc.rgba.size() != expected)
    return StatusIconError{StatusIconStage::Icon, "icon pixels do not match its size"};
  GBytes* bytes = g_bytes_new(desc.rgba.data(), desc.rgba.size());
  GdkPixbuf* pixbuf =
      gtk.pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, desc.width, desc.height, desc.width * 4);
  g_bytes_unref(bytes);
  if (!pixbuf) return StatusIconError{StatusIconStage::Icon, "pixbuf"};
  gchar* png = nullptr;
  gsize png_size = 0;
  GError* err = nullptr;
  const bool encoded = gtk.pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", &err, nullptr);
  g_object_unref(pixbuf);
  if (!encoded) {
    std::string text = err ? err->message : "png";
    if (err) g_error_free(err);
    return StatusIconError{StatusIconStage::Icon, text};
  }
  auto dir = single_instance_lock_dir();
  Result<void> saved = dir ? write_file_atomic(*dir / (std::string(kIconName) + ".png"), std::string_view(png, png_size))
                           : Result<void>(fail(dir.error()));
  g_free(png);
  if (!saved) return StatusIconError{StatusIconStage::Icon, saved.error().text()};

  // Menu.
  GtkWidget* menu = gtk.menu_new();
  if (!menu) return StatusIconError{StatusIconStage::Menu, "gtk_menu_new"};
  g_object_ref_sink(menu);
  const std::vector<std::string> ids = status_menu_ids(desc.menu);
  for (std::size_t i = 0; i < desc.menu.size(); ++i) {
    if (desc.menu[i].separator) {
      gtk.menu_shell_append(reinterpret_cast<GtkMenuShell*>(menu), gtk.separator_menu_item_new());
      continue;
    }
    GtkWidget* item = gtk.menu_item_new_with_label(desc.menu[i].text.c_str());
    if (!item) {
      g_object_unref(menu);
      return StatusIconError{StatusIconStage::Menu, "gtk_menu_item_new_with_label"};
    }
    g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new ItemData{&s, ids[i]}, free_item,
                          GConnectFlags(0));
    gtk.menu_shell_append(reinterpret_cast<GtkMenuShell*>(menu), item);
  }
  s.ids = ids;
  gtk.widget_show_all(menu);

  // The indicator talks over GLib's shared session connection. Taking it here
  // turns an unreachable bus into an error instead of an icon that never
  // registers, and stops GLib from raising SIGTERM on the whole launcher when
  // the bus goes away under it.
  GError* bus_err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_err);
  if (!bus) {
    std::string text = bus_err ? bus_err->message : "session bus";
    if (bus_err) g_error_free(bus_err);
    g_object_unref(menu);
    return StatusIconError{StatusIconStage::Entry, text};
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  s.bus = bus;

  AppIndicator* indicator =
      gtk.indicator_new(kIndicatorId, std::string(kIconName).c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) {
    g_object_unref(menu);
    g_object_unref(bus);
    s.bus = nullptr;
    return StatusIconError{StatusIconStage::Entry, "app_indicator_new"};
  }
  gtk.indicator_set_icon_theme_path(indicator, dir->c_str());
  gtk.indicator_set_icon_full(indicator, std::string(kIconName).c_str(), desc.tooltip.c_str());
  gtk.indicator_set_title(indicator, desc.tooltip.c_str());
  gtk.indicator_set_menu(indicator, reinterpret_cast<GtkMenu*>(menu));
  gtk.indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  g_signal_connect_data(indicator, "connection-changed", G_CALLBACK(on_connection_changed), &s, nullptr,
                        GConnectFlags(0));
  s.indicator = indicator;
  s.menu = menu;
  s.offering = g_cancellable_new();
  s.check = g_timeout_add_seconds(kOfferCheckSeconds, check_taken, &s);
  return std::nullopt;
}

}  // namespace

bool status_notifier_host_present(std::chrono::milliseconds timeout) {
  auto address = session_bus_address();
  if (!address) return false;
  GError* err = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!bus) {
    if (err) g_error_free(err);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(timeout.count()), nullptr, &err);
  bool present = false;
  if (reply) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    present = owned;
    g_variant_unref(reply);
  }
  if (err) g_error_free(err);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return present;
}

std::expected<StatusIconParts, StatusIconError> create_status_icon(const StatusIconSpec& desc) {
  if (!status_notifier_host_present())
    return std::unexpected(StatusIconError{StatusIconStage::NoHost, "no StatusNotifier host on the session bus"});

  auto shared = std::make_shared<Shared>();
  StatusIconSteps steps{
      .build = [shared, desc] { return build_on_gtk_thread(*shared, desc); },
      .run = [] { gtk_api()->main(); },
      .undo =
          [shared] {
            if (shared->check) g_source_remove(shared->check);
            if (shared->offering) g_object_unref(shared->offering);
            if (shared->indicator) {
              g_signal_handlers_disconnect_by_data(shared->indicator, shared.get());
              g_object_unref(shared->indicator);
            }
            if (shared->menu) gtk_api()->widget_destroy(shared->menu);
            if (shared->bus) g_object_unref(shared->bus);
          },
  };
  return start_status_icon(shared, "ozo-tray-gtk", std::move(steps),
                           [shared] { return std::make_shared<GtkStatusIcon>(shared); });
}

void remove_status_icons_now() {}

}  // namespace ozo
