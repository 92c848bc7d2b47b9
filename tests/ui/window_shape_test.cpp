/*
 * Checks how a window gets rounded corners: a system preference is tried first, and a region cut
 * from rectangles is the fallback. The logic tests call apply_window_shape frame after frame on a
 * recording target with one WindowShapeMemory, which carries the preference's outcome and the last
 * region size between calls. The geometry tests compare rounded_region with a per-pixel
 * calculation. The X11 tests read the shape back from the server and skip when the display does
 * not suit them, and the last test inspects the draw commands that punch the corners.
 */
#include "ui/kit/window_shape.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <GLFW/glfw3.h>

#include "support/imgui_headless.h"
#include "support/screenshot.h"
#include "ui/kit/gl_window.h"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace ozo::ui {
namespace {

// A window as the shape code sees it, recording what is asked of it.
struct FakeTarget final : ShapeTarget {
  bool exists = true;
  bool accepts = false;
  // An empty value stands for a size that cannot be read.
  std::optional<PixelSize> current = PixelSize{1180, 700};
  bool region_fails = false;
  int preference_calls = 0;
  std::vector<PixelSize> regions;  // every region attempt, with its size
  std::vector<RegionRect> last_rects;

  bool found() override { return exists; }
  bool prefer_rounded_corners() override {
    ++preference_calls;
    return accepts;
  }
  std::optional<PixelSize> size() override { return current; }
  bool set_region(std::span<const RegionRect> rects) override {
    // Attempts are recorded even when they are going to fail, so tests can count retries.
    // Dereferencing `current` requires a known size, which means the caller must not ask for a
    // region without one.
    regions.push_back(*current);
    last_rects.assign(rects.begin(), rects.end());
    return !region_fails;
  }
};

TEST(WindowShape, AcceptedPreferenceNeverBuildsARegion) {
  FakeTarget t;
  t.accepts = true;
  WindowShapeMemory m;
  apply_window_shape(m, t);
  // A new size would trigger a region if the preference had been refused; after acceptance it must
  // change nothing, and the preference is not asked again.
  t.current = PixelSize{420, 64};
  apply_window_shape(m, t);
  apply_window_shape(m, t);
  EXPECT_EQ(t.preference_calls, 1);
  EXPECT_TRUE(m.preference_accepted);
  EXPECT_TRUE(t.regions.empty());
}

TEST(WindowShape, RefusedPreferenceBuildsOneRegionPerNewSize) {
  FakeTarget t;
  WindowShapeMemory m;
  t.current = PixelSize{420, 64};
  apply_window_shape(m, t);  // the region comes in the same frame as the refusal
  apply_window_shape(m, t);
  t.current = PixelSize{1180, 700};
  apply_window_shape(m, t);
  apply_window_shape(m, t);
  // Returning to an earlier size builds a third region, because the memory holds the last size and
  // not a list of sizes already seen.
  t.current = PixelSize{420, 64};
  apply_window_shape(m, t);
  EXPECT_EQ(t.preference_calls, 1);
  EXPECT_FALSE(m.preference_accepted);
  EXPECT_EQ(t.regions, (std::vector<PixelSize>{{420, 64}, {1180, 700}, {420, 64}}));
  EXPECT_EQ(t.last_rects, rounded_region({420, 64}, 14));
}

TEST(WindowShape, FailuresOnlySkipTheFrame) {
  FakeTarget t;
  WindowShapeMemory m;
  t.exists = false;  // no window yet: nothing is asked, nothing remembered
  apply_window_shape(m, t);
  EXPECT_FALSE(m.preference_tried);
  t.exists = true;
  // The preference is tried and refused in this call even though the size is missing; the region
  // has to wait for a usable size, and a width of 0 does not count as one.
  t.current.reset();  // size unknown
  apply_window_shape(m, t);
  EXPECT_TRUE(m.preference_tried);
  EXPECT_TRUE(t.regions.empty());
  t.current = PixelSize{0, 700};
  apply_window_shape(m, t);
  EXPECT_TRUE(t.regions.empty());
  t.current = PixelSize{1180, 700};
  t.region_fails = true;
  apply_window_shape(m, t);
  EXPECT_EQ(m.last_region, PixelSize{});  // a failed region is tried again
  t.region_fails = false;
  apply_window_shape(m, t);
  apply_window_shape(m, t);
  // One failed attempt plus one that worked; the final call adds none because the size now matches
  // the remembered one.
  EXPECT_EQ(t.regions.size(), 2u);
  EXPECT_EQ(m.last_region, (PixelSize{1180, 700}));
}

TEST(WindowShape, RegionRadius) {
  // The radius is 14, limited to half the shorter side in whole pixels but at least 1: 20 / 2 =
  // 10, 27 / 2 = 13, and a side of 1 gives 0, raised to 1.
  struct Case {
    PixelSize size;
    int radius;
  } cases[] = {
      {{1180, 700}, 14}, {{420, 64}, 14}, {{100, 20}, 10}, {{27, 27}, 13}, {{1, 50}, 1}, {{1, 1}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(region_radius(c.size), c.radius) << c.size.width << "x" << c.size.height;
}

TEST(WindowShape, RoundedRegionHoldsExactlyThePixelsWhoseCentreIsInside) {
  struct Case {
    PixelSize size;
    int radius;
  } cases[] = {{{1180, 700}, 14}, {{100, 20}, 10}, {{27, 27}, 13}, {{1, 50}, 1}, {{5, 3}, 0}};
  for (const auto& c : cases) {
    const auto rects = rounded_region(c.size, c.radius);
    // Counts how many rectangles cover each pixel, so an overlap shows up as 2 and a hole as 0.
    std::vector<int> inside(static_cast<std::size_t>(c.size.width) * c.size.height, 0);
    int last_bottom = 0;
    for (const RegionRect& r : rects) {
      EXPECT_EQ(r.y, last_bottom) << "bands run top to bottom without gaps";
      last_bottom = r.y + r.height;
      for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) ++inside[static_cast<std::size_t>(y) * c.size.width + x];
    }
    // Halving in integers matters for the thin case: a 1 x 50 window with radius 1 gets min(1, 0)
    // = 0, so its pixels are all expected inside.
    const float r = static_cast<float>(std::min(c.radius, std::min(c.size.width, c.size.height) / 2));
    for (int y = 0; y < c.size.height; ++y)
      for (int x = 0; x < c.size.width; ++x) {
        const float px = x + 0.5f, py = y + 0.5f;
        // Clamping finds the nearest point of the window shrunk by r; the pixel belongs if its
        // centre is within r of it. With r = 14, pixel (0, 0) is 13.5 away on both axes, 364.5 >
        // 196, so outside; pixel (4, 4) gives 2 * 9.5 * 9.5 = 180.5, so inside.
        const float cx = std::clamp(px, r, c.size.width - r), cy = std::clamp(py, r, c.size.height - r);
        const bool expected = (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r;
        ASSERT_EQ(inside[static_cast<std::size_t>(y) * c.size.width + x], expected ? 1 : 0)
            << c.size.width << "x" << c.size.height << " at " << x << "," << y;
      }
    // One band per row in the top and bottom corners plus one for the straight middle: at radius
    // 14 that is at most 29.
    EXPECT_LE(rects.size(), static_cast<std::size_t>(2 * c.radius + 1));
  }
}

// The few Xlib calls the tests make themselves, on GLFW's display.
struct Xlib {
  // The library handles are declared before the function pointers because members are initialised
  // in declaration order and the pointers are looked up through them.
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  void* xext = dlopen("libXext.so.6", RTLD_NOW | RTLD_LOCAL);
  template <class F>
  F fn(void* lib, const char* name) {
    // A library that failed to load yields null pointers, which ok() reports, so tests must check
    // ok() before calling through them.
    return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
  }
  decltype(&XInternAtom) intern_atom = fn<decltype(&XInternAtom)>(x11, "XInternAtom");
  decltype(&XGetSelectionOwner) get_owner = fn<decltype(&XGetSelectionOwner)>(x11, "XGetSelectionOwner");
  decltype(&XSetSelectionOwner) set_owner = fn<decltype(&XSetSelectionOwner)>(x11, "XSetSelectionOwner");
  decltype(&XCreateSimpleWindow) create_window = fn<decltype(&XCreateSimpleWindow)>(x11, "XCreateSimpleWindow");
  decltype(&XDestroyWindow) destroy_window = fn<decltype(&XDestroyWindow)>(x11, "XDestroyWindow");
  decltype(&XSync) sync = fn<decltype(&XSync)>(x11, "XSync");
  decltype(&XFree) free = fn<decltype(&XFree)>(x11, "XFree");
  decltype(&XShapeGetRectangles) shape_rects = fn<decltype(&XShapeGetRectangles)>(xext, "XShapeGetRectangles");

  bool ok() const {
    return intern_atom && get_owner && set_owner && create_window && destroy_window && sync && free && shape_rects;
  }

  Atom compositor_selection(Display* d) {
    // By X convention a compositing manager owns this selection, named after the screen number:
    // `_NET_WM_CM_S0` for screen 0. No owner means no compositor.
    return intern_atom(d, ("_NET_WM_CM_S" + std::to_string(DefaultScreen(d))).c_str(), False);
  }

  std::vector<RegionRect> bounding_shape(GLFWwindow* w) {
    Display* d = glfwGetX11Display();
    // Waits until the server has handled the requests sent so far, so the shape read next includes
    // a region that was just set.
    sync(d, False);
    int count = 0, ordering = 0;
    XRectangle* r = shape_rects(d, glfwGetX11Window(w), ShapeBounding, &count, &ordering);
    std::vector<RegionRect> out;
    for (int i = 0; i < count; ++i) out.push_back({r[i].x, r[i].y, r[i].width, r[i].height});
    // `free` here is the member holding XFree, which must release the list Xlib allocated, not the
    // C library's function.
    if (r) free(r);
    return out;
  }
};

std::unique_ptr<GlWindow> open_window(int width, int height) {
  auto w = GlWindow::open({.width = width, .height = height, .title = "ozo shape test", .transparent = true});
  // A failed open is recorded here and returned as null, so callers still have to assert on the
  // pointer before using it.
  EXPECT_TRUE(w) << w.error().text();
  return w ? std::move(*w) : nullptr;
}

TEST(WindowShapeX11, WithoutCompositorTheWindowGetsARoundedRegionPerSize) {
  OZO_REQUIRE_X_DISPLAY();
  auto w = open_window(300, 200);
  ASSERT_TRUE(w);
  Xlib x;
  ASSERT_TRUE(x.ok());
  Display* d = glfwGetX11Display();
  // With a compositor the preference could be accepted and no region would be cut, so the
  // expectations below would not apply.
  if (x.get_owner(d, x.compositor_selection(d)) != 0) GTEST_SKIP() << "a compositor runs on this display";

  WindowShape shape(x11_shape_target(w->native()));
  shape.apply();
  EXPECT_TRUE(shape.memory().preference_tried);
  EXPECT_FALSE(shape.memory().preference_accepted);
  EXPECT_EQ(shape.memory().last_region, (PixelSize{300, 200}));
  EXPECT_EQ(x.bounding_shape(w->native()), rounded_region({300, 200}, 14));

  glfwSetWindowSize(w->native(), 420, 64);
  shape.apply();
  EXPECT_EQ(shape.memory().last_region, (PixelSize{420, 64}));
  EXPECT_EQ(x.bounding_shape(w->native()), rounded_region({420, 64}, 14));
}

TEST(WindowShapeX11, WithACompositorTheDrawnCornersAreEnough) {
  OZO_REQUIRE_X_DISPLAY();
  auto w = open_window(300, 200);
  ASSERT_TRUE(w);
  Xlib x;
  ASSERT_TRUE(x.ok());
  Display* d = glfwGetX11Display();
  const Atom selection = x.compositor_selection(d);
  const bool compositor_already = x.get_owner(d, selection) != 0;
  Window owner = 0;
  if (!compositor_already) {  // stand in for a compositing manager
    // A 1 x 1 window that is never mapped is enough to own the selection. The sync makes the
    // ownership take effect before the shape code looks for it.
    owner = x.create_window(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    x.set_owner(d, selection, owner, CurrentTime);
    x.sync(d, False);
  }
  const bool alpha = glfwGetWindowAttrib(w->native(), GLFW_TRANSPARENT_FRAMEBUFFER);

  WindowShape shape(x11_shape_target(w->native()));
  shape.apply();
  // Destroying the owner window also gives up the selection, so later tests on this display do not
  // see a compositor. It happens before the checks, whatever their outcome.
  if (owner) {
    x.destroy_window(d, owner);
    x.sync(d, False);
  }
  // A compositor alone is not enough: acceptance must match whether the window really got a
  // transparent framebuffer.
  EXPECT_EQ(shape.memory().preference_accepted, alpha);
  if (alpha) {
    EXPECT_EQ(shape.memory().last_region, PixelSize{});
    // The server reports a window without a shape as a single rectangle covering it.
    EXPECT_EQ(x.bounding_shape(w->native()), (std::vector<RegionRect>{{0, 0, 300, 200}}));  // untouched
  }
}

TEST(WindowShape, CornerPunchSitsBetweenRenderStateCallbacks) {
  test::HeadlessUi ui;
  int callbacks_before = 0, callbacks_after = 0, vertices = 0;
  ui.frame([&] {
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    punch_window_corners(dl, ImRect(0, 0, 1180, 700), kWindowCornerRadius);
    bool seen_vertices = false;
    for (const ImDrawCmd& cmd : dl->CmdBuffer) {
      // Callbacks are sorted by whether a command with geometry came before them, so the counts
      // below prove the order: one callback, the corner shapes, then one more.
      if (cmd.UserCallback) {
        (seen_vertices ? callbacks_after : callbacks_before) += 1;
      } else if (cmd.ElemCount > 0) {
        seen_vertices = true;
      }
    }
    vertices = dl->VtxBuffer.Size;
    for (const ImDrawVert& v : dl->VtxBuffer) {
      // Every vertex lies within 14.5 points of a corner.
      const float dx = std::min(v.pos.x, 1180 - v.pos.x), dy = std::min(v.pos.y, 700 - v.pos.y);
      EXPECT_LE(std::max(dx, dy), 14.5f);
    }
  });
  EXPECT_EQ(callbacks_before, 1);
  EXPECT_EQ(callbacks_after, 1);
  EXPECT_GT(vertices, 4 * 12);
}

}  // namespace
}  // namespace ozo::ui
