// ozo-dev-platform: serves the demo platform until interrupted.
//
//   ozo-dev-platform [--dir DIR] [--port N] [--mirror-port N]
//                    [--demo-user NAME] [--demo-password TEXT]
//                    [--windows-java FILE]  (served as the Windows runtimes' bin/java.exe)
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "demo_platform.h"
#include "platform/stop_request.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: ozo-dev-platform [--dir DIR] [--port N] [--mirror-port N] [--demo-user NAME] "
               "[--demo-password TEXT] [--windows-java FILE]\n");
  return 2;
}

bool parse_port(const char* text, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < 0 || v > 65535) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  ozo::devplatform::DemoOptions options;
  options.dir = "dev-platform-data";
  // A player of the demo sees the game running ("ОСТАНОВИТЬ") until Stop.
  options.game_runs_until_stopped = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (arg == "--dir") {
      options.dir = value;
    } else if (arg == "--port") {
      if (!parse_port(value, options.port)) return usage();
    } else if (arg == "--mirror-port") {
      if (!parse_port(value, options.mirror_port)) return usage();
    } else if (arg == "--demo-user") {
      options.account.username = value;
    } else if (arg == "--demo-password") {
      options.account.password = value;
    } else if (arg == "--windows-java") {
      options.windows_java = value;
    } else {
      return usage();
    }
  }

  // Before the servers' threads start, so that none of them takes Ctrl+C.
  ozo::catch_stop_requests();

  try {
    std::filesystem::create_directories(options.dir);
    ozo::devplatform::DemoPlatform platform(options);
    std::fprintf(stderr, "ozo-dev-platform: serving %s", platform.base_url().c_str());
    if (!platform.mirror_url().empty()) std::fprintf(stderr, " (mirror %s)", platform.mirror_url().c_str());
    std::fprintf(stderr, ", %zu projects, packs in %s\n", platform.projects().size(), options.dir.c_str());
    std::fprintf(stderr, "ozo-dev-platform: demo account \"%s\", password \"%s\"\n", options.account.username.c_str(),
                 options.account.password.c_str());
    while (!ozo::wait_for_stop_request(std::chrono::minutes(1))) platform.forget_requests();
    std::fprintf(stderr, "ozo-dev-platform: stopped\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ozo-dev-platform: %s\n", e.what());
    return 1;
  }
  return 0;
}
