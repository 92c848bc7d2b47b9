// Start-up work that competes with the window's first frame for the
// processor (a JVM's start, the tray's toolkit) waits until that frame is
// on screen. The program holds it back before its window opens and lets it
// go once the first frame is presented; where nothing holds it (tests,
// tools) nothing waits.
#pragma once

#include <chrono>

namespace ozo {

void hold_until_first_frame();
void first_frame_shown();

// Returns once the first frame is shown, nothing holds, or `limit` passed.
void wait_for_first_frame(std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace ozo
