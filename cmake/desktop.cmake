# Desktop services of the platform layer inside ozo_core: the launcher
# window through its own XCB connection, and the tray (libayatana-appindicator3
# with GTK kept on its own thread). Nothing above the platform layer sees
# GTK's headers. The indicator library and GTK are opened at run time when a
# tray is made (see status_icon.cpp), so only their headers are used here.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
# Xlib only to make it safe for threads before anything opens a display.
pkg_check_modules(CORE_X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(CORE_GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(APPINDICATOR REQUIRED ayatana-appindicator3-0.1)
target_link_libraries(ozo_core PRIVATE PkgConfig::XCB PkgConfig::CORE_X11 PkgConfig::CORE_GIO ${CMAKE_DL_LIBS})
target_include_directories(ozo_core SYSTEM PRIVATE ${APPINDICATOR_INCLUDE_DIRS})
target_compile_options(ozo_core PRIVATE ${APPINDICATOR_CFLAGS_OTHER})
