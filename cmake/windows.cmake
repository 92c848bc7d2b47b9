# The Windows build (cross-compiled with cmake/mingw-w64.cmake): static
# libraries from the folder scripts/windows-deps fills, one self-contained
# .exe. Included twice from the top level: with OZO_WINDOWS_STAGE "find"
# before the libraries are looked up, with "link" after.

if(OZO_WINDOWS_STAGE STREQUAL "find")
  if(NOT OZO_WIN_DEPS OR NOT EXISTS "${OZO_WIN_DEPS}/.complete")
    message(FATAL_ERROR "OZO_WIN_DEPS must name a folder built by scripts/windows-deps (got '${OZO_WIN_DEPS}')")
  endif()
  # Static archives only: the mingw sysroot also holds zlib's import library,
  # which would tie the program to zlib1.dll.
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  set(OPENSSL_USE_STATIC_LIBS ON)
  set(ZLIB_USE_STATIC_LIBS ON)
  # Windows 7 is the oldest system the program declares.
  add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE)
  return()
endif()

find_package(ZLIB REQUIRED)
find_package(zstd CONFIG REQUIRED)

# What the static archives need besides each other.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt user32 advapi32)
set_property(TARGET LibArchive::LibArchive APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC)
set_property(TARGET LibArchive::LibArchive APPEND PROPERTY INTERFACE_LINK_LIBRARIES
  zstd::libzstd_static BZip2::BZip2 ZLIB::ZLIB bcrypt)
if(NOT TARGET CURL::libcurl)
  message(FATAL_ERROR "curl's CMake package was not found in ${OZO_WIN_DEPS}")
endif()

# stb as Debian ships it: headers under include/stb, implementations in libstb.
find_path(OZO_STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
find_library(OZO_STB_LIBRARY stb REQUIRED)
add_library(ozo_dep_stb INTERFACE)
target_include_directories(ozo_dep_stb SYSTEM INTERFACE ${OZO_STB_INCLUDE_DIR})
target_link_libraries(ozo_dep_stb INTERFACE ${OZO_STB_LIBRARY})

# Dear ImGui with its GLFW, OpenGL 3 and Win32 backends in one archive; the
# OpenGL 3 backend loads the GL entry points itself.
find_package(glfw3 3.3 CONFIG REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
find_path(OZO_IMGUI_INCLUDE_DIR imgui.h PATH_SUFFIXES imgui REQUIRED)
find_library(OZO_IMGUI_LIBRARY imgui REQUIRED)
add_library(ozo_dep_glfw INTERFACE)
target_link_libraries(ozo_dep_glfw INTERFACE glfw)
add_library(ozo_dep_imgui INTERFACE)
target_include_directories(ozo_dep_imgui SYSTEM INTERFACE ${OZO_IMGUI_INCLUDE_DIR})
target_link_libraries(ozo_dep_imgui INTERFACE ${OZO_IMGUI_LIBRARY} ozo_dep_stb ozo_dep_glfw OpenGL::GL
  gdi32 dwmapi imm32)

# Pictures from outside: libpng and libjpeg-turbo.
find_package(PNG REQUIRED)
add_library(ozo_dep_png INTERFACE)
target_link_libraries(ozo_dep_png INTERFACE PNG::PNG)
find_path(OZO_TURBOJPEG_INCLUDE_DIR turbojpeg.h REQUIRED)
find_library(OZO_TURBOJPEG_LIBRARY turbojpeg REQUIRED)
find_library(OZO_JPEG_LIBRARY jpeg REQUIRED)
add_library(ozo_dep_jpeg INTERFACE)
target_include_directories(ozo_dep_jpeg SYSTEM INTERFACE ${OZO_TURBOJPEG_INCLUDE_DIR})
target_link_libraries(ozo_dep_jpeg INTERFACE ${OZO_TURBOJPEG_LIBRARY} ${OZO_JPEG_LIBRARY})

# The test HTTP server: cpp-httplib as a header, with gzip like Debian's build.
find_path(OZO_HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
add_library(ozo_dep_httplib INTERFACE)
target_include_directories(ozo_dep_httplib SYSTEM INTERFACE ${OZO_HTTPLIB_INCLUDE_DIR})
target_compile_definitions(ozo_dep_httplib INTERFACE CPPHTTPLIB_ZLIB_SUPPORT)
target_link_libraries(ozo_dep_httplib INTERFACE ZLIB::ZLIB ws2_32 crypt32)

if(NOT OZO_WINDOWS_FULL)
  return()
endif()

# Build-time generators run on the build machine: assets/ is built as a
# project of its own with the native compiler, then its programs run here.
include(ExternalProject)
set(OZO_HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/host-tools)
set(OZO_HOST_LAUNCHER)
if(OZO_CCACHE)
  set(OZO_HOST_LAUNCHER -DCMAKE_CXX_COMPILER_LAUNCHER=${OZO_CCACHE})
endif()
ExternalProject_Add(ozo_host_tools
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/assets
  BINARY_DIR ${OZO_HOST_TOOLS_DIR}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release ${OZO_HOST_LAUNCHER}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${OZO_HOST_TOOLS_DIR}/ozo-ui-images ${OZO_HOST_TOOLS_DIR}/ozo-window-icon)
set(OZO_UI_IMAGES_TOOL ${OZO_HOST_TOOLS_DIR}/ozo-ui-images)
set(OZO_WINDOW_ICON_TOOL ${OZO_HOST_TOOLS_DIR}/ozo-window-icon)
set(OZO_HOST_TOOLS_TARGET ozo_host_tools)
