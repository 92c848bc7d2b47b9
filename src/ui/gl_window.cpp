#include "ui/gl_window.h"

#include <cstring>

#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include "ui/fonts.h"
#include "ui/theme.h"

namespace ozo::ui {

namespace {

int g_glfw_users = 0;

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
  w->window_ = glfwCreateWindow(o.width, o.height, o.title.c_str(), nullptr, nullptr);
  if (!w->window_) return fail(Error(glfw_error_text("no window")).context("create window"));
  glfwMakeContextCurrent(w->window_);
  glfwSwapInterval(1);

  w->imgui_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(w->imgui_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no imgui.ini in the working folder
  io.LogFilename = nullptr;
  install_fonts();
  w->glfw_backend_ = ImGui_ImplGlfw_InitForOpenGL(w->window_, true);
  if (!w->glfw_backend_) return fail("imgui glfw backend init failed");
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
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  if (input) input(ImGui::GetIO());
  ImGui::NewFrame();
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
