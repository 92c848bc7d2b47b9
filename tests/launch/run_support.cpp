/*
 * Turns a list of steps into a program that can be run, in one of two ways. On Windows it copies a
 * prebuilt executable and writes the steps as text lines to a file beside it; elsewhere it
 * translates each step to shell and hands the script to write_script. Both ways keep the order of
 * the steps, and text that could break a line or a shell word is escaped first.
 */
#include "launch/run_support.h"

#include "platform/words.h"

namespace ozo::test {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// Escapes for one line of the steps file.
std::string steps_line_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The backslash itself is doubled so that escapes stay unambiguous: a line break becomes \n,
    // while a backslash followed by the letter n becomes \\n.
    if (c == '\\') out += "\\\\";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}
#else
// One word for /bin/sh, taken literally.
std::string sh_word(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
    // quote and opens the word again: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}
#endif

}  // namespace

fs::path write_program(const fs::path& p, const std::vector<ProgramStep>& steps) {
  fs::path program = p;
  program += std::string(kExeSuffix);
  std::string text;
  using Kind = ProgramStep::Kind;
#ifdef _WIN32
  fs::create_directories(program.parent_path());
  // Without overwrite_existing, writing a second program at the same path would throw.
  fs::copy_file(OZO_PROGRAM_STAND_IN, program, fs::copy_options::overwrite_existing);
  for (const auto& s : steps) {
    switch (s.kind) {
      case Kind::Out: text += "out " + steps_line_text(s.text) + "\n"; break;
      case Kind::Err: text += "err " + steps_line_text(s.text) + "\n"; break;
      case Kind::Args: text += "args " + s.text + "\n"; break;
      case Kind::Input: text += "in\n"; break;
      case Kind::Cwd: text += "cwd\n"; break;
      case Kind::Arg: text += "arg " + steps_line_text(s.text) + "\n"; break;
      case Kind::Remove: text += "rm " + s.text + "\n"; break;
      case Kind::Sleep: text += "sleep " + std::to_string(s.number) + "\n"; break;
      case Kind::Exit: text += "exit " + std::to_string(s.number) + "\n"; break;
    }
  }
  // replace_extension changes the path it is called on, so it works on a copy and `program` stays
  // the path to return.
  fs::path steps_file = program;
  write_text(steps_file.replace_extension(".steps"), text);
#else
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    switch (s.kind) {
      case Kind::Out: text += "printf '%s' " + sh_word(s.text) + "\n"; break;
      case Kind::Err: text += "printf '%s' " + sh_word(s.text) + " >&2\n"; break;
      // An empty path prints to standard output. Otherwise the record is written under a .tmp name
      // and then renamed, so a test polling for the file cannot read half of it.
      case Kind::Args:
        if (s.text.empty()) text += "printf '%s\\n' \"$#\" \"$@\"\n";
        else
          text += "printf '%s\\n' \"$#\" \"$@\" > " + sh_word(s.text + ".tmp") + " && mv " + sh_word(s.text + ".tmp") +
                  " " + sh_word(s.text) + "\n";
        break;
      case Kind::Cwd: text += "pwd -P\n"; break;
      case Kind::Input: text += "cat >/dev/null\n"; break;
      case Kind::Arg: text += "printf '%s%s\\n' " + sh_word(s.text) + " \"$1\"\n"; break;
      case Kind::Remove: text += "rm -f " + sh_word(s.text) + "\n"; break;
      // Adding 1000 and cutting the first digit keeps the leading zeros of the fraction: 1050 ms
      // gives 1 and 1050, hence 1.050.
      case Kind::Sleep: {
        // The last step becomes the process itself, so ending the program
        // leaves no sleep behind holding its output open.
        const std::string seconds = std::to_string(s.number / 1000) + "." + std::to_string(1000 + s.number % 1000).substr(1);
        text += std::string(i + 1 == steps.size() ? "exec " : "") + "sleep " + seconds + "\n";
        break;
      }
      case Kind::Exit: text += "exit " + std::to_string(s.number) + "\n"; break;
    }
  }
  write_script(program, text);
#endif
  return program;
}

}  // namespace ozo::test
