// Ctrl+C and the system's request to stop, for a console program that serves
// until interrupted.
#pragma once

#include <chrono>

namespace ozo {

// Takes the stop requests from here on instead of letting them end the
// process. Call it before any other thread starts: on POSIX systems threads
// inherit the blocked signals from the one that starts them.
void catch_stop_requests();

// True once a stop was requested (now or while waiting), waiting at most
// `timeout` for one.
bool wait_for_stop_request(std::chrono::milliseconds timeout);

}  // namespace ozo
