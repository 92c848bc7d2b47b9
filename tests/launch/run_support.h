// Pieces shared by the spawn, watcher and launch tests: small executable
// scripts standing in for Java, and waiting for a condition with a bound.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/file.h"
#include "support/text_files.h"

namespace ozo::test {

// An executable /bin/sh script; stands in for the Java executable.
inline std::filesystem::path write_script(const std::filesystem::path& p, const std::string& body) {
  write_text(p, "#!/bin/sh\n" + body);
  ozo::set_file_mode(p, 0755);
  return p;
}

// Polls `done` until it holds or `limit` passes.
inline bool wait_for(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace ozo::test
