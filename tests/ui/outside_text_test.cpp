// Texts from the backend are drawn whole wherever they appear: "##" and
// "###" (ImGui's label markers) and "%s" (a format directive) are just
// characters of a server's name, a player's name or a ban reason.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/app_harness.h"
#include "support/imgui_headless.h"
#include "ui/pages/access_denied.h"
#include "ui/pages/mini_status_pill.h"
#include "ui/pages/play_button.h"
#include "ui/pages/profile_page.h"

namespace ozo::ui {
namespace {

using test::HeadlessUi;

struct Screen {
  const char* name;
  // Puts `text` where the screen shows outside text and draws one frame.
  std::function<void(App&, const std::string& text)> draw;
};

TEST(OutsideTexts, AreDrawnWholeOnEveryScreen) {
  const ImRect banner(24, 48, 756, 328);
  const ImRect content(0, 36, 1180, 700);
  auto listed = [](App& app, const std::string& name) {
    InstanceInfo i;
    i.id = "swamp";
    i.name = name;
    i.mc_version = "1.20.1";
    app.instances = {i};
    app.selected_instance = "swamp";
    return i;
  };
  const Screen screens[] = {
      {"play banner",
       [&](App& app, const std::string& text) {
         const InstanceInfo i = listed(app, text);
         play_banner(app, {}, banner, i, 1.0f);
       }},
      {"status pill",
       [&](App& app, const std::string& text) {
         listed(app, text);
         app.activity_instance = "swamp";
         SyncProgress p;
         p.bytes_done = 1;
         p.bytes_total = 4;
         app.play_phase = PlayPhase::Downloading{p};
         draw_mini_status_pill(app, content);
       }},
      {"profile card",
       [&](App& app, const std::string& text) {
         app.session = test::test_session();
         app.session->display_username = text;
         app.session->minecraft_username = text;
         profile_screen(app, {}, ImRect(0, 0, 1180, 700));
       }},
      {"ban reason", [&](App&, const std::string& text) { access_denied_screen(text, ImRect(0, 0, 1180, 700)); }},
      {"locked panel",
       [&](App& app, const std::string& text) {
         const InstanceInfo i = listed(app, "Болото");
         app.instance_access["swamp"] = InstanceAccess{"closed", text, "", false};
         play_banner(app, {}, banner, i, 1.0f);
       }},
  };
  const std::string texts[] = {"Сервер ##2", "Сервер ###2", "Сервер %s%d", "##", "a##b###c"};
  for (const Screen& s : screens) {
    for (const std::string& text : texts) {
      test::AppHarness h;
      std::unique_ptr<App> app = h.app("http://127.0.0.1:1");
      HeadlessUi ui;
      // Two frames: the first asks for the faces the screen uses.
      for (int i = 0; i < 2; ++i) ui.frame([&] { s.draw(*app, text); });
      const std::string drawn = test::drawn_text(ui.draw_data());
      EXPECT_NE(drawn.find(test::without_blanks(text)), std::string::npos)
          << s.name << " shows \"" << text << "\" as: " << drawn;
    }
  }
}

}  // namespace
}  // namespace ozo::ui
