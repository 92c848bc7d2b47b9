// First-frame benchmark, under its own Xvfb: the time from starting the
// launcher to the first frame it presents (the first pixel of its splash on
// the black screen), beside the time from starting a bare GLFW window to its
// map, in the same run. Five runs each; the medians are printed as
// "bench first_frame: <value> s; baseline <value> s; ratio <value/baseline>".
// A bare Dear ImGui window (ozo_bare_imgui_window, beside this program) to its
// first drawn pixel is printed as a second baseline: it pays the renderer's
// shaders and first draw on software GL as the launcher does, which a bare
// window does not. The same window with the launcher's shared libraries
// loaded (LD_PRELOAD, as ldd lists them) is a third: the loading and
// relocation of those libraries, which no start-up order saves.
//
//   ozo_first_frame_bench <path of ozo-launcher> [<path of an older ozo-launcher>]
//
// An older build, when given, is measured in the same runs and printed as
// "bench first_frame (older build): ...".
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 3);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Any top-level window mapped and viewable.
bool some_window_mapped(Display* d) {
  Window root_return, parent;
  Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n)) return false;
  bool mapped = false;
  for (unsigned i = 0; i < n && !mapped; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable) mapped = true;
  }
  if (children) XFree(children);
  return mapped;
}

// Any pixel of the screen that is not black.
bool some_pixel_drawn(Display* d) {
  XWindowAttributes root;
  XGetWindowAttributes(d, DefaultRootWindow(d), &root);
  XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, root.width, root.height, AllPlanes, ZPixmap);
  if (!img) return false;
  bool drawn = false;
  for (int y = 0; y < root.height && !drawn; y += 2) {
    for (int x = 0; x < root.width; x += 2) {
      if ((XGetPixel(img, x, y) & 0xFFFFFF) != 0) {
        drawn = true;
        break;
      }
    }
  }
  XDestroyImage(img);
  return drawn;
}

std::optional<double> time_until(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                 Display* d, bool (*done)(Display*)) {
  const auto started = SteadyClock::now();
  pid_t pid = spawn(argv, env);
  if (pid <= 0) return std::nullopt;
  std::optional<double> seconds;
  while (SteadyClock::now() - started < std::chrono::seconds(20)) {
    if (done(d)) {
      seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop(pid);
  // Let the server drop the window before the next run.
  for (int i = 0; i < 500 && (some_window_mapped(d) || some_pixel_drawn(d)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return seconds;
}

int bare_window() {
  if (!glfwInit()) return 1;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  GLFWwindow* w = glfwCreateWindow(420, 120, "bare", nullptr, nullptr);
  if (!w) return 1;
  glfwMakeContextCurrent(w);
  for (;;) {
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glfwSwapBuffers(w);
    glfwWaitEventsTimeout(0.1);
  }
}

// The shared libraries `program` loads that a bare Dear ImGui window does
// not, as ldd lists them, joined for LD_PRELOAD; empty when ldd fails.
std::string libraries_of(const std::string& program) {
  FILE* p = ::popen(("ldd '" + program + "' 2>/dev/null").c_str(), "r");
  if (!p) return {};
  std::string all;
  char line[1024];
  while (std::fgets(line, sizeof line, p)) {
    const char* arrow = std::strstr(line, "=> /");
    if (!arrow) continue;
    std::string path(arrow + 3);
    path = path.substr(0, path.find(' '));
    for (const char* base : {"/libc.so", "/libm.so", "/libstdc++", "/libgcc_s", "/libglfw", "/libGL", "/libOpenGL",
                             "/libX11", "/libxcb", "/libXau", "/libXdmcp", "/libdl.so", "/libpthread"})
      if (path.find(base) != std::string::npos) path.clear();
    if (!path.empty()) all += (all.empty() ? "" : ":") + path;
  }
  ::pclose(p);
  return all;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--bare") == 0) return bare_window();
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: ozo_first_frame_bench <ozo-launcher> [<older ozo-launcher>]\n");
    return 2;
  }
  const std::string launcher = fs::absolute(argv[1]).string();
  const std::string older = argc == 3 ? fs::absolute(argv[2]).string() : "";
  const std::string self = fs::canonical("/proc/self/exe").string();

  int fds[2];
  if (::pipe(fds) != 0) return 1;
  pid_t xvfb = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-br", "-nolisten", "tcp", "-noreset"},
                     {}, fds[1]);
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (xvfb <= 0 || number.empty()) {
    std::fprintf(stderr, "bench: Xvfb did not start\n");
    stop(xvfb);
    return 1;
  }
  const std::string display = ":" + number;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) {
    stop(xvfb);
    return 1;
  }

  char templ[] = "/tmp/ozo-first-frame-XXXXXX";
  if (!::mkdtemp(templ)) return 1;
  const fs::path home = templ;
  const std::vector<std::string> env = {
      "DISPLAY=" + display,
      "HOME=" + home.string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_RUNTIME_DIR=" + home.string(),
      "OZO_GAME_DATA=" + (home / "game").string(),
      "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
  };

  const std::string bare_imgui = (fs::path(self).parent_path() / "ozo_bare_imgui_window").string();
  const bool with_imgui = ::access(bare_imgui.c_str(), X_OK) == 0;
  std::vector<std::string> env_with_libraries = env;
  if (const std::string libs = libraries_of(launcher); !libs.empty())
    env_with_libraries.push_back("LD_PRELOAD=" + libs);
  const bool with_libraries = with_imgui && env_with_libraries.size() > env.size();
  std::vector<double> frames, maps, older_frames, imgui_frames, imgui_library_frames;
  for (int run = 0; run < 5; ++run) {
    if (auto t = time_until({self, "--bare"}, env, d, some_window_mapped)) maps.push_back(*t);
    if (with_imgui)
      if (auto t = time_until({bare_imgui}, env, d, some_pixel_drawn)) imgui_frames.push_back(*t);
    if (with_libraries)
      if (auto t = time_until({bare_imgui}, env_with_libraries, d, some_pixel_drawn)) imgui_library_frames.push_back(*t);
    if (auto t = time_until({launcher}, env, d, some_pixel_drawn)) frames.push_back(*t);
    if (!older.empty())
      if (auto t = time_until({older}, env, d, some_pixel_drawn)) older_frames.push_back(*t);
  }
  XCloseDisplay(d);
  stop(xvfb);
  std::error_code ec;
  fs::remove_all(home, ec);
  if (frames.empty() || maps.empty()) {
    std::fprintf(stderr, "bench: no frame seen (%zu launcher runs, %zu bare runs)\n", frames.size(), maps.size());
    return 1;
  }
  const double f = median(frames), m = median(maps);
  std::printf("bench first_frame: %.3f s; baseline %.3f s; ratio %.3f\n", f, m, f / m);
  if (!older_frames.empty()) {
    const double o = median(older_frames);
    std::printf("bench first_frame (older build): %.3f s; baseline %.3f s; ratio %.3f\n", o, m, o / m);
  }
  if (!imgui_frames.empty()) {
    const double i = median(imgui_frames);
    std::printf("bench first_frame beside a bare Dear ImGui window: %.3f s; baseline %.3f s; ratio %.3f\n", f, i, f / i);
  }
  if (!imgui_library_frames.empty()) {
    const double l = median(imgui_library_frames);
    std::printf(
        "bench first_frame beside a bare Dear ImGui window with the launcher's libraries: %.3f s; baseline %.3f s; "
        "ratio %.3f\n",
        f, l, f / l);
  }
  return 0;
}
