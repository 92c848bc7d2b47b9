// Files built into ozo_ui by cmake/ui.cmake (fonts from Debian's packages,
// pictures drawn by assets/ui_images.cpp).
#pragma once

#include <cstddef>
#include <span>

#define OZO_EMBEDDED(name)                   \
  extern const unsigned char name[];         \
  extern const std::size_t name##_size;      \
  inline std::span<const unsigned char> name##_bytes() { return {name, name##_size}; }

namespace ozo::embedded {

OZO_EMBEDDED(ozo_font_inter_regular)
OZO_EMBEDDED(ozo_font_inter_medium)
OZO_EMBEDDED(ozo_font_inter_semibold)
OZO_EMBEDDED(ozo_font_inter_bold)
OZO_EMBEDDED(ozo_font_dejavu_sans)
OZO_EMBEDDED(ozo_font_dejavu_sans_mono)
OZO_EMBEDDED(ozo_font_jetbrains_mono)

OZO_EMBEDDED(ozo_image_hero_swamp)
OZO_EMBEDDED(ozo_image_hero_banner)
OZO_EMBEDDED(ozo_image_frog_mascot)
OZO_EMBEDDED(ozo_image_frog_avatar)
OZO_EMBEDDED(ozo_image_frog_corner)
OZO_EMBEDDED(ozo_image_btn_play)
OZO_EMBEDDED(ozo_image_icon_discord)
OZO_EMBEDDED(ozo_image_icon_vk)
OZO_EMBEDDED(ozo_image_icon_telegram)
OZO_EMBEDDED(ozo_image_default_steve)
OZO_EMBEDDED(ozo_image_logo)
OZO_EMBEDDED(ozo_image_smoke)

// Drawn by assets/window_icon.cpp: the window's and the tray's icon.
OZO_EMBEDDED(ozo_window_icon)

}  // namespace ozo::embedded

#undef OZO_EMBEDDED
