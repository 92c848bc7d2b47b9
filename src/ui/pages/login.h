// The two sign-in pages: one glass card centred in the page area with the
// brand header, the form, a row of two buttons and a message slot for the
// error card or the busy text. The cards only edit the App's form fields and
// hand over to submit_login / submit_register; the job poll brings the
// answer back into the same fields.
#pragma once

#include <optional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "ui/kit/painters.h"

namespace ozo::ui {

void draw_login_page(App& app, const ImRect& area, const std::optional<GlassBackdrop>& backdrop);
void draw_register_page(App& app, const ImRect& area, const std::optional<GlassBackdrop>& backdrop);

// Form pieces, drawn at the cursor over `width`; each leaves the cursor at
// its bottom-left corner.
void login_form(float width, std::string& username, std::string& password, bool& remember, bool enabled);
void remember_me_row(bool& remember, bool enabled);
void login_buttons(float width, bool busy, bool enabled, bool& submit, bool& switch_card);
void register_form(float width, RegisterForm& form, bool enabled);
void register_buttons(float width, bool busy, bool enabled, bool& submit, bool& switch_card);

// The ghost buttons' page changes.
// Login → registration: the typed name and password come along; the e-mail,
// the repeat field and any old registration error or busy flag do not.
void open_register_card(App& app);
// Registration → login: the login fields stay as they were.
void back_to_login_card(App& app);

inline const ImVec2 kLoginCardSize{380.0f, 402.0f};
inline const ImVec2 kRegisterCardSize{380.0f, 494.0f};
inline constexpr float kMessageSlotHeight = 76.0f;

// The card of a page area: `size` centred on the area's centre.
ImRect sign_in_card_rect(const ImRect& area, ImVec2 size);

}  // namespace ozo::ui
