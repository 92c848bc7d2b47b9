// The bodies of the profile page's tabs, drawn inside its scroll area with
// the App and the page's view.
#pragma once

#include "app/app.h"
#include "ui/pages/profile_page.h"

namespace ozo::ui {

void profile_overview(App& app, const ProfileView& view);
void stats_tab(App& app);
void wallet_tab(App& app);
void security_tab(App& app);
void skin_tab(App& app, const ProfileView& view);
void achievements_list();

// The current Unix time of the wall clock the App runs on.
std::int64_t unix_now(const App& app);

}  // namespace ozo::ui
