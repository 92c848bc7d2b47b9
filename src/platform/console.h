// Standard error for the start line and the diagnostics. A Windows GUI
// program has none of its own: it keeps the handle it inherited (a pipe or
// a file), or else writes to the console of the program that started it.
#pragma once

namespace ozo {

// Call once, first thing in main. Nothing to do elsewhere.
void attach_standard_error();

}  // namespace ozo
