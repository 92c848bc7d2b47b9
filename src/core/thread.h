// Every worker starts through `spawn_named`: the thread gets its name
// (shortened to Linux's 15 bytes; the full name stays in diagnostics), is
// detached, and an escaping exception is caught, reported and handed to the
// panic hook instead of terminating the process.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ozo {

// Called on the dying thread with its full name and the exception's text.
using PanicHook = std::function<void(std::string_view thread_name, std::string_view what)>;

// Installs a process-wide hook; returns the previous one so callers can chain.
PanicHook set_panic_hook(PanicHook hook);

// Starts a detached thread. False when the system refused to start it, with
// the system's text in `why` when given; the caller decides whether that
// matters (usually it prints one line or ignores).
bool spawn_named(std::string name, std::function<void()> body, std::string* why = nullptr);

// The name as the kernel keeps it: at most 15 bytes, cut on a UTF-8 boundary.
std::string kernel_thread_name(std::string_view name);

// Names the calling thread for the system's debuggers and process lists
// (written per system in platform/).
void set_system_thread_name(const std::string& name);

// Full name of the calling thread when it was started by spawn_named, else "".
const std::string& current_thread_name();

}  // namespace ozo
