/*
 * Checks the window lookup, the owner check behind it, hiding and showing, and the launcher's
 * single-instance behaviour. The first tests need no display. The X11 ones create windows on a
 * connection of their own, so the code under test meets them as it would another program's. The
 * last test, built only when a launcher binary is named, starts two real launchers and watches the
 * first one's window from outside.
 */
#include "platform/native_window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "launch/run_support.h"
#include "platform/captured_process.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace ozo {
namespace {

using namespace std::chrono_literals;

// ---- the owner check, without a display ----

TEST(WindowOwner, OnlyAProcessOfTheSameUserOnThisMachine) {
  // One byte less than the buffer is offered, so the zero fill still ends the name if it is cut
  // short.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::uint32_t me = static_cast<std::uint32_t>(::getpid());
  struct Case {
    std::optional<std::uint32_t> pid;
    std::optional<std::string> machine;
    uid_t uid;
    bool expected;
  };
  // A missing or empty machine name counts as this machine, while a missing or zero process id is
  // refused. The uid + 1 row keeps a valid process and changes only the user asked for.
  const Case cases[] = {
      {me, std::nullopt, ::getuid(), true},
      {me, std::string(host), ::getuid(), true},
      {me, std::string(""), ::getuid(), true},
      {me, std::string("elsewhere.example"), ::getuid(), false},
      {me, std::nullopt, ::getuid() + 1, false},
      {std::nullopt, std::nullopt, ::getuid(), false},
      {0u, std::nullopt, ::getuid(), false},
      {0x7ffffff0u, std::nullopt, ::getuid(), false},  // no such process
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_owner_is(c.pid, c.machine, c.uid), c.expected)
        << (c.pid ? *c.pid : 0) << " " << c.machine.value_or("-") << " " << c.uid;
  }
}

TEST(NativeWindow, WithoutADisplayNothingIsFoundAndNothingBreaks) {
  if (std::getenv("DISPLAY")) GTEST_SKIP() << "a display is set in this process";
  EXPECT_EQ(find_window_by_title(kLauncherWindowTitle, ::getuid()), std::nullopt);
  EXPECT_FALSE(native_window_visible(12345));
  // With no display there is nothing to observe; these two calls only have to return.
  show_native_window(12345);
  hide_native_window(12345);
}

// ---- under an X server ----

// A top-level window made by the test on its own connection.
class TestWindow {
 public:
  // The defaults describe a window the lookup accepts, so a test changes only the fields it is
  // about.
  struct Options {
    std::string title = std::string(kLauncherWindowTitle);
    std::optional<std::uint32_t> pid = static_cast<std::uint32_t>(::getpid());
    std::optional<std::string> machine;
    bool mapped = true;
  };
  // Sets the title and owner properties before mapping, then waits for the server, so a finished
  // constructor means other connections can see the window.
  explicit TestWindow(const Options& o) {
    conn_ = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even on failure. Leaving here keeps id_ at 0, which makes ok()
    // false, and the destructor still disconnects.
    if (xcb_connection_has_error(conn_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    id_ = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, id_, screen->root, 10, 10, 120, 40, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const xcb_atom_t net_name = atom("_NET_WM_NAME");
    // With 8-bit elements the length is a count of bytes, so a UTF-8 title needs no conversion and
    // no terminator.
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, id_, net_name, atom("UTF8_STRING"), 8,
                        static_cast<std::uint32_t>(o.title.size()), o.title.data());
    // A single 32-bit element; without a pid the property is absent altogether rather than 0.
    if (o.pid) xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, id_, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &*o.pid);
    if (o.machine)
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                          static_cast<std::uint32_t>(o.machine->size()), o.machine->data());
    if (o.mapped) xcb_map_window(conn_, id_);
    sync();
  }
  ~TestWindow() {
    if (id_) xcb_destroy_window(conn_, id_);
    if (conn_) {
      xcb_flush(conn_);
      xcb_disconnect(conn_);
    }
  }
  NativeWindow id() const { return id_; }
  bool ok() const { return id_ != 0; }

 private:
  xcb_atom_t atom(const char* name) {
    // The 0 asks the server to create the atom if no client has used the name yet. The reply is
    // allocated with malloc and belongs to the caller.
    auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(name), name), nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  }
  // A server handles one connection's requests in order, so the reply to this harmless query shows
  // that the earlier ones are done. A flush alone would only send them.
  void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

  xcb_connection_t* conn_ = nullptr;
  NativeWindow id_ = 0;
};

TEST(NativeWindowX11, FindsOnlyAWindowOfThisUserWithExactlyThatTitle) {
  OZO_REQUIRE_X_DISPLAY();
  const char* unique = "OZO Launcher lookup probe";
  {
    // Three near misses: no pid, another machine, and a title that merely begins with the wanted
    // one. They are destroyed at the end of the block, before the matching window is made.
    TestWindow nameless({.title = unique, .pid = std::nullopt});
    TestWindow foreign({.title = unique, .machine = "elsewhere.example"});
    TestWindow longer({.title = std::string(unique) + " 2"});
    ASSERT_TRUE(nameless.ok());
    EXPECT_EQ(find_window_by_title(unique, ::getuid()), std::nullopt);
  }
  TestWindow mine({.title = unique});
  ASSERT_TRUE(mine.ok());
  EXPECT_EQ(find_window_by_title(unique, ::getuid()), mine.id());
  // The same window, asked for on behalf of another user.
  EXPECT_EQ(find_window_by_title(unique, ::getuid() + 1), std::nullopt);
}

TEST(NativeWindowX11, HideShowAndVisibility) {
  OZO_REQUIRE_X_DISPLAY();
  TestWindow w({.title = "OZO Launcher show-hide probe"});
  ASSERT_TRUE(w.ok());
  EXPECT_TRUE(native_window_visible(w.id()));
  // Nothing waits between these calls, so each change must already show in the query that follows
  // it.
  hide_native_window(w.id());
  EXPECT_FALSE(native_window_visible(w.id()));
  show_native_window(w.id());
  EXPECT_TRUE(native_window_visible(w.id()));
  EXPECT_FALSE(native_window_visible(0x7fffff));  // no such window
}

TEST(NativeWindowX11, MissCachesNothingAndALaterLookupFindsTheWindow) {
  OZO_REQUIRE_X_DISPLAY();
  // This lookup is itself the miss, made before the window exists; if a miss were remembered, the
  // lookup below would find nothing.
  if (find_launcher_window()) GTEST_SKIP() << "an earlier test in this process already found a launcher window";
  TestWindow w({});
  ASSERT_TRUE(w.ok());
  ASSERT_EQ(find_launcher_window(), w.id());
  EXPECT_EQ(find_launcher_window(), w.id());
}

#ifdef OZO_LAUNCHER_EXE

// Two real launchers: the second waits its 30 tries, brings the first one's
// window back and exits 0.
TEST(SingleInstanceX11, SecondStartRaisesTheFirstWindowAndExitsZero) {
  OZO_REQUIRE_X_DISPLAY();
  if (find_window_by_title(kLauncherWindowTitle, ::getuid()))
    GTEST_SKIP() << "a launcher window already exists on this display";
  test::TempDir data;
  const std::string data_env = "OZO_GAME_DATA=" + data.path().string();
  std::vector<std::string> env_text;
  // Inherited entries with these two names are dropped, so the ones added below are the only ones
  // the launcher sees.
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("OZO_GAME_DATA=") && !std::string_view(*e).starts_with("OZO_BIN_DIR="))
      env_text.emplace_back(*e);
  env_text.push_back(data_env);
  // Once past its checks the launcher writes its healthy marker into the
  // install folder, which would otherwise be the build folder's parent.
  std::filesystem::create_directories(data.path() / "bin");
  env_text.push_back("OZO_BIN_DIR=" + (data.path() / "bin").string());
  // These pointers lead into env_text, so it must be complete by now: another push_back could move
  // the strings. posix_spawn finds the end by the null entry.
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(OZO_LAUNCHER_EXE), nullptr};
  pid_t first = 0;
  ASSERT_EQ(::posix_spawn(&first, OZO_LAUNCHER_EXE, nullptr, nullptr, argv, envp.data()), 0);
  // Kills and reaps the first launcher on every way out, including a failed ASSERT, so none stays
  // on the display.
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{first};

  std::optional<NativeWindow> window;
  ASSERT_TRUE(test::wait_for(
      [&] {
        window = find_window_by_title(kLauncherWindowTitle, ::getuid());
        return window.has_value();
      },
      15s))
      << "the first launcher opened no window";
  {
    // The start-up pill: 420 × 64.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // The reply is null if the window has gone in the meantime, hence the check before its fields
    // are read.
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, *window), nullptr);
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->width, 420);
    EXPECT_EQ(geometry->height, 64);
    std::free(geometry);
    xcb_disconnect(c);
  }
  // Hidden first, so that its being visible at the end can be put down to the second start.
  hide_native_window(*window);
  ASSERT_TRUE(test::wait_for([&] { return !native_window_visible(*window); }, 5s));

  const auto start = std::chrono::steady_clock::now();
  auto second = run_captured({OZO_LAUNCHER_EXE}, 20s);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(second) << second.error().text();
  ASSERT_TRUE(second->exit_code);
  EXPECT_EQ(*second->exit_code, 0) << second->err;
  // An exit code of 0 does not show that the second launcher waited; the time it took does.
  EXPECT_GE(took, 2.8);
  EXPECT_TRUE(test::wait_for([&] { return native_window_visible(*window); }, 5s)) << "the first window stayed hidden";
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child still runs and its pid once it has ended.
  EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0) << "the first launcher ended";
}

#endif  // OZO_LAUNCHER_EXE

}  // namespace
}  // namespace ozo
