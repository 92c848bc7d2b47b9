#include "ui/kit/gl_window.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

// GLFW through gl_api.h, which asks it for glext.h too.
#include "ui/kit/gl_api.h"
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include "core/thread.h"
#include "ui/kit/fonts.h"
#include "ui/kit/theme.h"

namespace ozo::ui {

namespace {

int g_glfw_users = 0;

// ImGui 1.86 reads keys as up/down state once per frame, so a key pressed and
// released between two frames (a quick tap while a frame is slow) would never
// be seen. Releases of keys pressed since the last frame wait for the next one.
GLFWkeyfun g_imgui_key_callback = nullptr;

void key_callback(GLFWwindow* window, int key, int scancode, int action, int mods) {
  auto* self = static_cast<GlWindow*>(glfwGetWindowUserPointer(window));
  if (self) self->note_event();
  if (self && self->hold_key_event(key, scancode, action, mods)) return;
  if (g_imgui_key_callback) g_imgui_key_callback(window, key, scancode, action, mods);
}

// Events the frame loop must answer with a frame. ImGui's backend chains
// the callbacks it finds installed, so these go in before it.
void note_event(GLFWwindow* window) {
  if (auto* self = static_cast<GlWindow*>(glfwGetWindowUserPointer(window))) self->note_event();
}

void install_event_notes(GLFWwindow* w) {
  glfwSetMouseButtonCallback(w, [](GLFWwindow* win, int button, int action, int) {
    note_event(win);
    if (auto* self = static_cast<GlWindow*>(glfwGetWindowUserPointer(win)))
      self->note_pointer(action == GLFW_PRESS ? PointerEvent::Press : PointerEvent::Release, button);
  });
  glfwSetScrollCallback(w, [](GLFWwindow* win, double, double) {
    note_event(win);
    if (auto* self = static_cast<GlWindow*>(glfwGetWindowUserPointer(win))) self->note_pointer(PointerEvent::Scroll, 0);
  });
  glfwSetCharCallback(w, [](GLFWwindow* win, unsigned int) { note_event(win); });
  glfwSetWindowFocusCallback(w, [](GLFWwindow* win, int) { note_event(win); });
  glfwSetCursorEnterCallback(w, [](GLFWwindow* win, int) { note_event(win); });
  glfwSetCursorPosCallback(w, [](GLFWwindow* win, double x, double y) {
    note_event(win);
    if (auto* self = static_cast<GlWindow*>(glfwGetWindowUserPointer(win))) self->note_cursor(x, y);
  });
  glfwSetWindowRefreshCallback(w, [](GLFWwindow* win) { note_event(win); });
  glfwSetWindowIconifyCallback(w, [](GLFWwindow* win, int) { note_event(win); });
  glfwSetWindowSizeCallback(w, [](GLFWwindow* win, int, int) { note_event(win); });
  glfwSetFramebufferSizeCallback(w, [](GLFWwindow* win, int, int) { note_event(win); });
  glfwSetWindowCloseCallback(w, [](GLFWwindow* win) { note_event(win); });
}

// Device pixels per point of the primary monitor, where the window opens:
// the fonts bake for it before the window exists.
float primary_monitor_ui_scale() {
#ifdef _WIN32
  float x = 1.0f, y = 1.0f;
  if (GLFWmonitor* m = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(m, &x, &y);
  return x >= 0.5f && x <= 8.0f ? x : 1.0f;
#else
  return 1.0f;
#endif
}

// The renderer's shaders and buffers. ImGui's backend would also convert
// the font atlas to RGBA and upload it; it gets a one-pixel stand-in
// instead, and the window uploads the atlas itself (upload_atlas).
void create_renderer_objects() {
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas stub;
  unsigned int white = 0xFFFFFFFFu;
  stub.TexPixelsRGBA32 = &white;
  stub.TexWidth = stub.TexHeight = 1;
  ImFontAtlas* fonts = std::exchange(io.Fonts, &stub);
  ImGui_ImplOpenGL3_CreateDeviceObjects();
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  stub.TexPixelsRGBA32 = nullptr;  // not the atlas's to free
  io.Fonts = fonts;
}

// The atlas as a one-channel texture that reads as white with the glyphs'
// coverage as alpha, which is what ImGui's shader gets from an RGBA atlas,
// in a quarter of the memory. The atlas's own pixels are freed after.
unsigned upload_atlas(ImFontAtlas* atlas) {
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  atlas->GetTexDataAsAlpha8(&pixels, &w, &h);
  GLint last = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last));
  atlas->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex)));
  atlas->ClearTexData();
  return tex;
}

std::string glfw_error_text(const char* fallback) {
  const char* desc = nullptr;
  glfwGetError(&desc);
  return desc ? desc : fallback;
}

}  // namespace

float window_ui_scale([[maybe_unused]] GLFWwindow* window) {
#ifdef _WIN32
  float x = 1.0f, y = 1.0f;
  if (window) glfwGetWindowContentScale(window, &x, &y);
  return x >= 0.5f && x <= 8.0f ? x : 1.0f;
#else
  return 1.0f;
#endif
}

bool frame_took_input(const ImGuiIO& io) {
  for (int i = 0; i < IM_ARRAYSIZE(io.MouseDown); ++i)
    if (io.MouseClicked[i] || io.MouseReleased[i]) return true;
  if (io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f || !io.InputQueueCharacters.empty()) return true;
  for (int k = 0; k < IM_ARRAYSIZE(io.KeysDown); ++k) {
    if (io.KeysDown[k] && io.KeysDownDuration[k] == 0.0f) return true;
    if (!io.KeysDown[k] && io.KeysDownDurationPrev[k] >= 0.0f) return true;
  }
  return false;
}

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
#ifdef _WIN32
  // Sizes are points: the window opens at the monitor's scale and follows
  // it to a monitor of another scale.
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
#endif

  w->imgui_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(w->imgui_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no imgui.ini in the working folder
  io.LogFilename = nullptr;
  // The splash's faces bake on a worker while the window, its software GL
  // context and the renderer's shaders are made: the largest costs before
  // the first frame, and they share nothing (the worker's atlas is its own
  // until it is swapped in). Every other face follows in one more atlas
  // while the splash shows.
  set_font_density(primary_monitor_ui_scale());
  start_installing_fonts();
  w->window_ = glfwCreateWindow(o.width, o.height, o.title.c_str(), nullptr, nullptr);
  if (!w->window_) return fail(Error(glfw_error_text("no window")).context("create window"));
  glfwMakeContextCurrent(w->window_);
  glfwSwapInterval(1);
  glfwSetWindowUserPointer(w->window_, w.get());
  install_event_notes(w->window_);
  w->glfw_backend_ = ImGui_ImplGlfw_InitForOpenGL(w->window_, true);
  if (!w->glfw_backend_) return fail("imgui glfw backend init failed");
  g_imgui_key_callback = glfwSetKeyCallback(w->window_, key_callback);
  w->gl_backend_ = ImGui_ImplOpenGL3_Init("#version 330");
  if (!w->gl_backend_) return fail("imgui opengl3 backend init failed");
  create_renderer_objects();
  w->textures_ = make_gl_texture_store();
  w->swap_fonts();
  bake_fonts_in_background(every_screen_face());
  return w;
}

GlWindow::~GlWindow() {
  if (window_) glfwMakeContextCurrent(window_);
  textures_.reset();
  if (font_texture_) glDeleteTextures(1, &font_texture_);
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
  // An atlas baked on a worker is swapped in and uploaded here.
  if (baked_fonts_ready()) swap_fonts();
  bake_fonts_in_background();
  // Releases held back from before the last frame are due now; the ones
  // held since then wait for the next frame.
  for (const HeldKey& k : std::exchange(due_releases_, std::move(held_releases_)))
    if (g_imgui_key_callback) g_imgui_key_callback(window_, k.key, k.scancode, GLFW_RELEASE, k.mods);
  held_releases_.clear();
  pressed_this_frame_.clear();
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  replay_pointer(ImGui::GetIO());
  apply_ui_scale(ImGui::GetIO());
  if (input) input(ImGui::GetIO());
  ImGui::NewFrame();
  took_input_ = frame_took_input(ImGui::GetIO());
}

void GlWindow::apply_ui_scale(ImGuiIO& io) {
  const float s = window_ui_scale(window_);
  set_font_density(s);
  if (s == 1.0f) return;
  int w = 0, h = 0, fw = 0, fh = 0;
  glfwGetWindowSize(window_, &w, &h);
  glfwGetFramebufferSize(window_, &fw, &fh);
  io.DisplaySize = ImVec2(static_cast<float>(w) / s, static_cast<float>(h) / s);
  if (w > 0 && h > 0)
    io.DisplayFramebufferScale = ImVec2(static_cast<float>(fw) / io.DisplaySize.x, static_cast<float>(fh) / io.DisplaySize.y);
  if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX) io.MousePos = ImVec2(io.MousePos.x / s, io.MousePos.y / s);
}

void GlWindow::swap_fonts() {
  const ImFontAtlas* before = ImGui::GetIO().Fonts;
  swap_in_baked_fonts();
  if (ImGui::GetIO().Fonts == before) return;
  if (font_texture_) glDeleteTextures(1, &font_texture_);
  font_texture_ = upload_atlas(ImGui::GetIO().Fonts);
}

void GlWindow::settle_fonts() {
  glfwMakeContextCurrent(window_);
  ImGui::SetCurrentContext(imgui_);
  while (font_bake_pending()) {
    bake_fonts_in_background();
    swap_fonts();
  }
}

void GlWindow::note_cursor(double x, double y) { cursor_ = {x, y}; }

void GlWindow::note_pointer(PointerEvent::Kind kind, int button) {
  std::pair<double, double> at;
  if (cursor_)
    at = *cursor_;
  else
    glfwGetCursorPos(window_, &at.first, &at.second);
  pointer_events_.push_back({kind, button, at.first, at.second});
}

void GlWindow::replay_pointer(ImGuiIO& io) {
  if (pointer_events_.empty()) return;
  const PointerEvent e = pointer_events_.front();
  pointer_events_.pop_front();
  io.MousePos = ImVec2(static_cast<float>(e.x), static_cast<float>(e.y));
  if (e.button >= 0 && e.button < IM_ARRAYSIZE(io.MouseDown)) {
    if (e.kind == PointerEvent::Press) io.MouseDown[e.button] = true;
    if (e.kind == PointerEvent::Release) io.MouseDown[e.button] = false;
  }
  // The wheel's notches are summed in io already: one frame takes them all.
  if (e.kind == PointerEvent::Scroll)
    while (!pointer_events_.empty() && pointer_events_.front().kind == PointerEvent::Scroll) pointer_events_.pop_front();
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

void GlWindow::end_frame_unseen() {
  ImGui::SetCurrentContext(imgui_);
  ImGui::EndFrame();
}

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
