// The few OpenGL 1.1 calls the drawing kit makes itself (the renderer
// backend loads everything newer). Windows' gl.h needs the calling
// convention macros of windows.h; GLFW's header defines them without it
// and includes gl.h.
#pragma once

#include <GLFW/glfw3.h>

// OpenGL 1.2; Windows' gl.h stops at 1.1.
#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif
