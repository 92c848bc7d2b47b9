#include "ui/gl_window.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include "ui/fonts.h"
#include "ui/theme.h"

namespace ozo::ui {

namespace {

int g_glfw_users = 0;

// ImGui 1.86 reads keys as up/down state once per frame, so a key pressed and
// released between two frames (a quick tap while a frame is slow) would never
// be seen. Releases of keys pressed since the last frame wait for the next one.
GLFWkeyfun g_imgui_key_callback = nullptr;

void key_callback(GLFWwindow* window, int key, int scancode, int action, int mods) {
  auto* self = static_cast<GlWindow*>(glfwGetWindowUserPointer(window));
  if (self && self->hold_key_event(key, scancode, action, mods)) return;
  if (g_imgui_key_callback) g_imgui_key_callback(window, key, scancode, action, mods);
}

std::string glfw_error_text(const char* fallback) {
  const char* desc = nullptr;
  glfwGetError(&desc);
  return desc ? desc : fallback;
}

}  // namespace

Result<std::unique_ptr<GlWindow>> GlWindow::open(const WindowOptions& o) {
  if (g_glfw_users == 0 && !glfwInit()) return fail(Error(glfw_error_text("no display")).context("glfw init"));
  ++g_glfw_users;
  std::unique_ptr<GlWindow> w(new GlWindow());

  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_DECORATED, o.decorated ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, o.transparent ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, o.resizable ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_FLOATING, o.floating ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_VISIBLE, o.visible ? GLFW_TRUE : GLFW_FALSE);

  w->imgui_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(w->imgui_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no imgui.ini in the working folder
  io.LogFilename = nullptr;
  // The font atlas is baked on a worker while the window and its software GL
  // context are made: the two largest costs before the first frame, and they
  // share nothing (the atlas is plain memory until the first frame uploads
  // it). This thread touches no ImGui state until the worker is joined.
  std::jthread fonts([] { install_fonts(); });
  w->window_ = glfwCreateWindow(o.width, o.height, o.title.c_str(), nullptr, nullptr);
  if (!w->window_) return fail(Error(glfw_error_text("no window")).context("create window"));
  glfwMakeContextCurrent(w->window_);
  glfwSwapInterval(1);
  fonts.join();
  w->glfw_backend_ = ImGui_ImplGlfw_InitForOpenGL(w->window_, true);
  if (!w->glfw_backend_) return fail("imgui glfw backend init failed");
  glfwSetWindowUserPointer(w->window_, w.get());
  g_imgui_key_callback = glfwSetKeyCallback(w->window_, key_callback);
  w->gl_backend_ = ImGui_ImplOpenGL3_Init("#version 330");
  if (!w->gl_backend_) return fail("imgui opengl3 backend init failed");
  w->textures_ = make_gl_texture_store();
  return w;
}

GlWindow::~GlWindow() {
  if (window_) glfwMakeContextCurrent(window_);
  textures_.reset();
  if (imgui_) {
    ImGui::SetCurrentContext(imgui_);
    if (gl_backend_) ImGui_ImplOpenGL3_Shutdown();
    if (glfw_backend_) ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(imgui_);
  }
  if (window_) glfwDestroyWindow(window_);
  if (--g_glfw_users == 0) glfwTerminate();
}

void GlWindow::begin_frame(const std::function<void(ImGuiIO&)>& input) {
  glfwMakeContextCurrent(window_);
  ImGui::SetCurrentContext(imgui_);
  // The backend creates its font texture in its first frame; afterwards a
  // rebuilt atlas is uploaded here.
  const bool started = ImGui::GetIO().Fonts->TexID != nullptr;
  if (refresh_fonts() && started) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  // Releases held back from before the last frame are due now; the ones
  // held since then wait for the next frame.
  for (const HeldKey& k : std::exchange(due_releases_, std::move(held_releases_)))
    if (g_imgui_key_callback) g_imgui_key_callback(window_, k.key, k.scancode, GLFW_RELEASE, k.mods);
  held_releases_.clear();
  pressed_this_frame_.clear();
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  if (input) input(ImGui::GetIO());
  ImGui::NewFrame();
}

bool GlWindow::hold_key_event(int key, int scancode, int action, int mods) {
  auto same = [&](const HeldKey& k) { return k.key == key; };
  if (action == GLFW_PRESS) {
    // Pressed again before its release was passed on: it simply stays down.
    const bool still_down = std::erase_if(held_releases_, same) + std::erase_if(due_releases_, same) > 0;
    pressed_this_frame_.push_back(key);
    return still_down;
  }
  if (action == GLFW_RELEASE && std::ranges::find(pressed_this_frame_, key) != pressed_this_frame_.end()) {
    if (std::ranges::none_of(held_releases_, same)) held_releases_.push_back({key, scancode, mods});
    return true;
  }
  return false;
}

void GlWindow::end_frame(std::array<float, 4> clear) {
  ImGui::SetCurrentContext(imgui_);
  ImGui::Render();
  int fw = 0, fh = 0;
  glfwGetFramebufferSize(window_, &fw, &fh);
  glViewport(0, 0, fw, fh);
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void GlWindow::present() { glfwSwapBuffers(window_); }

RgbaImage GlWindow::read_pixels() const {
  int fw = 0, fh = 0;
  glfwGetFramebufferSize(window_, &fw, &fh);
  RgbaImage img{fw, fh, std::vector<std::uint8_t>(static_cast<std::size_t>(fw) * fh * 4)};
  if (fw <= 0 || fh <= 0) return img;
  glFinish();
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  std::vector<std::uint8_t> raw(img.pixels.size());
  glReadPixels(0, 0, fw, fh, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
  const std::size_t row = static_cast<std::size_t>(fw) * 4;
  for (int y = 0; y < fh; ++y) {
    std::memcpy(img.pixels.data() + static_cast<std::size_t>(y) * row,
                raw.data() + static_cast<std::size_t>(fh - 1 - y) * row, row);
  }
  return img;
}

}  // namespace ozo::ui
