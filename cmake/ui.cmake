# The GUI library ozo_ui: Dear ImGui with its GLFW and OpenGL 3 backends, stb
# for pictures (both found by the top level), and the fonts and pictures
# embedded as byte arrays.
include(${CMAKE_SOURCE_DIR}/cmake/embed.cmake)

file(GLOB_RECURSE OZO_UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/ui/*.cpp)
# The window's native side, picked by file name in any sub-folder:
# name_x11.cpp on Linux, name_win.cpp on Windows.
if(WIN32)
  list(FILTER OZO_UI_SOURCES EXCLUDE REGEX "/src/ui/.*_(x11|posix|linux)\\.cpp$")
else()
  list(FILTER OZO_UI_SOURCES EXCLUDE REGEX "/src/ui/.*_win\\.cpp$")
endif()
add_library(ozo_ui STATIC ${OZO_UI_SOURCES})
target_include_directories(ozo_ui PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(ozo_ui PUBLIC ozo_core ozo_dep_imgui)

# Fonts from Debian's packages, embedded as they are (the atlas reads them in
# place). Inter's static weights; JetBrains Mono is the monospace face;
# DejaVu supplies symbols the Inter subsets lack.
set(OZO_INTER_DIR /usr/share/fonts/opentype/inter CACHE PATH "Folder of Inter's .otf files")
set(OZO_DEJAVU_DIR /usr/share/fonts/truetype/dejavu CACHE PATH "Folder of DejaVu's .ttf files")
set(OZO_JETBRAINS_MONO_DIR /usr/share/fonts/truetype/jetbrains-mono CACHE PATH "Folder of JetBrains Mono's .ttf files")
foreach(pair
    "Inter-Regular.otf;ozo_font_inter_regular"
    "Inter-Medium.otf;ozo_font_inter_medium"
    "Inter-SemiBold.otf;ozo_font_inter_semibold"
    "Inter-Bold.otf;ozo_font_inter_bold")
  list(GET pair 0 file)
  list(GET pair 1 symbol)
  ozo_embed_file(ozo_ui ${OZO_INTER_DIR}/${file} ${symbol})
endforeach()
ozo_embed_file(ozo_ui ${OZO_DEJAVU_DIR}/DejaVuSans.ttf ozo_font_dejavu_sans)
ozo_embed_file(ozo_ui ${OZO_DEJAVU_DIR}/DejaVuSansMono.ttf ozo_font_dejavu_sans_mono)
ozo_embed_file(ozo_ui ${OZO_JETBRAINS_MONO_DIR}/JetBrainsMono-Regular.ttf ozo_font_jetbrains_mono)

# Our own pictures, drawn at build time by a small generator (a program of
# the build machine: assets/).
if(NOT CMAKE_CROSSCOMPILING)
  add_subdirectory(${CMAKE_SOURCE_DIR}/assets ${CMAKE_BINARY_DIR}/assets)
endif()
set(OZO_UI_IMAGE_NAMES
  hero_swamp hero_banner frog_mascot frog_avatar frog_corner btn_play
  icon_discord icon_vk icon_telegram default_steve logo
  smoke)
set(OZO_UI_IMAGE_DIR ${CMAKE_BINARY_DIR}/generated/ui-images)
set(OZO_UI_IMAGE_FILES)
foreach(name ${OZO_UI_IMAGE_NAMES})
  list(APPEND OZO_UI_IMAGE_FILES ${OZO_UI_IMAGE_DIR}/${name}.png)
endforeach()
add_custom_command(OUTPUT ${OZO_UI_IMAGE_FILES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OZO_UI_IMAGE_DIR}
  COMMAND ${OZO_UI_IMAGES_TOOL} ${OZO_UI_IMAGE_DIR}
  DEPENDS ${OZO_UI_IMAGES_TOOL} ${OZO_HOST_TOOLS_TARGET}
  COMMENT "Drawing the UI pictures"
  VERBATIM)
foreach(name ${OZO_UI_IMAGE_NAMES})
  ozo_embed_file(ozo_ui ${OZO_UI_IMAGE_DIR}/${name}.png ozo_image_${name})
endforeach()
