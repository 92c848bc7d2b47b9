// Preloaded into the launcher by the frame-loop benchmark: every presented
// frame and every return from the event wait is written to the file named by
// OZO_FRAME_SHIM_LOG, one line each, with CLOCK_MONOTONIC nanoseconds:
//
//   S <ns> <hash>   a frame was presented; <hash> is of the back buffer's
//                   rectangle named in the file OZO_FRAME_SHIM_PROBE
//                   ("x y w h" in window pixels, top-left origin; 0 without)
//   W <ns>          the event wait returned (a loop wake)
#define _GNU_SOURCE
#include <GL/gl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef struct GLFWwindow GLFWwindow;

static int log_fd = -2;

static long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void put(const char* line, int n) {
  if (log_fd == -2) {
    const char* path = getenv("OZO_FRAME_SHIM_LOG");
    log_fd = path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
  }
  if (log_fd >= 0) (void)!write(log_fd, line, (size_t)n);
}

static unsigned long long probe_hash(GLFWwindow* window) {
  const char* path = getenv("OZO_FRAME_SHIM_PROBE");
  if (!path) return 0;
  char text[64] = {0};
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  int x = 0, y = 0, w = 0, h = 0;
  if (got <= 0 || sscanf(text, "%d %d %d %d", &x, &y, &w, &h) != 4 || w <= 0 || h <= 0 || w * h > 1 << 20) return 0;
  static void (*get_fb)(GLFWwindow*, int*, int*);
  if (!get_fb) get_fb = (void (*)(GLFWwindow*, int*, int*))dlsym(RTLD_DEFAULT, "glfwGetFramebufferSize");
  int fw = 0, fh = 0;
  if (get_fb) get_fb(window, &fw, &fh);
  unsigned char* px = malloc((size_t)w * h * 4);
  if (!px) return 0;
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, fh - y - h, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px);
  unsigned long long hash = 1469598103934665603ULL;
  for (size_t i = 0; i < (size_t)w * h * 4; ++i) hash = (hash ^ px[i]) * 1099511628211ULL;
  free(px);
  return hash;
}

void glfwSwapBuffers(GLFWwindow* window) {
  static void (*real)(GLFWwindow*);
  if (!real) real = (void (*)(GLFWwindow*))dlsym(RTLD_NEXT, "glfwSwapBuffers");
  const unsigned long long hash = probe_hash(window);
  real(window);
  char line[96];
  put(line, snprintf(line, sizeof line, "S %lld %llu\n", now_ns(), hash));
}

static void waited(void) {
  char line[48];
  put(line, snprintf(line, sizeof line, "W %lld\n", now_ns()));
}

void glfwWaitEvents(void) {
  static void (*real)(void);
  if (!real) real = (void (*)(void))dlsym(RTLD_NEXT, "glfwWaitEvents");
  real();
  waited();
}

void glfwWaitEventsTimeout(double timeout) {
  static void (*real)(double);
  if (!real) real = (void (*)(double))dlsym(RTLD_NEXT, "glfwWaitEventsTimeout");
  real(timeout);
  waited();
}
