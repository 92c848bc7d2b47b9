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
#include <utility>
#include <vector>

#include "platform/file.h"
#include "support/text_files.h"

namespace ozo::test {

// An executable /bin/sh script; stands in for the Java executable.
inline std::filesystem::path write_script(const std::filesystem::path& p, const std::string& body) {
  write_text(p, "#!/bin/sh\n" + body);
  ozo::set_file_mode(p, 0755);
  return p;
}

// One step of a program that stands in for Java or a launcher build.
struct ProgramStep {
  enum class Kind { Out, Arg, Remove, Sleep, Exit };
  Kind kind;
  std::string text;  // Out, Arg: what it writes; Remove: the file name
  long number = 0;   // Sleep: milliseconds; Exit: the code
};

namespace step {
// Writes `text` as it is to standard output.
inline ProgramStep out(std::string text) { return {ProgramStep::Kind::Out, std::move(text)}; }
// Writes `text`, the first argument and a newline.
inline ProgramStep arg(std::string text) { return {ProgramStep::Kind::Arg, std::move(text)}; }
// Deletes the file `name` in the working folder, if it is there.
inline ProgramStep remove(std::string name) { return {ProgramStep::Kind::Remove, std::move(name)}; }
inline ProgramStep sleep(std::chrono::milliseconds d) { return {ProgramStep::Kind::Sleep, {}, static_cast<long>(d.count())}; }
inline ProgramStep exit(int code) { return {ProgramStep::Kind::Exit, {}, code}; }
}  // namespace step

// A program at `p` (plus this system's executable suffix) that runs `steps`:
// a /bin/sh script here, on Windows a copy of the stand-in program with its
// steps beside it. Returns its path.
std::filesystem::path write_program(const std::filesystem::path& p, const std::vector<ProgramStep>& steps);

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
