# The program: ozo-launcher, with its window icon drawn at build time by
# assets/window_icon.cpp (built with ozo-ui-images) and embedded as PNG.
set(OZO_WINDOW_ICON ${CMAKE_BINARY_DIR}/generated/window-icon.png)
add_custom_command(OUTPUT ${OZO_WINDOW_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${OZO_WINDOW_ICON_TOOL} ${OZO_WINDOW_ICON}
  DEPENDS ${OZO_WINDOW_ICON_TOOL} ${OZO_HOST_TOOLS_TARGET}
  COMMENT "Drawing the window icon"
  VERBATIM)

add_executable(ozo-launcher ${CMAKE_SOURCE_DIR}/src/main.cpp ${CMAKE_SOURCE_DIR}/src/launcher_gui.cpp)
# In ozo_ui, whose tray shows the same picture.
ozo_embed_file(ozo_ui ${OZO_WINDOW_ICON} ozo_window_icon)
target_include_directories(ozo-launcher PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(ozo-launcher PRIVATE ozo_ui)
if(WIN32)
  include(${CMAKE_SOURCE_DIR}/cmake/windows-resources.cmake)
  # A GUI program: no console window opens with it.
  set_target_properties(ozo-launcher PROPERTIES WIN32_EXECUTABLE ON)
  ozo_windows_resources(ozo-launcher ${OZO_WINDOW_ICON})
else()
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  target_link_libraries(ozo-launcher PRIVATE PkgConfig::X11)
endif()

# The start-up tests run the real program as a second process.
if(TARGET ozo_tests)
  add_dependencies(ozo_tests ozo-launcher)
  target_compile_definitions(ozo_tests PRIVATE OZO_LAUNCHER_EXE="$<TARGET_FILE:ozo-launcher>")
  if(NOT WIN32)
    # The tray test plays the tray host on a private session bus.
    pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
    target_link_libraries(ozo_tests PRIVATE PkgConfig::GIO)
  endif()
endif()
