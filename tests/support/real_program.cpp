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

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/files.h"
#include "demo_platform.h"
#include "platform/captured_process.h"
#include "platform/native_window.h"

extern char** environ;

namespace ozo::test {

using namespace std::chrono_literals;

namespace {

std::string find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty() || dir.front() != '/') continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

Result<void> xdotool(std::vector<std::string> args) {
  static const std::string exe = find_program("xdotool");
  if (exe.empty()) return fail("xdotool is not installed");
  args.insert(args.begin(), exe);
  auto run = run_captured(args, 20s);
  if (!run) return fail(run.error().context("xdotool"));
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
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent_of.emplace_back(static_cast<pid_t>(std::stol(name)), ppid);
  }
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i)
    for (const auto& [pid, ppid] : parent_of)
      if (ppid == out[i]) out.push_back(pid);
  out.erase(out.begin());
  return out;
}

bool pointer_at(int root_x, int root_y) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  bool at = false;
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

// Each input is followed by this pause on a walk, so that a person sees it.
void walk_pause() {
  if (walking()) std::this_thread::sleep_for(700ms);
}

}  // namespace

bool walking() {
  const char* walk = std::getenv("OZO_WALK");
  return walk && std::string_view(walk) == "1";
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

Result<void> enter_private_network() {
  static std::once_flag once;
  static Result<void> result;
  std::call_once(once, [] {
    if (::unshare(CLONE_NEWNET) != 0) {
      result = fail(std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno));
      return;
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &ifr) != 0) {
      result = fail(std::string("loopback flags: ") + std::strerror(errno));
    } else {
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
  return enter_private_network();
#endif
}

RealLauncher::RealLauncher(RealLauncherOptions options)
    : options_(std::move(options)), dir_("ozo-real-" + (options_.name.empty() ? std::string("run") : options_.name)) {}

Result<std::unique_ptr<RealLauncher>> RealLauncher::start(RealLauncherOptions options) {
  if (auto ready = real_program_ready(); !ready) return fail(ready.error());
  std::unique_ptr<RealLauncher> run(new RealLauncher(std::move(options)));
  // Orphans of the launcher (its successor after a restart) come to this
  // process, so that the test can follow and stop them.
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
  for (const char* sub : {"data", "bin", "home", "run", "platform", "tools"})
    std::filesystem::create_directories(run->root() / sub);
  ::chmod((run->root() / "run").c_str(), 0700);
  for (const auto& [name, script] : run->options_.programs) {
    const auto path = run->root() / "tools" / name;
    if (auto written = write_file_atomic(path, script); !written) return fail(written.error().context("tool " + name));
    ::chmod(path.c_str(), 0755);
  }
  run->log_path_ = run->root() / "launcher.log";
  if (run->options_.start_platform) {
    try {
      run->platform_ = std::make_unique<devplatform::DemoPlatform>(
          devplatform::DemoOptions{.dir = run->root() / "platform", .port = 8765, .mirror_port = 8766});
    } catch (const std::exception& e) {
      return fail(std::string("development platform: ") + e.what());
    }
  }
  if (run->options_.before_start) run->options_.before_start(run->data_dir());
  if (auto spawned = run->spawn_launcher(); !spawned) return fail(spawned.error());
  return run;
}

Result<void> RealLauncher::spawn_launcher() {
  auto pid = spawn_with_log(log_path_);
  if (!pid) return fail(pid.error());
  pid_ = *pid;
  exit_code_.reset();
  ++launches_;
  return {};
}

Result<pid_t> RealLauncher::spawn_with_log(const std::filesystem::path& log) {
#ifndef OZO_LAUNCHER_EXE
  (void)log;
  return fail("the launcher is not built with the tests");
#else
  const auto& r = root();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    if (v.starts_with("OZO_") || v.starts_with("HOME=") || v.starts_with("XDG_") ||
        v.starts_with("DBUS_SESSION_BUS_ADDRESS="))
      continue;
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
  env.push_back("OZO_GAME_DATA=" + data_dir().string());
  env.push_back("OZO_BIN_DIR=" + (r / "bin").string());
  for (const auto& extra : options_.env) env.push_back(extra);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char* argv[] = {const_cast<char*>(OZO_LAUNCHER_EXE), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, OZO_LAUNCHER_EXE, &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::string("start the launcher: ") + std::strerror(rc));
  return pid;
#endif
}

Result<int> RealLauncher::start_second(std::chrono::milliseconds timeout) {
  auto pid = spawn_with_log(root() / "launcher-second.log");
  if (!pid) return fail(pid.error());
  int status = 0;
  const bool ended = wait_until([&] { return ::waitpid(*pid, &status, WNOHANG) == *pid; }, timeout);
  if (!ended) {
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
    return fail("the second launcher did not end");
  }
  if (!WIFEXITED(status)) return fail("the second launcher ended by signal " + std::to_string(WTERMSIG(status)));
  return WEXITSTATUS(status);
}

Result<void> RealLauncher::hide_window() {
  const auto found = find_window_by_title(kLauncherWindowTitle, ::getuid());
  if (!found) return fail("the launcher window is not there");
  hide_native_window(*found);
  if (!wait_until([&] { return !window(); }, 10s)) return fail("the launcher window stayed on screen");
  return {};
}

Result<void> RealLauncher::follow_successor(std::chrono::milliseconds timeout) {
#ifndef OZO_LAUNCHER_EXE
  (void)timeout;
  return fail("the launcher is not built with the tests");
#else
  if (!wait_until([&] { return !running(); }, timeout)) return fail("the launcher did not end after its restart");
  std::error_code ec;
  const auto exe = std::filesystem::canonical(OZO_LAUNCHER_EXE, ec);
  pid_t found = -1;
  const bool seen = wait_until(
      [&] {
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
  pid_ = found;
  ++launches_;
  return {};
#endif
}

RealLauncher::~RealLauncher() {
  stop_launcher(3s);
  platform_.reset();
}

bool RealLauncher::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    pid_ = -1;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

void RealLauncher::stop_launcher(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  // The game and any helper the launcher started end with it.
  const std::vector<pid_t> children = descendants(pid_);
  ::kill(pid_, SIGTERM);
  if (!wait_until([&] { return !running(); }, grace)) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  for (pid_t child : children) ::kill(child, SIGKILL);
}

Result<void> RealLauncher::relaunch() {
  stop_launcher();
  return spawn_launcher();
}

std::string RealLauncher::log() const {
  auto text = read_file(log_path_);
  return text ? *text : std::string();
}

bool RealLauncher::wait_log(std::string_view needle, std::chrono::milliseconds timeout, std::size_t from) const {
  return wait_until(
      [&] {
        const std::string text = log();
        return text.size() > from && text.find(needle, from) != std::string::npos;
      },
      timeout);
}

std::optional<WindowRect> RealLauncher::window() {
  const auto found = find_window_by_title(kLauncherWindowTitle, ::getuid());
  if (!found || !native_window_visible(*found)) return std::nullopt;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return std::nullopt;
  }
  std::optional<WindowRect> out;
  auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, *found), nullptr);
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

Result<void> RealLauncher::move(int x, int y) {
  const auto w = window();
  if (!w) return fail("the launcher window is not on screen");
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
  auto done = xdotool({"mousedown", "1", "sleep", "0.08", "mouseup", "1"});
  walk_pause();
  return done;
}

Result<void> RealLauncher::type(std::string_view text) {
  auto done = xdotool({"type", "--delay", walking() ? "120" : "40", "--", std::string(text)});
  walk_pause();
  return done;
}

Result<void> RealLauncher::key(std::string_view keys) {
  auto done = xdotool({"key", "--delay", "40", std::string(keys)});
  walk_pause();
  return done;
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
  const auto w = window();
  if (!w) return fail("the launcher window is not on screen");
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return fail("no X connection");
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // Clip to the screen: what is off it cannot be read.
  const int x0 = std::max(0, w->x), y0 = std::max(0, w->y);
  const int x1 = std::min<int>(screen->width_in_pixels, w->x + w->width);
  const int y1 = std::min<int>(screen->height_in_pixels, w->y + w->height);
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
  shot.image.width = w->width;
  shot.image.height = w->height;
  shot.image.pixels.assign(static_cast<std::size_t>(w->width) * w->height * 4, 0);
  const std::uint8_t* data = xcb_get_image_data(reply);
  const int stride = xcb_get_image_data_length(reply) / (y1 - y0);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::uint8_t* px = data + (y - y0) * stride + (x - x0) * 4;  // B, G, R, X
      std::uint8_t* out = shot.image.pixels.data() + ((y - w->y) * w->width + (x - w->x)) * 4;
      out[0] = px[2];
      out[1] = px[1];
      out[2] = px[0];
      out[3] = 255;
    }
  }
  std::free(reply);
  xcb_disconnect(c);

  std::error_code ec;
  std::filesystem::create_directories(screenshot_dir(), ec);
  shot.path = screenshot_dir() / (name + ".png");
  auto png = encode_png(shot.image);
  if (!png) return fail(png.error());
  if (auto saved = write_file_atomic(shot.path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
      !saved)
    return fail(saved.error().context("save screenshot"));
  return shot;
}

Result<Screenshot> RealLauncher::wait_screen(const std::string& name,
                                             const std::function<bool(const Screenshot&)>& probe,
                                             std::chrono::milliseconds timeout) {
  Result<Screenshot> last = fail("no capture");
  const bool seen = wait_until(
      [&] {
        last = screenshot(name);
        return last && probe(*last);
      },
      timeout);
  if (!seen) {
    if (!last) return last;
    return fail("the screen did not show what was expected (last capture: " + last->path.string() + ")");
  }
  return last;
}

}  // namespace ozo::test
