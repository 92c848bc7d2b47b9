// The tray against a real session bus: a private dbus-daemon, a stand-in
// StatusNotifierWatcher played by the test, and menu clicks sent the way a
// desktop's tray host sends them (dbusmenu "Event").
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "launch/run_support.h"
#include "launch/stderr_capture.h"
#include "app/tray.h"
#include "support/scoped_env.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"

extern char** environ;

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs dbus-daemon as a child process listening on <dir>/bus. The constructor returns once the
// socket exists or the wait runs out, so callers check up() first. The destructor stops and reaps
// the child. A pid_ of 0 means no child was started.
class PrivateBus {
 public:
  explicit PrivateBus(const fs::path& dir) : socket_(dir / "bus") {
    const std::string address = "--address=unix:path=" + socket_.string();
    // --nofork keeps the daemon as our direct child, so pid_ is the process that the destructor
    // signals and waits for.
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", address.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp reports failure through its return value and may leave the pid unspecified.
    // Resetting it to 0 keeps the destructor from signalling a wrong process.
    if (::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    // Polls for at most 250 x 20 ms = 5 s, and not at all when the spawn failed.
    for (int i = 0; pid_ && i < 250 && !fs::exists(socket_); ++i) std::this_thread::sleep_for(20ms);
  }
  ~PrivateBus() {
    if (pid_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool up() const { return pid_ && fs::exists(socket_); }
  std::string address() const { return "unix:path=" + socket_.string(); }

 private:
  fs::path socket_;
  pid_t pid_ = 0;
};

TEST(TrayHost, BusWithoutAStatusNotifierWatcherMeansNoTray) {
  test::TempDir runtime;
  PrivateBus bus(runtime.path());
  if (!bus.up()) GTEST_SKIP() << "dbus-daemon is not available";
  // Found through $XDG_RUNTIME_DIR/bus, as a desktop session provides it.
  test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  test::ScopedEnv rt("XDG_RUNTIME_DIR", runtime.path().string());
  EXPECT_FALSE(status_notifier_host_present());
  // The bus answers here, but nobody owns the watcher name. That separates this case from the
  // later ones, where no bus can be reached.
  EXPECT_FALSE(create_tray(nullptr, TrayActions{}).has_value());
}

// The watcher side of StatusNotifierItem, on its own thread and main loop:
// it records which item registered.
class FakeWatcher {
 public:
  // Blocks until run() has finished its setup, successful or not, so a tray created afterwards can
  // find the watcher on the bus. The thread is started in the body, when the mutex, the condition
  // variable and the flags below are already initialised.
  explicit FakeWatcher(const std::string& address) {
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 30s, [&] { return ready_; });
  }
  // The join keeps the members alive until the callbacks, which reach them through a raw pointer,
  // can no longer run.
  ~FakeWatcher() {
    if (loop_) g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
  }
  // Tells whether the watcher name was obtained. ready_ only says that setup ended, which is also
  // true after a failed connection.
  bool ready() {
    std::lock_guard lock(mu_);
    return owned_;
  }
  // (bus name, object path) of the registered item.
  std::optional<std::pair<std::string, std::string>> wait_for_item(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    // The predicate is checked before sleeping, so a registration that came in before this call is
    // returned at once. On timeout the result is empty.
    cv_.wait_for(lock, limit, [&] { return item_.has_value(); });
    return item_;
  }

 private:
  // GDBus dispatches by this description: calls with an undeclared method or other argument types
  // are rejected before on_call, which is why on_call can unpack "(&s)" unchecked.
  static constexpr const char* kXml =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
      "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
      "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
      "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
      "<property name='ProtocolVersion' type='i' access='read'/>"
      "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
      "</interface></node>";

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeWatcher*>(self_ptr);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      // "&s" borrows the string from params, so it is copied into path before the call is
      // answered.
      g_variant_get(params, "(&s)", &service);
      std::string name = sender, path = service;
      // The argument has two accepted forms. "/org/x/Item" from sender ":1.5" gives {":1.5",
      // "/org/x/Item"}, while "org.x.Item" gives {"org.x.Item", "/StatusNotifierItem"}.
      if (!path.empty() && path[0] != '/') {  // a bus name was given instead of a path
        name = path;
        path = "/StatusNotifierItem";
      }
      {
        std::lock_guard lock(self->mu_);
        self->item_ = {name, path};
      }
      self->cv_.notify_all();
    }
    // Reached on each path, RegisterStatusNotifierHost included: a call left unanswered would keep
    // its sender waiting until its timeout. The null value is an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer) {
    std::string_view n = name;
    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (n == "ProtocolVersion") return g_variant_new_int32(0);
    // What remains is RegisteredStatusNotifierItems, always reported as empty. The value's type
    // has to match the "as" declared in kXml.
    return g_variant_new_strv(nullptr, 0);
  }

  void run(const std::string& address) {
    GMainContext* ctx = g_main_context_new();
    // GDBus delivers an object's callbacks to the context that was the thread default when the
    // object was registered. This push must therefore come before the registration, or the loop
    // below would never see the calls.
    g_main_context_push_thread_default(ctx);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    bool owned = false;
    if (bus) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
      // The object is exported before the name is requested, so a client that sees the name can
      // already address the object.
      g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
      g_dbus_node_info_unref(node);
      GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) {
        guint32 code = 0;
        g_variant_get(r, "(u)", &code);
        // Reply code 1 means primary owner. Being queued behind another owner counts as failure.
        owned = code == 1;
        g_variant_unref(r);
      }
    }
    // Made even when the connection failed, so the thread still parks in a loop that the
    // destructor can quit.
    loop_ = g_main_loop_new(ctx, FALSE);
    {
      // loop_ is assigned before this lock is taken, and the constructor waits under the same
      // mutex, so the owning thread sees loop_ once it sees ready_.
      std::lock_guard lock(mu_);
      ready_ = true;
      owned_ = owned;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool owned_ = false;
  std::optional<std::pair<std::string, std::string>> item_;
};

// A host's side of the menu: finds an entry by its label and clicks it.
class HostMenu {
 public:
  // Asks the item for its "Menu" property to learn where the menu object lives. Any failure leaves
  // menu_path_ empty, which ok() reports.
  HostMenu(const std::string& address, std::string item_name, const std::string& item_path)
      : name_(std::move(item_name)) {
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) return;
    GVariant* r = call(item_path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
    if (!r) return;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    // g_variant_get_string also accepts an object path, the type of this property. The text is
    // copied before v is released.
    menu_path_ = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    g_variant_unref(r);
  }
  ~HostMenu() {
    if (bus_) g_object_unref(bus_);
  }

  // Labels of the top-level entries, in order ("" for separators), with ids.
  std::vector<std::pair<std::string, int>> entries() {
    std::vector<std::pair<std::string, int>> out;
    // Parent 0 is the root, depth 1 asks for its direct children only, and the empty name list
    // requests all properties. The reply is (revision, (id, properties, children)), hence child 1
    // and then child 2 below.
    GVariant* r = call(menu_path_, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)),
                       "(u(ia{sv}av))");
    if (!r) return out;
    GVariant* layout = g_variant_get_child_value(r, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      // The children come as an array of variants, so each must be unboxed before its (id,
      // properties, children) tuple can be read.
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* props = nullptr;
      GVariant* sub = nullptr;
      // The "@" formats hand out new references, so props and sub are released in each round.
      g_variant_get(child, "(i@a{sv}@av)", &id, &props, &sub);
      const gchar* label = nullptr;
      std::string text;
      // label points into props and is copied before props is released. A separator carries no
      // label and keeps the empty text.
      if (g_variant_lookup(props, "label", "&s", &label)) text = label;
      out.emplace_back(text, id);
      g_variant_unref(props);
      g_variant_unref(sub);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(r);
    return out;
  }

  // True means the tray answered the event, not that the chosen action has run, so callers wait
  // for the effect separately.
  bool click(int id) {
    GVariant* r = call(menu_path_, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (r) g_variant_unref(r);
    return r != nullptr;
  }
  bool ok() const { return bus_ && !menu_path_.empty(); }

 private:
  // Returns a reference the caller must release, or null on an error, a reply of another type, or
  // after 5 s. The floating args are consumed by the call.
  GVariant* call(const std::string& path, const char* iface, const char* method, GVariant* args, const char* type) {
    return g_dbus_connection_call_sync(bus_, name_.c_str(), path.c_str(), iface, method, args,
                                       type ? G_VARIANT_TYPE(type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                       nullptr);
  }

  GDBusConnection* bus_ = nullptr;
  std::string name_;
  std::string menu_path_;
};

TEST(TrayHost, MenuClicksFromTheHostReachTheWindowAndTheApp) {
  OZO_REQUIRE_X_DISPLAY();
  test::TempDir runtime;
  PrivateBus bus(runtime.path());
  if (!bus.up()) GTEST_SKIP() << "dbus-daemon is not available";
  test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  // The watcher has to own its name before create_tray runs, since a bus without one yields no
  // tray.
  FakeWatcher watcher(bus.address());
  ASSERT_TRUE(watcher.ready());

  std::mutex mu;
  std::vector<std::string> calls;
  auto record = [&](const char* what) {
    // The actions run outside the test's thread, so calls is guarded by mu. what is captured by
    // value because the parameter is gone when the action runs; the literal it points to is not.
    return [&, what] {
      std::lock_guard lock(mu);
      calls.push_back(what);
    };
  };
  auto tray = create_tray(std::make_shared<NullRepaint>(),
                          {.open_window = record("open"), .hide_window = record("hide"), .exit_process = record("exit")});
  ASSERT_TRUE(tray.has_value()) << "a tray host is present";
  auto item = watcher.wait_for_item(30s);
  ASSERT_TRUE(item) << "the icon never registered with the host";
  // The path the tray registers by itself when the indicator library misses
  // its connection at start.
  EXPECT_EQ(item->second, "/org/ayatana/NotificationItem/ozo_launcher");

  HostMenu menu(bus.address(), item->first, item->second);
  ASSERT_TRUE(menu.ok());
  std::vector<std::pair<std::string, int>> entries;
  // The item can register before its menu is filled, so the layout is fetched again until it has
  // three entries and a separator.
  ASSERT_TRUE(test::wait_for([&] {
    entries = menu.entries();
    return entries.size() == 4;
  })) << "menu has " << entries.size() << " entries";
  EXPECT_EQ(entries[0].first, "Открыть OZO Launcher");
  EXPECT_EQ(entries[1].first, "");
  EXPECT_EQ(entries[2].first, "Свернуть в трей");
  EXPECT_EQ(entries[3].first, "Выйти");

  auto next_command = [&]() -> std::optional<TrayCommand> {
    // The deadline turns a lost command into a failed comparison instead of a hang.
    auto r = tray->rx.recv_until(std::chrono::steady_clock::now() + 30s);
    return r.value;
  };
  ASSERT_TRUE(menu.click(entries[2].second));
  EXPECT_EQ(next_command(), TrayCommand::Hide);
  // Each click waits for the previous command to arrive, which fixes the order expected in calls.
  ASSERT_TRUE(menu.click(entries[0].second));
  EXPECT_EQ(next_command(), TrayCommand::Open);
  ASSERT_TRUE(menu.click(entries[3].second));
  // Exit produces no command to wait on, so its arrival is seen through the third recorded call.
  ASSERT_TRUE(test::wait_for([&] {
    std::lock_guard lock(mu);
    return calls.size() == 3;
  }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(calls, (std::vector<std::string>{"hide", "open", "exit"}));
  }
  EXPECT_FALSE(tray->rx.try_recv().has_value()) << "exit sends nothing to the App";
  tray.reset();  // the icon goes, the GTK thread ends
}

// ---- no tray host ----

TEST(TrayHost, NoSessionBusMeansNoTray) {
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  test::TempDir runtime;  // no "bus" socket in it
  test::ScopedEnv rt("XDG_RUNTIME_DIR", runtime.path().string());
  EXPECT_FALSE(status_notifier_host_present());
  // Capture starts after the direct probe above, so the text compared below comes from create_tray
  // alone.
  test::StderrCapture err;
  const auto start = std::chrono::steady_clock::now();
  auto tray = create_tray(std::make_shared<NullRepaint>(), TrayActions{});
  EXPECT_FALSE(tray.has_value());
  // A missing host must be noticed promptly, not by waiting out a long timeout at startup.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(err.text(), "tray: no tray host, closing the window quits\n");
}

TEST(TrayHost, UnreachableBusAddressMeansNoTray) {
  test::TempDir dir;
  // Here an address is set but no socket exists at that path, so the lookup succeeds and the
  // connection fails.
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "nothing-here").string());
  EXPECT_FALSE(status_notifier_host_present());
}

}  // namespace
}  // namespace ozo
