// Box blur of RGBA pixels in place: repeated horizontal-then-vertical box
// filters, which approximate a Gaussian. Works on the stored bytes as they
// are (no linear light, no unpremultiplying); all four bytes alike.
#pragma once

#include <cstdint>
#include <span>

namespace ozo::ui {

// `pixels` holds width x height RGBA pixels, rows top to bottom. The box
// covers 2 radius + 1 pixels; pixels beyond an edge repeat the edge pixel.
// Averages drop their remainder. Radius 0 (or less), an empty image or a
// pixel buffer of the wrong size leaves the pixels as they are.
void box_blur_image(std::span<std::uint8_t> pixels, int width, int height, int radius, unsigned passes);

}  // namespace ozo::ui
