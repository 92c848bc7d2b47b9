// Pieces shared by the spawn, watcher and launch tests: small executable
// programs standing in for Java, and waiting for a condition with a bound.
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
#include "support/wait_for.h"

namespace ozo::test {

// An executable /bin/sh script; stands in for the Java executable.
inline std::filesystem::path write_script(const std::filesystem::path& p, const std::string& body) {
  write_text(p, "#!/bin/sh\n" + body);
  ozo::set_file_mode(p, 0755);
  return p;
}

// One step of a program that stands in for Java or a launcher build.
struct ProgramStep {
  enum class Kind { Out, Err, Arg, Args, Cwd, Input, Remove, Sleep, Exit };
  Kind kind;
  std::string text;  // Out, Err, Arg: what it writes; Args: the record's path; Remove: the file name
  long number = 0;   // Sleep: milliseconds; Exit: the code
};

namespace step {
// Writes `text` as it is to standard output.
inline ProgramStep out(std::string text) { return {ProgramStep::Kind::Out, std::move(text)}; }
// Writes `text` as it is to standard error.
inline ProgramStep err(std::string text) { return {ProgramStep::Kind::Err, std::move(text)}; }
// Writes `text`, the first argument and a newline.
inline ProgramStep arg(std::string text) { return {ProgramStep::Kind::Arg, std::move(text)}; }
// Writes the number of its arguments, then each on a line of its own, to the
// file `record` (UTF-8), which appears whole.
inline ProgramStep record_args(const std::filesystem::path& record) {
  const auto u8 = record.u8string();
  return {ProgramStep::Kind::Args, std::string(u8.begin(), u8.end())};
}
// The same to standard output.
inline ProgramStep print_args() { return {ProgramStep::Kind::Args, {}}; }
// Writes the working folder and a newline.
inline ProgramStep cwd() { return {ProgramStep::Kind::Cwd, {}}; }
// Reads standard input to its end.
inline ProgramStep read_input() { return {ProgramStep::Kind::Input, {}}; }
// Deletes the file `name` in the working folder, if it is there.
inline ProgramStep remove(std::string name) { return {ProgramStep::Kind::Remove, std::move(name)}; }
inline ProgramStep sleep(std::chrono::milliseconds d) { return {ProgramStep::Kind::Sleep, {}, static_cast<long>(d.count())}; }
inline ProgramStep exit(int code) { return {ProgramStep::Kind::Exit, {}, code}; }
}  // namespace step

// A program at `p` (plus this system's executable suffix) that runs `steps`:
// a /bin/sh script here, on Windows a copy of the stand-in program with its
// steps beside it. Returns its path.
std::filesystem::path write_program(const std::filesystem::path& p, const std::vector<ProgramStep>& steps);

}  // namespace ozo::test
