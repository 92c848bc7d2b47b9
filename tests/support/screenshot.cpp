/*
 * Draws ImGui frames in a real OpenGL window, saves the last one as a PNG and compares pixels.
 * take_screenshot first calls ensure_x_display, which uses the DISPLAY already set or starts one
 * Xvfb server for the whole process and points DISPLAY at it. The server's process id is kept in
 * g_xvfb, and an exit handler stops it. Tests can then read colours from the returned Screenshot
 * with at and check them with near or pixel_near.
 */
#include "support/screenshot.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "support/imgui_headless.h"

#ifndef OZO_SCREENSHOT_DIR
#define OZO_SCREENSHOT_DIR "screenshots"
#endif

namespace ozo::test {

namespace {

// Holds -1 when there is no server to stop. stop_xvfb must test it, since kill with -1 signals
// every process it is allowed to.
pid_t g_xvfb = -1;

void stop_xvfb() {
  if (g_xvfb > 0) {
    ::kill(g_xvfb, SIGTERM);
    ::waitpid(g_xvfb, nullptr, 0);
    g_xvfb = -1;
  }
}

std::string find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

Result<void> start_xvfb() {
  const std::string xvfb = find_in_path("Xvfb");
  if (xvfb.empty()) return fail("DISPLAY is not set and Xvfb is not installed");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("pipe: " + errno_text(errno));
  const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // Taken before the fork, so the child can tell whether the parent died before prctl took effect;
  // in that case no signal would come.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return fail("fork: " + errno_text(errno));
  }
  if (pid == 0) {
    // The server must not outlive a test process that dies.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    if (devnull >= 0) {
      ::dup2(devnull, STDIN_FILENO);
      ::dup2(devnull, STDOUT_FILENO);
      ::dup2(devnull, STDERR_FILENO);
    }
    // Xvfb writes the display number it chose to fd 3.
    if (fds[1] == 3) {
      ::fcntl(3, F_SETFD, 0);
    } else {
      ::dup2(fds[1], 3);
    }
    // With -displayfd the server picks a free number itself, so test processes running side by
    // side don't clash. -noreset keeps it from resetting when the last window's connection closes
    // between two screenshots.
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset",
                          nullptr};
    ::execv(xvfb.c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (devnull >= 0) ::close(devnull);
  g_xvfb = pid;
  std::atexit(stop_xvfb);

  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  // A newline marks the number as complete, as one read may bring only part of it. The parent's
  // copy of the write end is closed by now, so a server that dies makes read return 0 instead of
  // leaving the loop waiting. The 15 seconds count anew for each poll.
  while (number.find('\n') == std::string::npos) {
    if (::poll(&pfd, 1, 15000) <= 0) break;
    char buf[32];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    stop_xvfb();
    return fail("Xvfb did not report a display");
  }
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  return {};
}

}  // namespace

Result<void> ensure_x_display() {
  static std::once_flag once;
  // A failure is kept too: later calls return it without trying again.
  static Result<void> result;
  std::call_once(once, [] {
    const char* display = std::getenv("DISPLAY");
    result = display && *display ? Result<void>{} : start_xvfb();
  });
  return result;
}

Pixel Screenshot::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return {0, 0, 0, 0};
  // Four bytes per pixel, row by row: with width 1600, x 2 and y 1 give (1600 + 2) * 4 = 6408.
  const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3]};
}

std::filesystem::path screenshot_dir() { return OZO_SCREENSHOT_DIR; }

Result<Screenshot> take_screenshot(const ScreenshotRequest& request,
                                   const std::function<void(ui::GlWindow&, int frame)>& draw) {
  if (auto display = ensure_x_display(); !display) return fail(display.error());
  auto window = ui::GlWindow::open({.width = request.width,
                                    .height = request.height,
                                    .title = "ozo screenshot " + request.name,
                                    .transparent = request.transparent});
  if (!window) return fail(window.error().context("screenshot window"));
  ui::GlWindow& w = **window;
  Screenshot shot;
  for (int frame = 0; frame < request.frames; ++frame) {
    // Faces a frame asked for are baked before the next, as they would be
    // in the launcher soon after.
    w.settle_fonts();
    w.begin_frame([&](ImGuiIO& io) {
      if (request.input) request.input(io, frame);
    });
    begin_root_window(ImGui::GetIO().DisplaySize);
    draw(w, frame);
    ImGui::End();
    w.end_frame(request.clear);
    // Read before present, because the back buffer's contents are undefined after a swap.
    if (frame + 1 == request.frames) shot.image = w.read_pixels();
    w.present();
  }
  std::error_code ec;
  std::filesystem::create_directories(screenshot_dir(), ec);
  shot.path = screenshot_dir() / (request.name + ".png");
  auto png = encode_png(shot.image);
  if (!png) return fail(png.error());
  if (auto saved = write_file_atomic(shot.path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
      !saved) {
    return fail(saved.error().context("save screenshot"));
  }
  return shot;
}

// Compares red, green and blue with the limit included and ignores alpha: for 100 and tolerance 2,
// 98 to 102 pass.
bool near(Pixel p, ui::Color32 expected, int tolerance) {
  return std::abs(p[0] - expected.r) <= tolerance && std::abs(p[1] - expected.g) <= tolerance &&
         std::abs(p[2] - expected.b) <= tolerance;
}

::testing::AssertionResult pixel_near(Pixel p, ui::Color32 expected, int tolerance) {
  if (near(p, expected, tolerance)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << int(p[0]) << ", " << int(p[1]) << ", " << int(p[2]) << ", "
                                       << int(p[3]) << ") is not within " << tolerance << " of (" << int(expected.r)
                                       << ", " << int(expected.g) << ", " << int(expected.b) << ")";
}

}  // namespace ozo::test
