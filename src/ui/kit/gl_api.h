// OpenGL's declarations for the few calls the window code makes itself.
// Through GLFW's header, which supplies what the system's gl.h needs without
// <windows.h> (whose TRANSPARENT and ERROR macros would collide with our
// names); glext.h adds the names past OpenGL 1.1, all some gl.h files have.
#pragma once

#define GLFW_INCLUDE_GLEXT
#include <GLFW/glfw3.h>
