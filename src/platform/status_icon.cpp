#include "platform/status_icon.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/files.h"
#include "core/thread.h"
#include "platform/single_instance.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIconName = "ozo-launcher-tray";
constexpr auto kStartLimit = std::chrono::seconds(10);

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
struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  bool finished_start = false;
  bool abandoned = false;  // the caller stopped waiting
  std::optional<StatusIconError> error;
  std::vector<std::string> ids;

  Sender<std::string> events;  // used on the GTK thread only

  // GTK thread only.
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GDBusConnection* bus = nullptr;  // held for the indicator's lifetime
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

// Runs on the GTK thread: removes the icon and leaves gtk_main.
gboolean teardown(gpointer data) {
  auto* holder = static_cast<std::shared_ptr<Shared>*>(data);
  Shared& s = **holder;
  if (s.indicator) {
    app_indicator_set_status(s.indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(s.indicator);
    s.indicator = nullptr;
  }
  if (s.menu) {
    gtk_widget_destroy(s.menu);
    s.menu = nullptr;
  }
  if (s.bus) {
    g_object_unref(s.bus);
    s.bus = nullptr;
  }
  delete holder;
  gtk_main_quit();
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
  if (!gtk_init_check(nullptr, nullptr)) return StatusIconError{StatusIconStage::Entry, "GTK could not open the display"};

  // Icon: the indicator takes a themed name, so the picture goes into a
  // private folder given as the icon theme path.
  const std::size_t expected = static_cast<std::size_t>(desc.width) * desc.height * 4;
  if (desc.width <= 0 || desc.height <= 0 || desc.rgba.size() != expected)
    return StatusIconError{StatusIconStage::Icon, "icon pixels do not match its size"};
  GBytes* bytes = g_bytes_new(desc.rgba.data(), desc.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, desc.width, desc.height, desc.width * 4);
  g_bytes_unref(bytes);
  if (!pixbuf) return StatusIconError{StatusIconStage::Icon, "pixbuf"};
  gchar* png = nullptr;
  gsize png_size = 0;
  GError* err = nullptr;
  const bool encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", &err, nullptr);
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
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return StatusIconError{StatusIconStage::Menu, "gtk_menu_new"};
  g_object_ref_sink(menu);
  static int serial = 0;
  for (const auto& entry : desc.menu) {
    if (entry.separator) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      s.ids.emplace_back();
      continue;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    if (!item) {
      g_object_unref(menu);
      return StatusIconError{StatusIconStage::Menu, "gtk_menu_item_new_with_label"};
    }
    std::string id = "ozo-tray-item-" + std::to_string(++serial);
    g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new ItemData{&s, id}, free_item,
                          GConnectFlags(0));
    s.ids.push_back(std::move(id));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);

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
      app_indicator_new("ozo-launcher", std::string(kIconName).c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) {
    g_object_unref(menu);
    g_object_unref(bus);
    s.bus = nullptr;
    return StatusIconError{StatusIconStage::Entry, "app_indicator_new"};
  }
  app_indicator_set_icon_theme_path(indicator, dir->c_str());
  app_indicator_set_icon_full(indicator, std::string(kIconName).c_str(), desc.tooltip.c_str());
  app_indicator_set_title(indicator, desc.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  s.indicator = indicator;
  s.menu = menu;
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
  auto [tx, rx] = channel<std::string>();
  shared->events = tx;
  tx.reset();

  const bool started = spawn_named("ozo-tray-gtk", [shared, desc] {
    auto error = build_on_gtk_thread(*shared, desc);
    bool run = false;
    {
      std::lock_guard lock(shared->mu);
      shared->error = error;
      shared->finished_start = true;
      run = !error && !shared->abandoned;
    }
    shared->cv.notify_all();
    if (run) {
      gtk_main();
    } else if (!error) {
      // The caller gave up waiting: take the icon down again.
      if (shared->indicator) g_object_unref(shared->indicator);
      if (shared->menu) gtk_widget_destroy(shared->menu);
      if (shared->bus) g_object_unref(shared->bus);
    }
    shared->events.reset();
  });
  if (!started) {
    shared->events.reset();
    return std::unexpected(StatusIconError{StatusIconStage::Entry, "the GTK thread could not start"});
  }

  std::unique_lock lock(shared->mu);
  if (!shared->cv.wait_for(lock, kStartLimit, [&] { return shared->finished_start; })) {
    shared->abandoned = true;
    return std::unexpected(StatusIconError{StatusIconStage::Entry, "the tray did not come up in time"});
  }
  if (shared->error) return std::unexpected(*shared->error);
  StatusIconParts parts;
  parts.icon = std::make_shared<GtkStatusIcon>(shared);
  parts.ids = shared->ids;
  parts.events = std::move(rx);
  return parts;
}

}  // namespace ozo
