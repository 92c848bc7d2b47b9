// Key presses the X server stamps with one millisecond. With an input method
// (and Xlib's own counts as one), GLFW 3.3 takes a press of a key whose time
// is not later than that key's last press for the input method's copy of it,
// and drops it: of three BackSpaces queued while the server was busy, and so
// stamped alike, the window saw one.
#pragma once

namespace ozo {

#ifndef _WIN32
// From now on every key press read from `display` (GLFW's Xlib Display*) is
// stamped at least a millisecond after the press before it, of any key. A
// second call for the same connection changes nothing; false when libX11 or
// `display` is missing.
bool keep_x11_key_presses_apart(void* display);
#endif

}  // namespace ozo
