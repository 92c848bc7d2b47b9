#include "ui/kit/context.h"

#include <algorithm>
#include <memory>

#include <imgui_internal.h>

namespace ozo::ui {

namespace {

// One state per live context; the context's shutdown hook removes it, so a
// process that creates many contexts (tests) starts each one fresh.
std::unordered_map<ImGuiContext*, std::unique_ptr<UiState>>& states() {
  static std::unordered_map<ImGuiContext*, std::unique_ptr<UiState>> all;
  return all;
}

void drop_state(ImGuiContext* ctx, ImGuiContextHook*) { states().erase(ctx); }

}  // namespace

UiState& ui_state() {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  IM_ASSERT(ctx && "no current ImGui context");
  auto& all = states();
  auto it = all.find(ctx);
  if (it != all.end()) return *it->second;
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_Shutdown;
  hook.Callback = drop_state;
  ImGui::AddContextHook(ctx, &hook);
  return *all.emplace(ctx, std::make_unique<UiState>()).first->second;
}

void request_repaint() { request_repaint_after(0.0); }

void request_repaint_after(double seconds) {
  auto& st = ui_state();
  seconds = std::max(0.0, seconds);
  st.repaint_in = st.repaint_in ? std::min(*st.repaint_in, seconds) : seconds;
}

std::optional<double> take_repaint_request() { return std::exchange(ui_state().repaint_in, std::nullopt); }

}  // namespace ozo::ui
