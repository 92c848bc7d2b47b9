# Desktop services of the platform layer inside ozo_core: the launcher
# window through its own XCB connection, and the tray (libayatana-appindicator3
# with GTK kept on its own thread). Linked privately: nothing above the
# platform layer sees GTK's headers.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
target_link_libraries(ozo_core PRIVATE PkgConfig::XCB PkgConfig::APPINDICATOR)
