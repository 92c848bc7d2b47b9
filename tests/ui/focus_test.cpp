// Keyboard focus over the launcher's own widgets: Tab walks text fields and
// buttons alike in drawing order, Enter and Space press the focused button,
// a modal dialog keeps the keyboard to itself, and the focused button wears
// a ring only while the keyboard leads.
#include "ui/kit/focus.h"

#include <gtest/gtest.h>

#include <imgui_stdlib.h>

#include <cmath>
#include <string>

#include "support/imgui_headless.h"
#include "ui/kit/modal_dialog.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

namespace ozo::ui {
namespace {

struct Form {
  std::string name;
  int saved = 0, cancelled = 0, dialog_cancel = 0, dialog_action = 0;
  bool dialog = false;
  ImGuiID name_id = 0, save_id = 0, cancel_id = 0, below_id = 0, dialog_cancel_id = 0, dialog_action_id = 0;

  void draw() {
    ImGui::SetCursorScreenPos(ImVec2(20, 20));
    ImGui::SetNextItemWidth(200);
    ImGui::InputText("##name", &name);
    name_id = ImGui::GetItemID();
    keyboard_text_field();
    ImGui::SetCursorScreenPos(ImVec2(20, 80));
    const Response save = settings_primary_button("Сохранить", 140, 40);
    save_id = save.id;
    if (save.clicked) ++saved;
    ImGui::SetCursorScreenPos(ImVec2(200, 80));
    const Response cancel = settings_ghost_button("Отмена", 140, 40);
    cancel_id = cancel.id;
    if (cancel.clicked) ++cancelled;
    if (dialog) {
      const ModalDialog d = begin_modal_dialog("##test-dialog", ImRect(0, 0, 800, 600), ImVec2(220, 100), 180,
                                               std::nullopt);
      dialog_cancel_id = ImGui::GetID("##cancel");
      dialog_action_id = ImGui::GetID("##action");
      end_modal_dialog();
      if (d.dismissed) ++dialog_cancel;
      if (d.action.clicked) ++dialog_action;
    }
    // Drawn after the dialog: it lies beneath, out of the keyboard's reach.
    ImGui::SetCursorScreenPos(ImVec2(20, 560));
    below_id = settings_ghost_button("Ниже", 100, 30).id;
    finish_keyboard_focus();
  }
};

class Focus : public ::testing::Test {
 protected:
  void frame() {
    ui.frame([&] { form.draw(); });
  }
  void tap(int key) {
    ui.tap(key, [&] { form.draw(); });
  }
  ImGuiID focused() const { return ui.context()->NavId; }
  ImGuiID active() const { return ui.context()->ActiveId; }

  test::HeadlessUi ui{ImVec2(800, 600)};
  Form form;
};

TEST_F(Focus, KeyboardNavigationIsOn) {
  EXPECT_TRUE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard);
}

TEST_F(Focus, TabWalksFieldsAndButtonsInDrawingOrderAndShiftTabWalksBack) {
  frame();
  tap(ImGuiKey_Tab);
  EXPECT_EQ(focused(), form.name_id);
  frame();
  EXPECT_EQ(active(), form.name_id) << "a text field reached by Tab takes typing";
  ui.type("demo");
  frame();
  EXPECT_EQ(form.name, "demo");

  tap(ImGuiKey_Tab);
  EXPECT_EQ(focused(), form.save_id) << "ImGui 1.86 alone would stay among the text fields";
  EXPECT_NE(active(), form.name_id) << "the field stops taking keys";
  tap(ImGuiKey_Tab);
  EXPECT_EQ(focused(), form.cancel_id);
  tap(ImGuiKey_Tab);
  EXPECT_EQ(focused(), form.below_id);
  tap(ImGuiKey_Tab);
  EXPECT_EQ(focused(), form.name_id) << "the order wraps";

  ui.key_down(ImGuiKey_Tab);
  ImGui::GetIO().KeyShift = true;
  frame();
  ui.key_up(ImGuiKey_Tab);
  frame();
  ImGui::GetIO().KeyShift = false;
  EXPECT_EQ(focused(), form.below_id) << "Shift+Tab goes back, wrapping too";
  EXPECT_EQ(form.saved + form.cancelled, 0) << "moving the focus presses nothing";
}

TEST_F(Focus, EnterAndSpacePressTheFocusedButtonOnly) {
  frame();
  tap(ImGuiKey_Tab);
  tap(ImGuiKey_Tab);
  ASSERT_EQ(focused(), form.save_id);
  tap(ImGuiKey_Enter);
  EXPECT_EQ(form.saved, 1);
  tap(ImGuiKey_KeyPadEnter);
  EXPECT_EQ(form.saved, 2);
  tap(ImGuiKey_Space);
  EXPECT_EQ(form.saved, 3);
  EXPECT_EQ(form.cancelled, 0);

  // After a mouse click the keyboard no longer leads: Enter does nothing.
  ui.click(ImVec2(270, 100), [&] { form.draw(); });
  EXPECT_EQ(form.cancelled, 1);
  tap(ImGuiKey_Enter);
  EXPECT_EQ(form.cancelled, 1);
  EXPECT_EQ(form.saved, 3);
}

// The ring: a 2-point white outline with a dark edge 3 points outside the
// focused button, drawn only while the keyboard leads.
TEST_F(Focus, TheFocusedButtonWearsARingWhileTheKeyboardLeads) {
  auto ring_drawn = [&] {
    const ImDrawData* data = ui.draw_data();
    for (int l = 0; l < data->CmdListsCount; ++l)
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
        if (v.pos.x < 19.0f && v.pos.y > 70.0f && v.pos.y < 130.0f && v.col == to_imgui(kFocusRing))
          return true;
    return false;
  };
  frame();
  EXPECT_FALSE(ring_drawn());
  tap(ImGuiKey_Tab);
  tap(ImGuiKey_Tab);
  ASSERT_EQ(focused(), form.save_id);
  EXPECT_TRUE(ring_drawn());
  ui.click(ImVec2(270, 100), [&] { form.draw(); });
  EXPECT_FALSE(ring_drawn()) << "the mouse takes over";
}

// On the accent green of a button, and at the window's left edge, where a
// ring outside the button would be cut off: it runs along the inside.
TEST(FocusRing, ShowsOnTheAccentAndInsideTheWindowsEdge) {
  EXPECT_GT(std::abs(int(kFocusRing.g) - int(ACCENT.g)) + std::abs(int(kFocusRing.r) - int(ACCENT.r)), 120);
  test::HeadlessUi ui{ImVec2(400, 300)};
  ImGuiID id = 0;
  auto draw = [&] {
    ImGui::SetCursorScreenPos(ImVec2(0, 100));
    id = settings_primary_button("ИГРАТЬ", 200, 40).id;
    finish_keyboard_focus();
  };
  ui.frame(draw);
  ui.tap(ImGuiKey_Tab, draw);
  ASSERT_EQ(ui.context()->NavId, id);
  float left = 1e9f;
  int ring = 0;
  const ImDrawData* data = ui.draw_data();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      if (v.col == to_imgui(kFocusRing) || v.col == to_imgui(kFocusRingEdge)) {
        left = std::min(left, v.pos.x);
        ++ring;
      }
  ASSERT_GT(ring, 0);
  EXPECT_GE(left, 0.0f) << "the whole ring lies in the window";
  EXPECT_LE(left, 4.0f) << "along the window's edge";
}

TEST_F(Focus, ADialogTakesTheKeyboardFromThePageBeneath) {
  frame();
  tap(ImGuiKey_Tab);
  tap(ImGuiKey_Tab);
  ASSERT_EQ(focused(), form.save_id);
  form.dialog = true;
  frame();
  EXPECT_EQ(focused(), form.dialog_cancel_id) << "the focus moves into the dialog";
  tap(ImGuiKey_Tab);
  EXPECT_EQ(focused(), form.dialog_action_id);
  tap(ImGuiKey_Tab);
  EXPECT_EQ(focused(), form.dialog_cancel_id) << "Tab stays in the dialog";
  tap(ImGuiKey_Enter);
  EXPECT_EQ(form.dialog_cancel, 1);
  EXPECT_EQ(form.saved, 0);
  tap(ImGuiKey_Tab);
  tap(ImGuiKey_Enter);
  EXPECT_EQ(form.dialog_action, 1);
}

}  // namespace
}  // namespace ozo::ui
