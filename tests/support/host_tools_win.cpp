#include "support/release_fixtures.h"

namespace ozo::test {

// The Windows test program brings its own peers (release_fixtures.cpp): it
// runs no host tools, so a test never depends on what a machine has on PATH.
int run_tool(const std::vector<std::string>&) { return -1; }

bool have_tool(std::string_view) { return false; }

}  // namespace ozo::test
