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
#include "platform/key_press_times.h"
#include "ui/kit/fonts.h"
#include "ui/kit/theme.h"

#ifndef _WIN32
// GLFW's X11 display (glfw3native.h), declared with its ABI type so that no
// X11 header reaches the UI.
extern "C" void* glfwGetX11Display(void);
#endif

namespace ozo::ui {

namespace {

int g_glfw_users = 0;

// Events the frame loop must answer with a frame. ImGui's backend chains
// the callbacks it finds installed, so these go in before it.
void note_event(GLFWwindow* window) {
  if (auto* self = static_cast<GlWindow*>(glfwGetWindowUserPointer(window))) self->note_event();
}

// Repeats of one key that may wait for frames: quick taps of the same key
// come through, a held key stops soon after it is let go.
constexpr int kRepeatsWaiting = 4;

GlWindow* window_of(GLFWwindow* window) { return static_cast<GlWindow*>(glfwGetWindowUserPointer(window)); }

void install_event_notes(GLFWwindow* w) {
  glfwSetWindowFocusCallback(w, [](GLFWwindow* win, int) { note_event(win); });
  glfwSetCursorEnterCallback(w, [](GLFWwindow* win, int) { note_event(win); });
  glfwSetCursorPosCallback(w, [](GLFWwindow* win, double x, double y) {
    note_event(win);
    if (auto* self = window_of(win)) self->note_cursor(x, y);
  });
  glfwSetWindowRefreshCallback(w, [](GLFWwindow* win) { note_event(win); });
  glfwSetWindowIconifyCallback(w, [](GLFWwindow* win, int) { note_event(win); });
  glfwSetWindowSizeCallback(w, [](GLFWwindow* win, int, int) { note_event(win); });
  glfwSetFramebufferSizeCallback(w, [](GLFWwindow* win, int, int) { note_event(win); });
  glfwSetWindowCloseCallback(w, [](GLFWwindow* win) { note_event(win); });
}

// Keys, characters, buttons and the wheel go into the window's queue
// instead of ImGui's backend, which would write them into io at once.
// Installed after the backend, over its own.
void install_input_queue(GLFWwindow* w) {
  glfwSetKeyCallback(w, [](GLFWwindow* win, int key, int, int action, int) {
    note_event(win);
    if (auto* self = window_of(win)) self->note_key(key, action);
  });
  glfwSetCharCallback(w, [](GLFWwindow* win, unsigned int c) {
    note_event(win);
    if (auto* self = window_of(win)) self->note_input({.kind = InputEvent::Char, .code = static_cast<int>(c)});
  });
  glfwSetMouseButtonCallback(w, [](GLFWwindow* win, int button, int action, int) {
    note_event(win);
    if (auto* self = window_of(win))
      self->note_input({.kind = InputEvent::Button, .code = button, .down = action == GLFW_PRESS});
  });
  glfwSetScrollCallback(w, [](GLFWwindow* win, double dx, double dy) {
    note_event(win);
    if (auto* self = window_of(win))
      self->note_input({.kind = InputEvent::Wheel, .wheel = ImVec2(static_cast<float>(dx), static_cast<float>(dy))});
  });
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
  if (g_glfw_users == 0) {
    if (!glfwInit()) return fail(Error(glfw_error_text("no display")).context("glfw init"));
#ifndef _WIN32
    (void)keep_x11_key_presses_apart(glfwGetX11Display());
#endif
  }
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
  // once the first frame is out, while the splash shows.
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
  install_input_queue(w->window_);
  w->gl_backend_ = ImGui_ImplOpenGL3_Init("#version 330");
  if (!w->gl_backend_) return fail("imgui opengl3 backend init failed");
  create_renderer_objects();
  w->textures_ = make_gl_texture_store();
  w->swap_fonts();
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
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  feed_input(ImGui::GetIO());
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
  ask_for_screen_faces();
  while (font_bake_pending()) {
    bake_fonts_in_background();
    swap_fonts();
  }
}

void GlWindow::note_cursor(double x, double y) { cursor_ = {x, y}; }

void GlWindow::note_input(InputEvent event) {
  std::pair<double, double> at;
  if (cursor_)
    at = *cursor_;
  else
    glfwGetCursorPos(window_, &at.first, &at.second);
  event.pointer = ImVec2(static_cast<float>(at.first), static_cast<float>(at.second));
  input_.push(event);
}

void GlWindow::note_key(int key, int action) {
  if (action == GLFW_REPEAT) {
    // GLFW reports a key pressed again within 20 ms of its release as a
    // repeat, as it does the system's repeats of a held key: each is one
    // more press. A held key's repeats that come faster than the frames
    // take them pile up no further, or it would run on once let go.
    if (input_.repeats_waiting(key) < kRepeatsWaiting) {
      note_input({.kind = InputEvent::Key, .code = key, .down = false, .mods = held_mods(), .repeat = true});
      note_input({.kind = InputEvent::Key, .code = key, .down = true, .mods = held_mods(), .repeat = true});
    }
    return;
  }
  if (action != GLFW_PRESS && action != GLFW_RELEASE) return;
  // The eight modifier keys, left and right, in GLFW's order from
  // GLFW_KEY_LEFT_SHIFT: shift, control, alt, super, twice.
  if (key >= GLFW_KEY_LEFT_SHIFT && key <= GLFW_KEY_RIGHT_SUPER) {
    const unsigned bit = 1u << (key - GLFW_KEY_LEFT_SHIFT);
    modifier_keys_ = action == GLFW_PRESS ? (modifier_keys_ | bit) : (modifier_keys_ & ~bit);
  }
  note_input({.kind = InputEvent::Key, .code = key, .down = action == GLFW_PRESS, .mods = held_mods()});
}

int GlWindow::held_mods() const {
  auto held = [&](int left) { return (modifier_keys_ >> (left - GLFW_KEY_LEFT_SHIFT) & 0x11u) != 0; };
  return (held(GLFW_KEY_LEFT_CONTROL) ? ModCtrl : 0) | (held(GLFW_KEY_LEFT_SHIFT) ? ModShift : 0) |
         (held(GLFW_KEY_LEFT_ALT) ? ModAlt : 0) | (held(GLFW_KEY_LEFT_SUPER) ? ModSuper : 0);
}

void GlWindow::feed_input(ImGuiIO& io) {
  const InputQueue::Fed fed = input_.feed(io);
  // A frame that stands for a moment past (more input waits behind it), or
  // one that takes a click or the wheel, happens where the pointer was then.
  if (fed.pointer && (fed.pointer_event || !input_.empty())) io.MousePos = *fed.pointer;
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

void GlWindow::present() {
  glfwSwapBuffers(window_);
  ask_for_screen_faces();
}

void GlWindow::end_frame_unseen() {
  ImGui::SetCurrentContext(imgui_);
  ImGui::EndFrame();
  ask_for_screen_faces();
}

void GlWindow::ask_for_screen_faces() {
  if (std::exchange(screen_faces_asked_, true)) return;
  ImGui::SetCurrentContext(imgui_);
  bake_fonts_in_background(every_screen_face());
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
