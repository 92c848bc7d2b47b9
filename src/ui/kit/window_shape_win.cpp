// The Windows side of the window shape, through the platform layer.
#include <algorithm>

#include "platform/native_window.h"
#include "platform/window_region.h"
#include "ui/kit/window_shape.h"

namespace ozo::ui {

namespace {

class WinShapeTarget final : public ShapeTarget {
 public:
  bool found() override {
    window_ = find_launcher_window();
    return window_.has_value();
  }

  bool prefer_rounded_corners() override { return request_round_corners(*window_); }

  std::optional<PixelSize> size() override {
    auto s = native_window_pixels(*window_);
    if (!s) return std::nullopt;
    return PixelSize{s->width, s->height};
  }

  // The bands cover the whole window: their extent is its size, and the
  // system rounds the corners itself with the same radius.
  bool set_region(std::span<const RegionRect> rects) override {
    PixelSize extent;
    for (const RegionRect& r : rects) {
      extent.width = std::max(extent.width, r.x + r.width);
      extent.height = std::max(extent.height, r.y + r.height);
    }
    return set_round_window_region(*window_, {extent.width, extent.height}, region_radius(extent));
  }

 private:
  std::optional<NativeWindow> window_;
};

}  // namespace

std::unique_ptr<ShapeTarget> native_shape_target(GLFWwindow*) { return std::make_unique<WinShapeTarget>(); }

}  // namespace ozo::ui
