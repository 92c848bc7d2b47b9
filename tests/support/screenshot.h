// Screenshots of screens drawn through the real window path (GLFW, OpenGL 3,
// ImGui's backends) under an X server, saved as PNG in the build folder for
// review. Tests read pixels at chosen points, never whole images.
//
//   OZO_REQUIRE_X_DISPLAY();
//   auto shot = take_screenshot({.name = "gallery", .width = 800, .height = 600},
//                               [](ui::GlWindow&, int) { ... draw ... });
//   EXPECT_TRUE(near(shot->at(5, 5), ui::SURFACE));
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "core/error.h"
#include "ui/kit/colour.h"
#include "ui/kit/gl_window.h"
#include "core/image.h"

namespace ozo::test {

// An X display for this process: $DISPLAY when set, else a private Xvfb
// started on first use (on a display number it picks itself) and stopped
// when the process ends. Fails with the reason when neither is possible.
Result<void> ensure_x_display();

#define OZO_REQUIRE_X_DISPLAY()                                                         \
  do {                                                                                  \
    if (auto display_ = ::ozo::test::ensure_x_display(); !display_)                     \
      GTEST_SKIP() << "no X display for screenshots: " << display_.error().text();      \
  } while (0)

struct ScreenshotRequest {
  std::string name;  // file name without ".png"
  int width = 1180;
  int height = 700;
  int frames = 3;  // the last one is read back
  bool transparent = false;
  std::array<float, 4> clear{2 / 255.0f, 3 / 255.0f, 3 / 255.0f, 1.0f};
  // Overrides input before each frame (after the backends read the devices).
  std::function<void(ImGuiIO&, int frame)> input;
};

using Pixel = std::array<std::uint8_t, 4>;

struct Screenshot {
  RgbaImage image;
  std::filesystem::path path;
  Pixel at(int x, int y) const;
};

// Where screenshots go: <build>/screenshots.
std::filesystem::path screenshot_dir();

// Opens a window of the requested size, runs `frames` frames of `draw`
// (called inside a window covering the whole frame, no padding, no
// background) and saves and returns the last one.
Result<Screenshot> take_screenshot(const ScreenshotRequest& request,
                                   const std::function<void(ui::GlWindow&, int frame)>& draw);

// Each of red, green and blue within `tolerance` of `expected` (an opaque
// colour as stored in the palette).
bool near(Pixel p, ui::Color32 expected, int tolerance = 3);
::testing::AssertionResult pixel_near(Pixel p, ui::Color32 expected, int tolerance = 3);

}  // namespace ozo::test
