// The rounded window region on a real (hidden) window.
#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/window_region.h"

namespace ozo {
namespace {

NativeWindow id_of(HWND h) { return static_cast<NativeWindow>(reinterpret_cast<std::uintptr_t>(h)); }

struct Probe {
  int x, y;
  bool inside;
};

// A 100 × 60 window with radius 14.
constexpr Probe kProbes[] = {
    // The four corners and just inside them.
    {0, 0, false}, {99, 0, false}, {0, 59, false}, {99, 59, false},
    {2, 2, false}, {97, 57, false}, {7, 7, true}, {92, 52, true},
    // The middle of each edge, where the rounding does not reach.
    {50, 0, true}, {50, 59, true}, {0, 30, true}, {99, 30, true},
    // Outside the window.
    {100, 30, false}, {50, 60, false}};

void expect_probes(HRGN region) {
  for (const Probe& p : kProbes) EXPECT_EQ(PtInRegion(region, p.x, p.y) != 0, p.inside) << p.x << "," << p.y;
}

TEST(WindowRegionGeometry, CornersCutEdgesKept) {
  HRGN region = static_cast<HRGN>(round_window_region({100, 60}, 14));
  ASSERT_NE(region, nullptr);
  expect_probes(region);
  DeleteObject(region);
}

class WindowRegionWin : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 10, 10, 100, 60, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    // Wine without a display makes no windows.
    if (!window_) GTEST_SKIP() << "no window can be created here";
  }
  void TearDown() override {
    if (window_) DestroyWindow(window_);
  }
  HWND window_ = nullptr;
};

TEST_F(WindowRegionWin, SizeIsTheOuterRectangle) {
  const auto size = native_window_pixels(id_of(window_));
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (WindowPixels{100, 60}));
}

TEST_F(WindowRegionWin, RegionCutsTheCornersAndKeepsTheEdges) {
  ASSERT_TRUE(set_round_window_region(id_of(window_), {100, 60}, 14));
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(window_, region), ERROR);
  expect_probes(region);
  DeleteObject(region);
}

TEST_F(WindowRegionWin, AGoneWindowIsAFailureNotACrash) {
  const NativeWindow gone = id_of(window_);
  DestroyWindow(window_);
  window_ = nullptr;
  EXPECT_FALSE(native_window_pixels(gone));
  EXPECT_FALSE(set_round_window_region(gone, {100, 60}, 14));
}

}  // namespace
}  // namespace ozo

#endif  // _WIN32
