/*
 * Drives ImGui frame by frame with no renderer: input methods write into the context's IO, the
 * next frame() reacts to it, and the resulting draw data can be turned back into text. Methods
 * that touch the context make it current first, so several instances can take turns. The free
 * functions work on whichever context is current.
 */
#include "support/imgui_headless.h"

#include <imgui_internal.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "ui/kit/fonts.h"
#include "ui/kit/theme.h"

namespace ozo::test {

void begin_root_window(ImVec2 size) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(size);
  // Begin reads these values for the root window; popping them right after it keeps them from
  // reaching windows opened inside.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("##root", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::PopStyleVar(3);
}

HeadlessUi::HeadlessUi(ImVec2 display) {
  // Remembered for the destructor, which makes it current again; nested instances must therefore
  // be destroyed innermost first.
  previous_ = ImGui::GetCurrentContext();
  ctx_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx_);
  ImGuiIO& io = ImGui::GetIO();
  // Null names keep ImGui from reading or writing settings and log files during tests.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display;
  // With each key mapped to itself, KeysDown can be indexed directly by ImGuiKey_ values.
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
  ui::install_fonts();
}

HeadlessUi::~HeadlessUi() {
  ImGui::DestroyContext(ctx_);
  ImGui::SetCurrentContext(previous_ == ctx_ ? nullptr : previous_);
}

void HeadlessUi::frame(const std::function<void()>& draw, float dt) {
  ImGui::SetCurrentContext(ctx_);
  // Comes before NewFrame, which locks the font atlas against changes until the frame ends.
  ui::refresh_fonts();
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = dt;
  ImGui::NewFrame();
  begin_root_window(io.DisplaySize);
  if (draw) draw();
  ImGui::End();
  ImGui::Render();
}

void HeadlessUi::move_mouse(ImVec2 pos) {
  ImGui::SetCurrentContext(ctx_);
  ImGui::GetIO().MousePos = pos;
}

void HeadlessUi::press() {
  ImGui::SetCurrentContext(ctx_);
  ImGui::GetIO().MouseDown[0] = true;
}

void HeadlessUi::release() {
  ImGui::SetCurrentContext(ctx_);
  ImGui::GetIO().MouseDown[0] = false;
}

void HeadlessUi::click(ImVec2 pos, const std::function<void()>& draw) {
  click_with(pos, [&] { frame(draw); });
}

// ImGui notices clicks by comparing the button state between frames, so hover, press and release
// each need their own; pressing and releasing before a single frame would go unseen.
void HeadlessUi::click_with(ImVec2 pos, const std::function<void()>& next_frame) {
  move_mouse(pos);
  next_frame();
  press();
  next_frame();
  release();
  next_frame();
}

void HeadlessUi::key_down(int key) {
  ImGui::SetCurrentContext(ctx_);
  ImGui::GetIO().KeysDown[key] = true;
}

void HeadlessUi::key_up(int key) {
  ImGui::SetCurrentContext(ctx_);
  ImGui::GetIO().KeysDown[key] = false;
}

void HeadlessUi::set_ctrl(bool down) {
  ImGui::SetCurrentContext(ctx_);
  ImGui::GetIO().KeyCtrl = down;
}

void HeadlessUi::type(const char* utf8) {
  ImGui::SetCurrentContext(ctx_);
  ImGui::GetIO().AddInputCharactersUTF8(utf8);
}

void HeadlessUi::tap(int key, const std::function<void()>& draw) {
  key_down(key);
  frame(draw);
  key_up(key);
  frame(draw);
}

// Null before the first frame; afterwards valid until the next NewFrame.
ImDrawData* HeadlessUi::draw_data() const {
  ImGui::SetCurrentContext(ctx_);
  return ImGui::GetDrawData();
}

bool edit_state_holds(std::string_view text) {
  const ImGuiInputTextState& st = GImGui->InputTextState;
  auto in_bytes = [&](const ImVector<char>& v) {
    // Searches the whole capacity, not just the used size, so leftovers behind the current end of
    // the text are found too.
    return v.Data && std::string_view(v.Data, v.Capacity).find(text) != std::string_view::npos;
  };
  std::string wide_as_bytes;
  // Characters beyond ASCII become zero bytes, so this wide buffer can only match ASCII text.
  for (int i = 0; i < st.TextW.Capacity && st.TextW.Data; ++i)
    wide_as_bytes += static_cast<char>(st.TextW.Data[i] < 0x80 ? st.TextW.Data[i] : 0);
  return in_bytes(st.TextA) || in_bytes(st.InitialTextA) || wide_as_bytes.find(text) != std::string::npos;
}

std::string drawn_text(const ImDrawData* data, float* right) {
  // Each baked glyph has its own rectangle in the atlas, so the texture
  // corners of a quad name its character.
  std::map<std::pair<float, float>, const ImFontGlyph*> by_corner;
  for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
    for (const ImFontGlyph& g : font->Glyphs)
      if (g.Visible) by_corner.emplace(std::pair{g.U0, g.V0}, &g);
  std::string out;
  if (right) *right = 0.0f;
  if (!data) return out;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
    // Slides one vertex at a time until four of them form a glyph quad, since other shapes share
    // the buffer and need not come in fours.
    for (int i = 0; i + 3 < v.Size; ++i) {
      auto it = by_corner.find({v[i].uv.x, v[i].uv.y});
      if (it == by_corner.end()) continue;
      const ImFontGlyph& g = *it->second;
      // The first corner alone could match by chance; the upper right and lower right corners must
      // fit the same glyph as well.
      if (v[i + 2].uv.x != g.U1 || v[i + 2].uv.y != g.V1 || v[i + 1].uv.x != g.U1 || v[i + 1].uv.y != g.V0) continue;
      char utf8[5] = {};
      ImTextCharToUtf8(utf8, g.Codepoint);
      out += utf8;
      if (right) *right = std::max(*right, v[i + 2].pos.x);
      // Together with the loop's own step this moves past all four vertices of the quad.
      i += 3;
    }
  }
  return out;
}

// Drops only the space character; tabs, line breaks and no-break spaces stay.
std::string without_blanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

}  // namespace ozo::test
