// Frame-loop benchmark: the real launcher under its own Xvfb against the
// development platform (in a network namespace of its own, so the fixed
// ports never meet another run), driven with real input events (xdotool).
// A preloaded shim (frame_shim.c) logs every presented frame and every
// return from the event wait; CPU time comes from /proc.
//
// Printed, one line each: frames presented and CPU time per second idle on
// the home grid, on a project page, minimised and hidden; loop wakes per
// second hidden and minimised; frames per second while the status pill's
// spinner turns, while a download runs and while the game runs; and for a
// click on a card, on "Назад", on Play and on "Сохранить", the frames and
// milliseconds until the changed state is presented, beside the program's
// own frame time (the median gap between frames of a running transition),
// the largest gap between frames in the 400 ms after the click and the most
// UI-thread work one frame took after it. Resident memory on the home grid,
// on a project page and after rounds through project pages is printed
// beside that of a bare ImGui window on the same GL (ozo_bare_imgui_window,
// beside this program). Last, the launcher starts again with the stored
// session: the time to its first presented frame and from there to the
// home grid.
// Given a second launcher (an older build), every figure is printed for it
// too, side by side.
//
//   ozo_frame_loop_bench <ozo-launcher> <ozo-dev-platform> <frame shim .so> [<older ozo-launcher>]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

long long mono_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out = "",
            int fd3 = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&fa, fd3, 3);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  const char* sink = out.empty() ? "/dev/null" : out.c_str();
  posix_spawn_file_actions_addopen(&fa, 1, sink, O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool private_network() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  if (s >= 0) ::close(s);
  return ok;
}

bool port_open(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Resident set of a process in MiB (0 when it is gone).
double rss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// The bare window's resident memory once it has drawn a while.
double bare_window_rss(const std::string& display) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec).parent_path() / "ozo_bare_imgui_window";
  const pid_t pid = spawn({exe.string()}, {"DISPLAY=" + display});
  if (pid <= 0) return 0;
  std::this_thread::sleep_for(4s);
  const double rss = rss_mib(pid);
  stop(pid);
  return rss;
}

struct Entry {
  char kind;  // 'S' presented, 'W' wake
  long long ns;
  unsigned long long hash;
};

std::vector<Entry> read_shim(const fs::path& file) {
  std::vector<Entry> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    unsigned long long h = 0;
    char k = 0;
    long long ns = 0;
    if (std::sscanf(line.c_str(), "%c %lld %llu", &k, &ns, &h) >= 2) out.push_back({k, ns, h});
  }
  return out;
}

// The launcher's window and input through the X server.
class Screen {
 public:
  explicit Screen(Display* d) : d_(d) {}

  std::optional<Window> window() {
    Window root_ret, parent;
    Window* kids = nullptr;
    unsigned n = 0;
    std::optional<Window> found;
    if (XQueryTree(d_, DefaultRootWindow(d_), &root_ret, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(d_, kids[i], &name) && name) {
          if (std::string_view(name) == "OZO Launcher") found = kids[i];
          XFree(name);
        }
      }
    }
    if (kids) XFree(kids);
    return found;
  }
  std::optional<XWindowAttributes> attrs() {
    auto w = window();
    XWindowAttributes a;
    if (!w || !XGetWindowAttributes(d_, *w, &a)) return std::nullopt;
    return a;
  }
  bool main_window_up() {
    auto a = attrs();
    return a && a->map_state == IsViewable && a->width == 1180 && a->height == 700;
  }
  // RGB of a window pixel.
  std::array<int, 3> pixel(int x, int y) {
    auto w = window();
    if (!w) return {0, 0, 0};
    XImage* img = XGetImage(d_, *w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return {0, 0, 0};
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return {static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255), static_cast<int>(p & 255)};
  }
  // Hides the window as a window manager does when it hides or minimises.
  void unmap(bool iconic) {
    auto w = window();
    if (!w) return;
    if (iconic) set_wm_state(*w, IconicState);
    XUnmapWindow(d_, *w);
    XFlush(d_);
  }
  void map() {
    auto w = window();
    if (!w) return;
    set_wm_state(*w, NormalState);
    XMapWindow(d_, *w);
    XFlush(d_);
  }

 private:
  void set_wm_state(Window w, long state) {
    const Atom wm_state = XInternAtom(d_, "WM_STATE", False);
    long data[2] = {state, None};
    XChangeProperty(d_, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data), 2);
  }
  Display* d_;
};

bool near(std::array<int, 3> p, int r, int g, int b, int tol) {
  return std::abs(p[0] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[2] - b) <= tol;
}

struct Figures {
  std::map<std::string, std::string> text;  // by figure name, in print order below
};

class Run {
 public:
  Run(std::string launcher, std::string platform, std::string shim, std::string display, Display* d)
      : launcher_(std::move(launcher)), platform_(std::move(platform)), shim_(std::move(shim)),
        display_(std::move(display)), screen_(d) {}
  ~Run() {
    stop(launcher_pid_);
    stop(platform_pid_);
    std::error_code ec;
    if (!std::getenv("OZO_BENCH_KEEP")) fs::remove_all(dir_, ec);
  }

  bool start() {
    char templ[] = "/tmp/ozo-frame-bench-XXXXXX";
    if (!::mkdtemp(templ)) return false;
    dir_ = templ;
    for (const char* sub : {"platform", "data", "bin", "home", "run"}) fs::create_directories(dir_ / sub);
    ::chmod((dir_ / "run").c_str(), 0700);
    platform_pid_ = spawn({platform_, "--dir", (dir_ / "platform").string()}, base_env(), (dir_ / "platform.log").string());
    if (!wait_for([] { return port_open(8765); }, 120s)) return fail("the development platform did not start");
    std::vector<std::string> env = base_env();
    env.push_back("LD_PRELOAD=" + shim_);
    env.push_back("OZO_FRAME_SHIM_LOG=" + shim_log().string());
    env.push_back("OZO_FRAME_SHIM_PROBE=" + (dir_ / "probe").string());
    env.push_back("OZO_GAME_DATA=" + (dir_ / "data").string());
    env.push_back("OZO_BIN_DIR=" + (dir_ / "bin").string());
    // The fake game runs until it is stopped.
    env.push_back("JAVA_TOOL_OPTIONS=-Dozo.fixture.sleep_ms=600000");
    // The session token is stored in a file keyring, for the second start.
    env.push_back("SECRET_BACKEND=file");
    env.push_back("SECRET_FILE_TEST_PATH=" + (dir_ / "keyring").string());
    env.push_back("SECRET_FILE_TEST_PASSWORD=bench");
    env_ = env;
    launcher_pid_ = spawn({launcher_}, env, (dir_ / "launcher.log").string());
    if (!wait_for([&] { return screen_.main_window_up(); }, 90s)) return fail("the main window did not open");
    return sign_in();
  }

  // Stops the launcher and starts it again: seconds from the start to its
  // first presented frame, and from that frame to the home grid (none when
  // either is not seen).
  std::optional<std::pair<double, double>> restart() {
    stop(launcher_pid_);
    std::this_thread::sleep_for(2s);
    const long long t0 = mono_ns();
    launcher_pid_ = spawn({launcher_}, env_, (dir_ / "launcher.log").string());
    std::optional<long long> first;
    auto first_frame = [&] {
      for (const Entry& e : read_shim(shim_log()))
        if (e.kind == 'S' && e.ns >= t0) return first = e.ns, true;
      return false;
    };
    if (!wait_for(first_frame, 60s)) return std::nullopt;
    std::optional<long long> home;
    const auto end = Clock::now() + 60s;
    while (Clock::now() < end && !home) {
      if (screen_.main_window_up() && home_shown()) home = mono_ns();
      std::this_thread::sleep_for(5ms);
    }
    if (!home) return std::nullopt;
    return std::pair{(*first - t0) / 1e9, (*home - *first) / 1e9};
  }

  const std::string& error() const { return error_; }

  // Frames presented and CPU per second over `span`, and wakes.
  struct Rate {
    double frames = 0, cpu = 0, wakes = 0;
  };
  Rate measure(std::chrono::milliseconds span) {
    const long long t0 = mono_ns();
    const double c0 = cpu_seconds(launcher_pid_);
    std::this_thread::sleep_for(span);
    const long long t1 = mono_ns();
    const double c1 = cpu_seconds(launcher_pid_);
    const double secs = (t1 - t0) / 1e9;
    Rate r;
    for (const Entry& e : read_shim(shim_log())) {
      if (e.ns < t0 || e.ns > t1) continue;
      if (e.kind == 'S') r.frames += 1;
      if (e.kind == 'W') r.wakes += 1;
    }
    r.frames /= secs;
    r.wakes /= secs;
    r.cpu = (c1 - c0) / secs * 100.0;
    return r;
  }

  // A click whose effect shows in the window rectangle `probe`: frames and
  // milliseconds from the button's release to the first presented frame
  // whose probe differs from before.
  struct Latency {
    int frames = -1;
    double ms = -1;
    // The largest gap between presented frames in the 400 ms after the
    // release (the release itself counts as the first edge), and the most
    // UI-thread work one frame took in the 1.5 s after it: from the loop's
    // wake (or the frame before) to its presentation.
    double max_gap_ms = -1;
    double max_work_ms = -1;
  };
  Latency click(int x, int y, int px, int py, int pw, int ph) {
    set_probe(px, py, pw, ph);
    xdotool({"mousemove", "--sync", std::to_string(wx() + x), std::to_string(wy() + y)});
    // Hover looks settle and the probe is read by the frames they draw.
    std::this_thread::sleep_for(900ms);
    poke();
    std::this_thread::sleep_for(900ms);
    const long long before = mono_ns();
    xdotool({"mousedown", "1", "sleep", "0.08", "mouseup", "1"});
    const long long released = mono_ns();
    std::this_thread::sleep_for(2500ms);
    std::optional<unsigned long long> base;
    Latency l;
    // Frames presented after the release, the changed one included (the
    // first may be one that was being drawn when the button came up).
    int frames_after = 0;
    for (const Entry& e : read_shim(shim_log())) {
      if (e.kind != 'S') continue;
      if (e.ns < before) {
        base = e.hash;
        continue;
      }
      if (e.ns >= released) ++frames_after;
      if (base && e.hash != *base) {
        l.frames = e.ns >= released ? frames_after : 0;
        l.ms = (e.ns - released) / 1e6;
        break;
      }
    }
    long long edge = released, start = 0;
    const long long gap_end = released + 400'000'000LL, work_end = released + 1'500'000'000LL;
    for (const Entry& e : read_shim(shim_log())) {
      if (e.kind == 'W' || e.kind == 'S') {
        if (e.kind == 'S' && e.ns >= released && start && e.ns <= work_end)
          l.max_work_ms = std::max(l.max_work_ms, (e.ns - start) / 1e6);
        start = e.ns;
      }
      if (e.kind != 'S' || e.ns < released) continue;
      if (e.ns <= gap_end) {
        l.max_gap_ms = std::max(l.max_gap_ms, (e.ns - edge) / 1e6);
        edge = e.ns;
      }
    }
    // The frame that was due when the window closed: the wait up to it is a
    // gap too.
    if (edge < gap_end) l.max_gap_ms = std::max(l.max_gap_ms, (gap_end - edge) / 1e6);
    set_probe(0, 0, 0, 0);
    return l;
  }

  // The median gap between presented frames that follow each other at once
  // (an animation), in milliseconds.
  double frame_time() const {
    std::vector<double> gaps;
    long long last = 0;
    for (const Entry& e : read_shim(shim_log())) {
      if (e.kind != 'S') continue;
      if (last && e.ns - last < 200'000'000) gaps.push_back((e.ns - last) / 1e6);
      last = e.ns;
    }
    if (gaps.empty()) return 0;
    std::sort(gaps.begin(), gaps.end());
    return gaps[gaps.size() / 2];
  }

  void pointer_away() { xdotool({"mousemove", std::to_string(wx() + 1100), std::to_string(wy() + 660)}); }
  void wheel(int x, int y, int notches) {
    xdotool({"mousemove", "--sync", std::to_string(wx() + x), std::to_string(wy() + y)});
    xdotool({"click", "--repeat", std::to_string(notches), "--delay", "60", "5"});
  }
  void plain_click(int x, int y) {
    xdotool({"mousemove", "--sync", std::to_string(wx() + x), std::to_string(wy() + y)});
    std::this_thread::sleep_for(200ms);
    xdotool({"mousedown", "1", "sleep", "0.08", "mouseup", "1"});
  }
  Screen& screen() { return screen_; }
  pid_t platform_pid() const { return platform_pid_; }
  pid_t launcher_pid() const { return launcher_pid_; }
  const fs::path& dir() const { return dir_; }

 private:
  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }
  std::vector<std::string> base_env() const {
    return {"DISPLAY=" + display_,
            "HOME=" + (dir_ / "home").string(),
            "XDG_CONFIG_HOME=" + (dir_ / "home" / ".config").string(),
            "XDG_DATA_HOME=" + (dir_ / "home" / ".local/share").string(),
            "XDG_CACHE_HOME=" + (dir_ / "home" / ".cache").string(),
            "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
            "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
  }
  fs::path shim_log() const { return dir_ / "frames.log"; }
  void set_probe(int x, int y, int w, int h) {
    std::ofstream(dir_ / "probe", std::ios::trunc) << x << " " << y << " " << w << " " << h << "\n";
  }
  // A pointer move of one pixel and back: a frame that reads the new probe.
  void poke() {
    xdotool({"mousemove_relative", "--", "1", "0"});
    xdotool({"mousemove_relative", "--", "-1", "0"});
  }
  int wx() {
    auto w = screen_.window();
    int x = 0, y = 0;
    Window child;
    XWindowAttributes a;
    if (w && XGetWindowAttributes(display(), *w, &a))
      XTranslateCoordinates(display(), *w, DefaultRootWindow(display()), 0, 0, &x, &y, &child);
    win_y_ = y;
    return x;
  }
  int wy() {
    (void)wx();
    return win_y_;
  }
  Display* display() { return display_ptr_ ? display_ptr_ : (display_ptr_ = XOpenDisplay(display_.c_str())); }
  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::vector<std::string> env = base_env();
    const pid_t pid = spawn(args, env);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  bool login_shown() { return near(screen_.pixel(426 + 12, 427), 0x83, 0xB6, 0x5C, 24); }
  bool home_shown() { return near(screen_.pixel(1, 168), 0x83, 0xB6, 0x5C, 12); }
  bool sign_in() {
    if (!wait_for([&] { return login_shown(); }, 60s)) return fail("no login card");
    for (int attempt = 0; attempt < 3; ++attempt) {
      plain_click(590, 281);
      xdotool({"key", "ctrl+a", "BackSpace"});
      xdotool({"type", "--delay", "40", "demo"});
      plain_click(590, 344);
      xdotool({"key", "ctrl+a", "BackSpace"});
      xdotool({"type", "--delay", "40", "ozo-demo"});
      plain_click(426 + 80, 427);
      if (wait_for([&] { return home_shown(); }, 30s)) return true;
    }
    return fail("signing in did not reach the home page");
  }

  std::string launcher_, platform_, shim_, display_;
  std::vector<std::string> env_;
  Screen screen_;
  Display* display_ptr_ = nullptr;
  fs::path dir_;
  pid_t platform_pid_ = -1, launcher_pid_ = -1;
  std::string error_;
  int win_y_ = 0;
};

std::string rate_text(double v, const char* unit) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f %s", v, unit);
  return buf;
}

std::string rss_text(double mib, double bare) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.1f MiB (%.2fx bare)", mib, bare > 0 ? mib / bare : 0.0);
  return buf;
}

std::string latency_text(const Run::Latency& l) {
  if (l.frames < 0) return "not seen";
  char buf[64];
  std::snprintf(buf, sizeof buf, "frame %d, %.0f ms", l.frames, l.ms);
  return buf;
}

std::string ms_text(double ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f ms", ms);
  return buf;
}

// A click's latency, its largest frame gap and its heaviest frame.
void add_click(std::vector<std::pair<std::string, std::string>>& out, const std::string& name,
               const Run::Latency& l) {
  out.emplace_back(name, latency_text(l));
  out.emplace_back("  largest frame gap in 400 ms", ms_text(l.max_gap_ms));
  out.emplace_back("  most UI-thread work in one frame", ms_text(l.max_work_ms));
}

// One launcher through the whole walk.
std::optional<std::vector<std::pair<std::string, std::string>>> walk(const std::string& launcher,
                                                                     const std::string& platform,
                                                                     const std::string& shim,
                                                                     const std::string& display, Display* d,
                                                                     double bare_rss) {
  std::vector<std::pair<std::string, std::string>> out;
  auto add = [&](std::string name, std::string value) { out.emplace_back(std::move(name), std::move(value)); };
  Run run(launcher, platform, shim, display, d);
  if (!run.start()) {
    std::fprintf(stderr, "bench: %s (%s)\n", run.error().c_str(), run.dir().c_str());
    return std::nullopt;
  }
  run.pointer_away();
  std::this_thread::sleep_for(3s);  // pictures and pings settle
  auto home = run.measure(6s);
  add("idle home: frames/s", rate_text(home.frames, "/s"));
  add("idle home: CPU", rate_text(home.cpu, "% of a core"));
  add("RSS home grid", rss_text(rss_mib(run.launcher_pid()), bare_rss));

  // Into the first project: the card's click, then idle on the page.
  const auto card = run.click(390, 416, 100, 50, 40, 20);
  add_click(out, "click card -> project page", card);
  run.pointer_away();
  std::this_thread::sleep_for(3s);
  auto page = run.measure(6s);
  add("idle project page: frames/s", rate_text(page.frames, "/s"));
  add("idle project page: CPU", rate_text(page.cpu, "% of a core"));
  add("RSS project page", rss_text(rss_mib(run.launcher_pid()), bare_rss));

  // "Назад": the rail widens again.
  const auto back = run.click(120, 60, 66, 300, 40, 100);
  add_click(out, "click Назад -> home", back);
  run.pointer_away();
  std::this_thread::sleep_for(2s);
  // Page cycles through every card of the grid's first row and back: no
  // growth once each page has been seen.
  const int cards[] = {390, 620, 850};
  double first_round = 0;
  for (int round = 0; round < 4; ++round) {
    for (int x : cards) {
      run.plain_click(x, 416);
      std::this_thread::sleep_for(1500ms);
      run.plain_click(120, 60);
      std::this_thread::sleep_for(1000ms);
    }
    if (round == 0) {
      first_round = rss_mib(run.launcher_pid());
      add("RSS home grid after 1 round of 3 pages", rss_text(first_round, bare_rss));
    }
  }
  run.pointer_away();
  std::this_thread::sleep_for(2s);
  const double last_round = rss_mib(run.launcher_pid());
  add("RSS home grid after 4 rounds of 3 pages", rss_text(last_round, bare_rss));
  add("RSS growth over rounds 2 to 4", rate_text(last_round - first_round, "MiB"));

  // Minimised and hidden (as a window manager unmaps it).
  run.screen().unmap(true);
  std::this_thread::sleep_for(1s);
  auto mini = run.measure(5s);
  run.screen().map();
  std::this_thread::sleep_for(2s);
  add("minimised: frames/s", rate_text(mini.frames, "/s"));
  add("minimised: wakes/s", rate_text(mini.wakes, "/s"));
  add("minimised: CPU", rate_text(mini.cpu, "% of a core"));
  run.screen().unmap(false);
  std::this_thread::sleep_for(1s);
  auto hidden = run.measure(5s);
  run.screen().map();
  std::this_thread::sleep_for(2s);
  add("hidden: frames/s", rate_text(hidden.frames, "/s"));
  add("hidden: wakes/s", rate_text(hidden.wakes, "/s"));
  add("hidden: CPU", rate_text(hidden.cpu, "% of a core"));

  // The pill's spinner: Play while the platform answers nothing (stopped),
  // then back to the home grid, where the pill shows the connecting flow.
  run.plain_click(390, 416);
  std::this_thread::sleep_for(3s);
  ::kill(run.platform_pid(), SIGSTOP);
  const auto play = run.click(646, 318, 536 + 20, 318 - 4, 8, 8);
  add_click(out, "click Play -> busy button", play);
  run.plain_click(120, 60);
  run.pointer_away();
  std::this_thread::sleep_for(2s);
  auto spinner = run.measure(4s);
  add("pill spinner: frames/s", rate_text(spinner.frames, "/s"));
  add("pill spinner: CPU", rate_text(spinner.cpu, "% of a core"));
  ::kill(run.platform_pid(), SIGCONT);

  // The download and the game, followed from the home grid: the download
  // runs while the pack folder's sync log grows; the game once it is up.
  const fs::path sync_log = run.dir() / "data" / "instances" / "swamp-survival" / "pack" / "launcher.log";
  const fs::path game_log = run.dir() / "data" / "instances" / "swamp-survival" / "profile" / "minecraft.log";
  auto download = run.measure(2s);
  add("download running: frames/s", rate_text(download.frames, "/s"));
  if (wait_for([&] { return fs::exists(game_log); }, 120s)) {
    std::this_thread::sleep_for(3s);
    auto game = run.measure(6s);
    add("game running (window shown): frames/s", rate_text(game.frames, "/s"));
    add("game running (window shown): CPU", rate_text(game.cpu, "% of a core"));
  } else {
    add("game running (window shown): frames/s", "the game did not start");
  }
  (void)sync_log;

  // "Сохранить" on the settings page, scrolled to its end.
  run.plain_click(100, 168 + 44 * 3);
  std::this_thread::sleep_for(2s);
  run.wheel(545, 400, 20);
  std::this_thread::sleep_for(2s);
  int save_y = -1;
  for (int y = 690; y > 100 && save_y < 0; y -= 2)
    if (near(run.screen().pixel(265, y), 0x83, 0xB6, 0x5C, 16)) save_y = y - 10;
  if (save_y > 0) {
    const auto save = run.click(300, save_y, 560, save_y - 25, 300, 50);
    add_click(out, "click Сохранить -> confirmation", save);
  } else {
    add("click Сохранить -> confirmation", "button not found");
  }
  char ft[32];
  std::snprintf(ft, sizeof ft, "%.1f ms", run.frame_time());
  add("frame time (median gap in an animation)", ft);

  if (auto again = run.restart()) {
    add("second start: first frame", rate_text(again->first, "s"));
    add("second start: home grid after first frame", rate_text(again->second, "s"));
  } else {
    add("second start: home grid after first frame", "not seen");
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: ozo_frame_loop_bench <ozo-launcher> <ozo-dev-platform> <frame shim> [<older ozo-launcher>]\n");
    return 2;
  }
  if (!private_network()) {
    std::fprintf(stderr, "bench: no private network (needs root or a user namespace)\n");
    return 1;
  }
  int fds[2];
  if (::pipe(fds) != 0) return 1;
  pid_t xvfb = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"}, {},
                     "", fds[1]);
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (xvfb <= 0 || number.empty()) {
    std::fprintf(stderr, "bench: Xvfb did not start\n");
    return 1;
  }
  const std::string display = ":" + number;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return 1;

  const std::string launcher = fs::absolute(argv[1]).string(), platform = fs::absolute(argv[2]).string(),
                    shim = fs::absolute(argv[3]).string();
  const double bare_rss = bare_window_rss(display);
  auto now = walk(launcher, platform, shim, display, d, bare_rss);
  std::optional<std::vector<std::pair<std::string, std::string>>> older;
  if (argc == 5) older = walk(fs::absolute(argv[4]).string(), platform, shim, display, d, bare_rss);
  XCloseDisplay(d);
  stop(xvfb);
  if (!now) return 1;
  std::printf("bench frame_loop (this build%s):\n", older ? " | older build" : "");
  std::printf("  %-42s %.1f MiB\n", "RSS bare ImGui window (baseline)", bare_rss);
  for (std::size_t i = 0; i < now->size(); ++i) {
    const auto& [name, value] = (*now)[i];
    if (older && i < older->size())
      std::printf("  %-42s %-22s | %s\n", name.c_str(), value.c_str(), (*older)[i].second.c_str());
    else
      std::printf("  %-42s %s\n", name.c_str(), value.c_str());
  }
  return 0;
}
