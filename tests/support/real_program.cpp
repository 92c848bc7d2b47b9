/*
 * Runs the launcher as a real process, natively or under Wine, and drives it from outside through
 * xdotool and the X server. Starting enters a private network, prepares a scratch folder and
 * optional Wine prefix, starts the demo platform and spawns the launcher last. The current process
 * is tracked in pid_, which spawning, polling, stopping and following a restart all update. Input
 * is given in window coordinates and translated to the screen, while captures are read back from
 * the root window. Waiting is done by polling, and failures come with a report of screen,
 * processes and logs.
 */
#include "support/real_program.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/files.h"
#include "demo_platform.h"
#include "platform/captured_process.h"
#include "platform/native_window.h"

// POSIX leaves this declaration to the program; spawn_with_log copies the environment from it.
extern char** environ;

namespace ozo::test {

using namespace std::chrono_literals;

namespace {

// Returns the first executable match in PATH order, or an empty string when there is none.
std::string find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // Empty and relative entries are skipped, as they would depend on the current folder.
    if (dir.empty() || dir.front() != '/') continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// Takes the arguments without the program name. After the insertion below args[1] is the xdotool
// command, which the error message names.
Result<void> xdotool(std::vector<std::string> args) {
  // Looked up once per process, so later changes to PATH have no effect here.
  static const std::string exe = find_program("xdotool");
  if (exe.empty()) return fail("xdotool is not installed");
  args.insert(args.begin(), exe);
  auto run = run_captured(args, 20s);
  if (!run) return fail(run.error().context("xdotool"));
  // A run without an exit code counts as failed, like one with a non-zero code.
  if (!run->exit_code || *run->exit_code != 0) return fail("xdotool " + args[1] + " failed: " + run->err);
  return {};
}

// Every process whose parent chain leads to `root`.
std::vector<pid_t> descendants(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parent_of;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    // The program name in parentheses may itself hold spaces or parentheses, so parsing starts
    // after the last one: "12 (a) b) S 7" gives state S and parent 7.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent_of.emplace_back(static_cast<pid_t>(std::stol(name)), ppid);
  }
  // The list is its own work queue: children found are appended and later searched for children of
  // their own. With 20 under 10 and 30 under 20, root 10 yields 20 and 30.
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i)
    for (const auto& [pid, ppid] : parent_of)
      if (ppid == out[i]) out.push_back(pid);
  // The root only seeded the search and is not its own descendant.
  out.erase(out.begin());
  return out;
}

bool pointer_at(int root_x, int root_y) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  bool at = false;
  // xcb_connect returns an object even when it fails, so the error has to be asked for and the
  // connection closed either way.
  if (!xcb_connection_has_error(c)) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    if (auto* p = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr)) {
      at = p->root_x == root_x && p->root_y == root_y;
      std::free(p);
    }
  }
  xcb_disconnect(c);
  return at;
}

// A window's place on the root window, when it is mapped and viewable.
std::optional<WindowRect> viewable_rect(xcb_connection_t* c, xcb_window_t w) {
  // XCB replies are allocated with malloc and belong to the caller. A window that has gone gives a
  // null reply, which free accepts.
  auto* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
  const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(attrs);
  if (!viewable) return std::nullopt;
  std::optional<WindowRect> out;
  if (auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr)) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // The geometry reply is relative to the parent window, which may be a window manager's frame,
    // so the corner (0, 0) is translated to root coordinates.
    if (auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr)) {
      out = WindowRect{at->dst_x, at->dst_y, geometry->width, geometry->height};
      std::free(at);
    }
    std::free(geometry);
  }
  return out;
}

// Viewable top-level windows whose WM_CLASS names `program`, with their places.
std::vector<WindowRect> windows_of_class(std::string_view program) {
  std::vector<WindowRect> out;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return out;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  if (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
    const xcb_window_t* list = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      // WM_CLASS holds two strings, each ended by a zero byte, with the instance name first.
      // Including that zero in the comparison demands the whole name and not just a prefix of it.
      auto* cls = xcb_get_property_reply(
          c, xcb_get_property(c, 0, list[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
      const bool match =
          cls && std::string_view(static_cast<const char*>(xcb_get_property_value(cls)),
                                  static_cast<std::size_t>(xcb_get_property_value_length(cls)))
                         .starts_with(std::string(program) + '\0');
      std::free(cls);
      if (!match) continue;
      if (auto rect = viewable_rect(c, list[i])) out.push_back(*rect);
    }
    std::free(tree);
  }
  xcb_disconnect(c);
  return out;
}

// Viewable top-level windows as "class \"title\" WxH", so that a window of
// another program (a crash report, a message box) shows in a failure report.
std::vector<std::string> viewable_windows() {
  std::vector<std::string> out;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return out;
  }
  // Gives an empty string when the window has no such property.
  auto text_of = [&](xcb_window_t w, xcb_atom_t atom) {
    std::string value;
    if (auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr)) {
      value.assign(static_cast<const char*>(xcb_get_property_value(r)),
                   static_cast<std::size_t>(xcb_get_property_value_length(r)));
      std::free(r);
    }
    return value;
  };
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  if (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
    const xcb_window_t* list = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      const auto rect = viewable_rect(c, list[i]);
      if (!rect) continue;
      std::string cls = text_of(list[i], XCB_ATOM_WM_CLASS);
      // Keeps the instance name, the part before the first zero byte.
      cls = cls.substr(0, cls.find('\0'));
      out.push_back(cls + " \"" + text_of(list[i], XCB_ATOM_WM_NAME) + "\" " + std::to_string(rect->width) + "x" +
                    std::to_string(rect->height));
    }
    std::free(tree);
  }
  xcb_disconnect(c);
  return out;
}

// How each thread of `pid` spent one second: running, runnable but waiting
// for a CPU, or neither (asleep). Tells a starved launcher from a stuck one.
std::string cpu_share(pid_t pid) {
  struct Sample {
    std::string name;
    char state = '?';
    // Both are in nanoseconds, the first two fields of the thread's schedstat.
    long long ran = 0, waited = 0;
  };
  auto sample = [&] {
    std::map<std::string, Sample> out;
    std::error_code ec;
    const auto dir = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    for (const auto& task : std::filesystem::directory_iterator(dir, ec)) {
      Sample s;
      if (auto comm = read_file(task.path() / "comm")) s.name = comm->substr(0, comm->find('\n'));
      if (auto stat = read_file(task.path() / "stat")) {
        // The state letter stands two characters after the last closing parenthesis, past one
        // space.
        const auto close = stat->rfind(')');
        if (close != std::string::npos && close + 2 < stat->size()) s.state = (*stat)[close + 2];
      }
      if (auto sched = read_file(task.path() / "schedstat")) std::istringstream(*sched) >> s.ran >> s.waited;
      out[task.path().filename().string()] = s;
    }
    return out;
  };
  // Every process's CPU time (user + system, in clock ticks), to name what
  // had the CPUs meanwhile.
  auto processes = [] {
    std::map<std::string, std::pair<std::string, long long>> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string id = entry.path().filename().string();
      if (id.find_first_not_of("0123456789") != std::string::npos) continue;
      const auto stat = read_file(entry.path() / "stat");
      if (!stat) continue;
      const auto open = stat->find('('), close = stat->rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(stat->substr(close + 2));
      std::string field;
      long long utime = 0, stime = 0;
      // The text after the name starts with field 3, the state, so counting from 3 makes user time
      // field 14 and system time field 15.
      for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
      }
      out[id] = {stat->substr(open + 1, close - open - 1), utime + stime};
    }
    return out;
  };
  // Both snapshots are taken before and after the same pause, so that the threads and the other
  // processes can be compared over the same second.
  const auto before = sample();
  const auto busy_before = processes();
  std::this_thread::sleep_for(1s);
  const auto after = sample();
  const auto busy_after = processes();
  std::ostringstream out;
  if (auto load = read_file("/proc/loadavg")) out << "load average: " << *load;
  for (const auto& [tid, s] : after) {
    const auto was = before.find(tid);
    // A thread that appeared during the second is measured from zero.
    const long long ran = s.ran - (was == before.end() ? 0 : was->second.ran);
    const long long waited = s.waited - (was == before.end() ? 0 : was->second.waited);
    out << "  thread " << tid << " " << s.name << " [" << s.state << "]: ran " << ran / 1000000 << " ms of 1 s ("
        << s.ran / 1000000 << " ms in all), waited for a CPU " << waited / 1000000 << " ms of 1 s ("
        << s.waited / 1000000 << " ms in all)\n";
  }
  std::vector<std::pair<long long, std::string>> busiest;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  for (const auto& [id, now] : busy_after) {
    const auto was = busy_before.find(id);
    // A process that appeared during the second is compared with itself, which gives 0 and leaves
    // it out of the list.
    const long long used = now.second - (was == busy_before.end() ? now.second : was->second.second);
    if (used > 0) busiest.push_back({used, id + " " + now.first});
  }
  // Sorting through reverse iterators puts the largest use first.
  std::sort(busiest.rbegin(), busiest.rend());
  out << "the busiest processes of that second:\n";
  // Ticks are turned into milliseconds: 25 ticks at 100 per second print as 250 ms. At most eight
  // processes are listed.
  for (std::size_t i = 0; i < busiest.size() && i < 8; ++i)
    out << "  " << busiest[i].second << ": " << busiest[i].first * 1000 / (ticks > 0 ? ticks : 100) << " ms\n";
  return out.str();
}

// The Windows programs Wine runs in `prefix` (".exe" in the command line),
// with their pids: a crash handler or a helper left running shows here.
std::vector<std::string> wine_programs(const std::filesystem::path& prefix) {
  const std::string ours = "WINEPREFIX=" + prefix.string();
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    auto raw = read_file(entry.path() / "cmdline");
    if (!raw || raw->find(".exe") == std::string::npos) continue;
    const auto env = read_file(entry.path() / "environ");
    // The added zero byte ends the variable, so a prefix /t/a does not match a process that runs
    // in /t/ab. Processes whose environment cannot be read are skipped.
    if (!env || env->find(ours + '\0') == std::string::npos) continue;
    std::string line = *raw;
    // The arguments in cmdline are separated by zero bytes, which become spaces for the report.
    std::replace(line.begin(), line.end(), '\0', ' ');
    out.push_back(pid + " " + line.substr(0, 200));
  }
  return out;
}

// Takes screen coordinates, for windows other than the launcher's main one, such as Wine's tray
// and its menu.
Result<void> click_at_root(int x, int y) {
  if (!pointer_at(x, y))
    if (auto moved = xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}); !moved) return moved;
  std::this_thread::sleep_for(walking() ? 400ms : 150ms);
  return xdotool({"mousedown", "1", "sleep", "0.08", "mouseup", "1"});
}

// Each input is followed by this pause on a walk, so that a person sees it.
void walk_pause() {
  if (walking()) std::this_thread::sleep_for(700ms);
}

}  // namespace

bool walking() {
  const char* walk = std::getenv("OZO_WALK");
  return walk && std::string_view(walk) == "1";
}

// The condition is tested before the clock, so it runs at least once even with a zero timeout. The
// time a slow condition takes comes on top of the limit.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// The first call decides for the whole process: its result, success or failure, is kept and
// returned to later callers.
Result<void> enter_private_network() {
  static std::once_flag once;
  static Result<void> result;
  std::call_once(once, [] {
    // This moves the calling thread; threads and processes it starts afterwards inherit the new
    // network. It therefore has to happen before the platform and the launcher are started.
    if (::unshare(CLONE_NEWNET) != 0) {
      result = fail(std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno));
      return;
    }
    // A new network namespace has its loopback interface down, so local connections fail until it
    // is brought up. The socket serves only as a handle for the ioctl calls.
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &ifr) != 0) {
      result = fail(std::string("loopback flags: ") + std::strerror(errno));
    } else {
      // The flags were read first, so that the others are written back unchanged.
      ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
      if (::ioctl(s, SIOCSIFFLAGS, &ifr) != 0) result = fail(std::string("loopback up: ") + std::strerror(errno));
    }
    if (s >= 0) ::close(s);
  });
  return result;
}

Result<void> real_program_ready() {
#ifndef OZO_LAUNCHER_EXE
  return fail("the launcher is not built with the tests");
#else
  if (find_program("xdotool").empty()) return fail("xdotool is not installed");
  if (auto display = ensure_x_display(); !display) return fail(display.error());
  // Entered after the other checks have passed, because it changes the process for the rest of its
  // run.
  return enter_private_network();
#endif
}

Result<WindowsBuild> windows_build() {
  const char* dir = std::getenv("OZO_WINDOWS_BUILD_DIR");
  if (!dir || !*dir) return fail("OZO_WINDOWS_BUILD_DIR does not name the Windows build (scripts/test sets it)");
  WindowsBuild b;
  b.launcher = std::filesystem::path(dir) / "ozo-launcher.exe";
  b.java = std::filesystem::path(dir) / "java-stand-in" / "java.exe";
  const char* wine = std::getenv("OZO_WINE");
  // An unset and an empty variable both lead to the default path. The server is then expected in
  // the same folder as the chosen wine program.
  b.wine = wine && *wine ? wine : "/usr/lib/wine/wine64";
  b.wineserver = b.wine.parent_path() / "wineserver";
  // The Windows programs need only be readable, as Wine loads them; Wine's own programs must be
  // executable.
  for (const auto& file : {b.launcher, b.java})
    if (::access(file.c_str(), R_OK) != 0) return fail(file.string() + " is not built (OZO_WINDOWS_FULL=ON scripts/build-windows)");
  for (const auto& program : {b.wine, b.wineserver})
    if (::access(program.c_str(), X_OK) != 0) return fail("Wine is not installed (no " + program.string() + ")");
  return b;
}

std::string wine_path(const std::filesystem::path& path) {
  // Wine maps drive Z: to the root folder by default, so /tmp/a becomes Z:\tmp\a.
  std::string out = "Z:" + std::filesystem::absolute(path).string();
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// The folder name is read from options_, not from the parameter that was moved from, so options_
// must be initialised before dir_.
RealLauncher::RealLauncher(RealLauncherOptions options)
    : options_(std::move(options)), dir_("ozo-real-" + (options_.name.empty() ? std::string("run") : options_.name)) {}

Result<std::unique_ptr<RealLauncher>> RealLauncher::start(RealLauncherOptions options) {
  if (auto ready = real_program_ready(); !ready) return fail(ready.error());
  // From here on an early return destroys `run`, and its destructor takes down what was started so
  // far.
  std::unique_ptr<RealLauncher> run(new RealLauncher(std::move(options)));
  // Orphans of the launcher (its successor after a restart) come to this
  // process, so that the test can follow and stop them.
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // The folder `run` becomes XDG_RUNTIME_DIR, which has to be open to its owner alone, hence the
  // mode 0700 set after the loop.
  for (const char* sub : {"data", "bin", "home", "run", "platform", "tools"})
    std::filesystem::create_directories(run->root() / sub);
  ::chmod((run->root() / "run").c_str(), 0700);
  // These scripts land in `tools`, which spawn_with_log puts first in PATH, so they take the place
  // of system programs of the same name.
  for (const auto& [name, script] : run->options_.programs) {
    const auto path = run->root() / "tools" / name;
    if (auto written = write_file_atomic(path, script); !written) return fail(written.error().context("tool " + name));
    ::chmod(path.c_str(), 0755);
  }
  run->log_path_ = run->root() / "launcher.log";
  if (run->options_.windows) {
    auto build = windows_build();
    if (!build) return fail(build.error());
    run->windows_ = *build;
    if (auto prefix = run->make_wine_prefix(); !prefix) return fail(prefix.error());
  }
  if (run->options_.start_platform) {
    // The platform reports a failed start by throwing; here that becomes an error result. The
    // fixed ports do not clash with other test processes, since each has its own private network.
    try {
      run->platform_ = std::make_unique<devplatform::DemoPlatform>(
          devplatform::DemoOptions{.dir = run->root() / "platform",
                                   .port = 8765,
                                   .mirror_port = 8766,
                                   .windows_java = run->windows_ ? run->windows_->java : std::filesystem::path()});
    } catch (const std::exception& e) {
      return fail(std::string("development platform: ") + e.what());
    }
  }
  // Runs after the folders and the platform exist and before the launcher does, so a test can put
  // files into the data folder first.
  if (run->options_.before_start) run->options_.before_start(run->data_dir());
  if (auto spawned = run->spawn_launcher(); !spawned) return fail(spawned.error());
  return run;
}

Result<void> RealLauncher::spawn_launcher() {
  // On failure the earlier pid, exit code and launch count are left as they were.
  auto pid = spawn_with_log(log_path_);
  if (!pid) return fail(pid.error());
  pid_ = *pid;
  exit_code_.reset();
  ++launches_;
  return {};
}

// The prefix is made before the launcher's clocks start (a first Wine start
// takes many seconds): a copy of the prefix OZO_WINE_TEMPLATE names when
// there is one (scripts/build-windows makes it), otherwise a new one.
Result<void> RealLauncher::make_wine_prefix() {
  const auto prefix = wine_prefix();
  const char* templ = std::getenv("OZO_WINE_TEMPLATE");
  // The presence of system.reg marks the template as an initialised prefix; without it a new
  // prefix is made below.
  if (templ && *templ && std::filesystem::exists(std::filesystem::path(templ) / "system.reg")) {
    // Hard links, as scripts/wine-run copies it: only the registry files are
    // rewritten while Wine runs, so they are real copies.
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::copy(templ, prefix, fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::create_hard_links, ec);
    for (const auto& entry : fs::directory_iterator(templ, ec))
      if (entry.path().extension() == ".reg") {
        // The hard link must go first: copy_file does not overwrite by default, and writing
        // through the link would change the template as well.
        fs::remove(prefix / entry.path().filename(), ec);
        fs::copy_file(entry.path(), prefix / entry.path().filename(), ec);
      }
    if (ec) return fail("copy the Wine prefix: " + ec.message());
    return {};
  }
  // The empty overrides for mscoree and mshtml switch those libraries off, so that Wine does not
  // offer to install Mono and Gecko.
  const std::vector<std::string> env{"WINEPREFIX=" + prefix.string(), "WINEDEBUG=-all",
                                     "WINEDLLOVERRIDES=mscoree,mshtml="};
  auto made = run_captured({windows_->wine.string(), "wineboot", "--init"}, 180s, 1 << 20, env);
  if (!made) return fail(made.error().context("wineboot"));
  (void)run_captured({windows_->wineserver.string(), "-w"}, 60s, 1 << 20, env);
  // Success is judged by the registry file and not by the exit code. It is looked for after
  // `wineserver -w` has waited for the server to end, when the registry is written out.
  if (!std::filesystem::exists(prefix / "system.reg")) return fail("wineboot made no prefix: " + made->err);
  return {};
}

Result<pid_t> RealLauncher::spawn_with_log(const std::filesystem::path& log) {
#ifndef OZO_LAUNCHER_EXE
  (void)log;
  return fail("the launcher is not built with the tests");
#else
  const auto& r = root();
  std::vector<std::string> env;
  // The tester's own home, XDG folders, session bus and OZO_ settings are dropped, so that the
  // launcher works on the scratch folders and not on the real desktop's data.
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    if (v.starts_with("OZO_") || v.starts_with("HOME=") || v.starts_with("XDG_") ||
        v.starts_with("DBUS_SESSION_BUS_ADDRESS="))
      continue;
    // The five characters of "PATH=" are cut off and the tools folder is put in front of the old
    // value.
    if (v.starts_with("PATH=") && !options_.programs.empty()) {
      env.push_back("PATH=" + (r / "tools").string() + ":" + std::string(v.substr(5)));
      continue;
    }
    env.emplace_back(v);
  }
  env.push_back("HOME=" + (r / "home").string());
  env.push_back("XDG_CONFIG_HOME=" + (r / "home" / ".config").string());
  env.push_back("XDG_DATA_HOME=" + (r / "home" / ".local" / "share").string());
  env.push_back("XDG_CACHE_HOME=" + (r / "home" / ".cache").string());
  env.push_back("XDG_RUNTIME_DIR=" + (r / "run").string());
  std::vector<std::string> argv_text{OZO_LAUNCHER_EXE};
  if (windows_) {
    // Inherited Wine settings must be removed before the new ones are added, or both would be in
    // the list.
    std::erase_if(env, [](const std::string& v) { return v.starts_with("WINE"); });
    env.push_back("WINEPREFIX=" + wine_prefix().string());
    env.push_back("WINEDEBUG=-all");
    env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    // The Windows launcher needs these folders as drive paths, while WINEPREFIX above is read by
    // Wine itself and stays a Unix path.
    env.push_back("OZO_GAME_DATA=" + wine_path(data_dir()));
    env.push_back("OZO_BIN_DIR=" + wine_path(r / "bin"));
    argv_text = {windows_->wine.string(), windows_->launcher.string()};
  } else {
    env.push_back("OZO_GAME_DATA=" + data_dir().string());
    env.push_back("OZO_BIN_DIR=" + (r / "bin").string());
  }
  for (const auto& extra : options_.env) env.push_back(extra);
  // These pointers lead into the strings of `env`, which must not change again before the spawn.
  // The closing null ends the array.
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Append mode keeps the output of earlier launches when the launcher is started again. Standard
  // error is then made a copy of this descriptor, so both streams share one file.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A process group of its own, so that it ends whole, but the test's
  // session: a session of its own would be a scheduling group of its own,
  // and on two busy cores that group's share went to the launcher's workers
  // while its UI thread waited a minute for a CPU.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] has to be a path. It returns the error number
  // itself, which is why rc and not errno is reported.
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::string("start the launcher: ") + std::strerror(rc));
  return pid;
#endif
}

// Starts another launcher beside the tracked one and expects it to end by itself. Its pid stays
// local and its output goes to a separate log, so pid_ and log() still refer to the first.
Result<int> RealLauncher::start_second(std::chrono::milliseconds timeout) {
  auto pid = spawn_with_log(root() / "launcher-second.log");
  if (!pid) return fail(pid.error());
  int status = 0;
  // waitpid returns 0 while the process runs and its pid once it has ended, and that same call
  // fills in `status`. On a timeout the process is killed and then waited for, so that no zombie
  // stays behind.
  const bool ended = wait_until([&] { return ::waitpid(*pid, &status, WNOHANG) == *pid; }, timeout);
  if (!ended) {
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
    return fail("the second launcher did not end");
  }
  if (!WIFEXITED(status)) return fail("the second launcher ended by signal " + std::to_string(WTERMSIG(status)));
  return WEXITSTATUS(status);
}

// Works in three steps: find Wine's tray window, click the icon until a menu opens, then click the
// wanted entry by its distance from the menu's edge.
Result<void> RealLauncher::click_wine_tray_menu(TrayEntry entry) {
  std::optional<WindowRect> tray;
  if (!wait_until([&] {
        const auto found = find_window_by_title("Wine System Tray", ::getuid());
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (found && !xcb_connection_has_error(c)) tray = viewable_rect(c, *found);
        xcb_disconnect(c);
        return tray.has_value();
      }, 20s))
    return fail("Wine's tray window is not on screen");
  // A menu: a small window of the launcher's, far smaller than its own.
  auto menu = [] {
    std::optional<WindowRect> out;
    // The size limits separate the menu from the main window, which has the same class.
    for (const auto& w : windows_of_class("ozo-launcher.exe"))
      if (w.height >= 30 && w.height <= 200 && w.width >= 60 && w.width <= 400) out = w;
    return out;
  };
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The launcher's icon is the tray's only one: its first 20-pixel slot.
    if (auto clicked = click_at_root(tray->x + 10, tray->y + tray->height / 2); !clicked) return clicked;
    std::optional<WindowRect> opened;
    // A click that brings up no menu within five seconds is followed by another, three in all.
    if (!wait_until([&] { return (opened = menu()).has_value(); }, 5s)) continue;
    walk_pause();
    // Entries are about 18 pixels high, inside a border of 2 or 3.
    const int y = entry == TrayEntry::First ? opened->y + 11 : opened->y + opened->height - 11;
    if (auto clicked = click_at_root(opened->x + opened->width / 2, y); !clicked) return clicked;
    walk_pause();
    return {};
  }
  return fail("the tray icon opened no menu");
}

Result<void> RealLauncher::hide_window() {
  const auto found = find_window_by_title(kLauncherWindowTitle, ::getuid());
  if (!found) return fail("the launcher window is not there");
  hide_native_window(*found);
  // Hiding takes effect in the X server some time later, so the call returns only once window() no
  // longer finds the window visible.
  if (!wait_until([&] { return !window(); }, 10s)) return fail("the launcher window stayed on screen");
  return {};
}

Result<void> RealLauncher::follow_successor(std::chrono::milliseconds timeout) {
#ifndef OZO_LAUNCHER_EXE
  (void)timeout;
  return fail("the launcher is not built with the tests");
#else
  // running() also reaps the old process and clears pid_, which leaves it free for the successor.
  if (!wait_until([&] { return !running(); }, timeout)) return fail("the launcher did not end after its restart");
  std::error_code ec;
  // The exe link in /proc shows the resolved path, so the build path is resolved too before they
  // are compared.
  const auto exe = std::filesystem::canonical(OZO_LAUNCHER_EXE, ec);
  pid_t found = -1;
  const bool seen = wait_until(
      [&] {
        // The successor counts as a descendant because start() made this process adopt orphans.
        // Helpers and games are passed over, as their executable differs.
        for (pid_t child : descendants(::getpid())) {
          std::error_code e;
          if (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", e) == exe) {
            found = child;
            return true;
          }
        }
        return false;
      },
      timeout);
  if (!seen) return fail("no successor launcher was started");
  // From now on running() and stop_launcher() act on the successor.
  pid_ = found;
  ++launches_;
  return {};
#endif
}

// The report comes first, while the launcher and its window may still be there to look at. The
// launcher is stopped next, then Wine's remaining processes, and the platform last, so that the
// launcher has its server until it ends.
RealLauncher::~RealLauncher() {
  // A failed test shows what was on screen and in the log when it ended.
  if (::testing::Test::HasFailure()) std::cerr << failure_report(options_.name + "-failed");
  stop_launcher(3s);
  if (windows_) {
    // Everything else Wine runs in the prefix (the game, its services).
    (void)run_captured({windows_->wineserver.string(), "-k"}, 30s, 1 << 20, {"WINEPREFIX=" + wine_prefix().string()});
  }
  platform_.reset();
}

bool RealLauncher::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    // Once reaped, the pid may be given to another process, so it is forgotten at once and no
    // later signal can reach it.
    pid_ = -1;
    // An end by signal follows the shell's convention: signal 9 gives 137.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

// The descendants are listed before the first signal, because children of a dead launcher get
// another parent and can no longer be found through it. The launcher then has `grace` to end after
// SIGTERM before it is killed.
void RealLauncher::stop_launcher(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  // The game and any helper the launcher started end with it.
  const std::vector<pid_t> children = descendants(pid_);
  ::kill(pid_, SIGTERM);
  // Both the group and the process are killed: a successor that was followed after a restart need
  // not lead a group of its own.
  if (!wait_until([&] { return !running(); }, grace)) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // This also happens after an orderly end, as a game may outlive the launcher. Signals to
  // children already gone simply fail.
  for (pid_t child : children) ::kill(child, SIGKILL);
}

Result<void> RealLauncher::relaunch() {
  // The old process has to end first. The folders, platform and log file stay the same, so the new
  // launch finds the data of the last one.
  stop_launcher();
  return spawn_launcher();
}

std::string RealLauncher::log() const {
  auto text = read_file(log_path_);
  // A file that cannot be read gives an empty text, so polling can begin before the launcher has
  // written anything.
  return text ? *text : std::string();
}

bool RealLauncher::wait_log(std::string_view needle, std::chrono::milliseconds timeout, std::size_t from) const {
  return wait_until(
      [&] {
        const std::string text = log();
        // `from` is a byte offset into the log. Passing the size noted before an action keeps an
        // older occurrence of the same text from matching.
        return text.size() > from && text.find(needle, from) != std::string::npos;
      },
      timeout);
}

std::optional<WindowRect> RealLauncher::window() {
  const auto found = find_window_by_title(kLauncherWindowTitle, ::getuid());
  // A hidden window still exists, so it is checked for visibility as well; to callers it is the
  // same as no window.
  if (!found || !native_window_visible(*found)) return std::nullopt;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return std::nullopt;
  }
  std::optional<WindowRect> out;
  auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, *found), nullptr);
  // The window may vanish between being found and being measured; the null reply then leaves the
  // result empty.
  if (geometry) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, *found, root, 0, 0), nullptr);
    if (at) {
      out = WindowRect{at->dst_x, at->dst_y, geometry->width, geometry->height};
      std::free(at);
    }
    std::free(geometry);
  }
  xcb_disconnect(c);
  return out;
}

bool RealLauncher::wait_window_size(int width, int height, std::chrono::milliseconds timeout) {
  return wait_until(
      [&] {
        const auto w = window();
        return w && w->width == width && w->height == height;
      },
      timeout);
}

// Returns the place seen by the last poll, or nothing when the time runs out.
std::optional<WindowRect> RealLauncher::wait_window(std::chrono::milliseconds timeout) {
  std::optional<WindowRect> w;
  (void)wait_until([&] { return (w = window()).has_value(); }, timeout);
  return w;
}

// The coordinates count from the window's top left corner. Its place is read anew on each call, so
// a window that has been moved is still hit.
Result<void> RealLauncher::move(int x, int y) {
  // A window that a loaded machine maps or raises late is waited for.
  const auto w = wait_window(kInputWindowWait);
  if (!w) return fail("the launcher window is not on screen\n" + failure_report(options_.name + "-no-window"));
  // `--sync` waits for the pointer to move: it would wait for ever when the
  // pointer is there already.
  if (pointer_at(w->x + x, w->y + y)) return {};
  return xdotool({"mousemove", "--sync", std::to_string(w->x + x), std::to_string(w->y + y)});
}

Result<void> RealLauncher::click(int x, int y) {
  if (auto moved = move(x, y); !moved) return moved;
  // A frame with the pointer over the target first, so the widget is hovered
  // when the button goes down.
  std::this_thread::sleep_for(walking() ? 400ms : 120ms);
  // One xdotool run presses, holds for 80 ms and releases, so the button stays down for a moment
  // as it would under a finger.
  auto done = xdotool({"mousedown", "1", "sleep", "0.08", "mouseup", "1"});
  walk_pause();
  return done;
}

Result<void> RealLauncher::type(std::string_view text) {
  // The "--" ends the options, so text that begins with a dash is typed and not parsed. The keys
  // go to whichever window has the focus.
  auto done = xdotool({"type", "--delay", walking() ? "120" : "40", "--", std::string(text)});
  walk_pause();
  return done;
}

Result<void> RealLauncher::key(std::string_view keys) {
  // The string is passed as one argument, so it names one key or one combination such as ctrl+a.
  auto done = xdotool({"key", "--delay", "40", std::string(keys)});
  walk_pause();
  return done;
}

Result<void> RealLauncher::send_input(std::vector<std::string> xdotool_commands) {
  // Passes the commands on as they are, without looking for the window or pausing on a walk.
  return xdotool(std::move(xdotool_commands));
}

Result<void> RealLauncher::wheel(int x, int y, int notches) {
  if (auto moved = move(x, y); !moved) return moved;
  std::this_thread::sleep_for(120ms);
  // Button 5 turns the wheel towards the player: the content moves up.
  auto done = xdotool({"click", "--repeat", std::to_string(std::abs(notches)), "--delay", "60",
                       notches > 0 ? "5" : "4"});
  walk_pause();
  return done;
}

Result<Screenshot> RealLauncher::screenshot(const std::string& name) {
  // Captures what is there now, without waiting; wait_screen is the one that polls.
  const auto w = window();
  if (!w) return fail("the launcher window is not on screen");
  return capture(*w, name);
}

namespace {

// The rectangle `w` of the root window as the X server shows it.
Result<Screenshot> capture_rect(const WindowRect& w) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return fail("no X connection");
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // Clip to the screen: what is off it cannot be read.
  const int x0 = std::max(0, w.x), y0 = std::max(0, w.y);
  const int x1 = std::min<int>(screen->width_in_pixels, w.x + w.width);
  const int y1 = std::min<int>(screen->height_in_pixels, w.y + w.height);
  if (x1 <= x0 || y1 <= y0) {
    xcb_disconnect(c);
    return fail("the launcher window is off screen");
  }
  auto* reply = xcb_get_image_reply(c,
                                    xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, x0, y0, x1 - x0,
                                                  y1 - y0, ~0u),
                                    nullptr);
  if (!reply) {
    xcb_disconnect(c);
    return fail("GetImage failed");
  }
  Screenshot shot;
  // The picture keeps the full window size, and parts off the screen stay transparent black. A
  // pixel therefore has the same coordinates in the picture as in the window.
  shot.image.width = w.width;
  shot.image.height = w.height;
  shot.image.pixels.assign(static_cast<std::size_t>(w.width) * w.height * 4, 0);
  const std::uint8_t* data = xcb_get_image_data(reply);
  // The row length is derived from the reply, so padding at the end of a row is allowed for.
  const int stride = xcb_get_image_data_length(reply) / (y1 - y0);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::uint8_t* px = data + (y - y0) * stride + (x - x0) * 4;  // B, G, R, X
      std::uint8_t* out = shot.image.pixels.data() + ((y - w.y) * w.width + (x - w.x)) * 4;
      // Red and blue change places to give RGBA. The fourth source byte carries no alpha, so the
      // result is made opaque.
      out[0] = px[2];
      out[1] = px[1];
      out[2] = px[0];
      out[3] = 255;
    }
  }
  std::free(reply);
  xcb_disconnect(c);
  return shot;
}

std::optional<WindowRect> screen_rect() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  std::optional<WindowRect> out;
  if (!xcb_connection_has_error(c)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    out = WindowRect{0, 0, screen->width_in_pixels, screen->height_in_pixels};
  }
  xcb_disconnect(c);
  return out;
}

}  // namespace

// Stores the target path in the shot before writing, so callers can name the file in their
// messages.
Result<void> RealLauncher::save(Screenshot& shot, const std::string& name) {
  std::error_code ec;
  std::filesystem::create_directories(screenshot_dir(), ec);
  shot.path = screenshot_dir() / (name + ".png");
  auto png = encode_png(shot.image);
  if (!png) return fail(png.error());
  if (auto saved = write_file_atomic(shot.path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
      !saved)
    return fail(saved.error().context("save screenshot"));
  return {};
}

Result<Screenshot> RealLauncher::capture(const WindowRect& rect, const std::string& name) {
  auto shot = capture_rect(rect);
  if (!shot) return shot;
  if (auto saved = save(*shot, name); !saved) return fail(saved.error());
  return shot;
}

// Collects what can be had and skips what cannot, since it runs when something has already gone
// wrong. It changes state too: the running() call may reap the launcher and record its exit code.
std::string RealLauncher::failure_report(const std::string& name) {
  std::ostringstream out;
  out << "---- " << options_.name << ": what the screen and the launcher showed ----\n";
  if (running())
    out << "the launcher (pid " << pid_ << ") is running\n";
  else if (exit_code_)
    out << "the launcher ended with code " << *exit_code_ << "\n";
  else
    out << "the launcher is not running\n";
  if (const auto w = window())
    out << "its window: " << w->width << "x" << w->height << " at " << w->x << "," << w->y << "\n";
  else
    out << "its window is not on screen\n";
  out << "windows on screen:\n";
  for (const auto& w : viewable_windows()) out << "  " << w << "\n";
  if (windows_) {
    out << "Windows programs running:\n";
    for (const auto& p : wine_programs(wine_prefix())) out << "  " << p << "\n";
  }
  // The whole screen is taken and not just the launcher, so this works without a launcher window
  // and shows what may cover it.
  if (const auto all = screen_rect()) {
    if (auto shot = capture(*all, name + "-screen"))
      out << "the whole screen: " << shot->path.string() << "\n";
    else
      out << "no capture of the screen: " << shot.error().text() << "\n";
  }
  // The end of standard error: what the launcher said last.
  auto last_lines = [](const std::string& text, int count) {
    std::size_t from = text.size();
    // A trailing newline uses up the first step, hence <=: for "a\nb\nc\n" and a count of 1 the
    // steps stop at the newline after b and leave "c\n".
    for (int lines = 0; lines <= count && from > 0; ++lines) {
      const auto nl = text.rfind('\n', from - 1);
      from = nl == std::string::npos ? 0 : nl;
    }
    return from > 0 ? text.substr(from + 1) : text;
  };
  out << "standard error (last 80 lines):\n" << last_lines(log(), 80) << "\n";
  // A launcher that runs but does not show what was expected may be stuck or
  // starved: where each thread is, and what had the CPUs.
  if (!windows_ && running()) {
    out << "its threads over one second:\n" << cpu_share(pid_);
    if (auto dump = run_captured({"gdb", "-p", std::to_string(pid_), "-batch", "-ex", "thread apply all bt"}, 60s))
      out << "its threads:\n" << dump->out << "\n";
  }
  // What each instance's sync and launch wrote: the phases the window showed.
  std::error_code ec;
  // Without an instances folder the error code makes this loop empty instead of throwing.
  for (const auto& instance : std::filesystem::directory_iterator(data_dir() / "instances", ec)) {
    const auto sync_log = read_file(instance.path() / "pack" / "launcher.log");
    if (sync_log)
      out << instance.path().filename().string() << "/pack/launcher.log (last 30 lines):\n"
          << last_lines(*sync_log, 30) << "\n";
  }
  out << "---- end of " << options_.name << " ----\n";
  return out.str();
}

Result<Screenshot> RealLauncher::wait_screen(const std::string& name,
                                             const std::function<bool(const Screenshot&)>& probe,
                                             std::chrono::milliseconds timeout) {
  // Only the last capture is saved: an image written every poll made the
  // walk itself a load on the machine it measures.
  Result<Screenshot> last = fail("no capture");
  const bool seen = wait_until(
      [&] {
        const auto w = window();
        // Each poll replaces the last result, so a window that disappears turns an earlier capture
        // into an error. The probe runs only on a successful capture.
        last = w ? capture_rect(*w) : fail("the launcher window is not on screen");
        return last && probe(*last);
      },
      timeout);
  // Saved whether or not the probe was satisfied, so a timeout leaves a picture of what was there
  // instead.
  if (last) {
    if (auto saved = save(*last, name); !saved) return fail(saved.error());
  }
  if (!seen) {
    // Without any capture the reason is the window or the X server, and that error is returned
    // unchanged.
    if (!last) return last;
    return fail("the screen did not show what was expected (last capture: " + last->path.string() + ")");
  }
  return last;
}

}  // namespace ozo::test
