# The Linux build's libraries that come through pkg-config, under the same
# target names the Windows build gives its own (cmake/windows.cmake).
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
# Debian's libimgui.a holds the GLFW and OpenGL 3 backends, which load the GL
# 3 entry points themselves.
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
# NOT header-only on Debian: its defines must match the library.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_library(ozo_dep_stb INTERFACE)
target_link_libraries(ozo_dep_stb INTERFACE PkgConfig::STB)
add_library(ozo_dep_png INTERFACE)
target_link_libraries(ozo_dep_png INTERFACE PkgConfig::PNG)
add_library(ozo_dep_jpeg INTERFACE)
target_link_libraries(ozo_dep_jpeg INTERFACE PkgConfig::JPEG)
add_library(ozo_dep_glfw INTERFACE)
target_link_libraries(ozo_dep_glfw INTERFACE PkgConfig::GLFW)
add_library(ozo_dep_imgui INTERFACE)
target_link_libraries(ozo_dep_imgui INTERFACE PkgConfig::IMGUI ozo_dep_stb ozo_dep_glfw OpenGL::GL ${CMAKE_DL_LIBS})
add_library(ozo_dep_httplib INTERFACE)
target_link_libraries(ozo_dep_httplib INTERFACE PkgConfig::HTTPLIB)

# Build-time generators are ordinary targets of this build.
set(OZO_UI_IMAGES_TOOL ozo-ui-images)
set(OZO_WINDOW_ICON_TOOL ozo-window-icon)
set(OZO_HOST_TOOLS_TARGET)
