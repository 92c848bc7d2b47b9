// Java runtime archives for tests: a ZIP whose bin/java is a small shell
// script that runs the system JDK, so an unpacked runtime really starts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ozo::test {

// The system JDK's java (OpenJDK 17 from the Debian package, or whatever
// `java` on PATH resolves to). Empty when there is none.
std::filesystem::path system_java();

struct ZipItem {
  std::string name;  // stored name, as written ("jdk/bin/java", "../x", "dir/")
  std::string data;
  unsigned mode = 0644;  // Unix permission bits stored with the entry
};

// A ZIP archive (made with libarchive) holding `items` in order.
std::string make_zip(const std::vector<ZipItem>& items);

struct RuntimeZipOptions {
  // Folder that holds bin/java; empty puts bin/java at the archive's top.
  std::string top_folder = "jdk-17.0-test";
  // Store bin/java without executable bits (archives made on other systems).
  bool script_executable = true;
  // Options bin/java passes to the JVM before the caller's arguments.
  std::vector<std::string> java_options;
};

// bin/java (script), lib/modules and release files of a fake runtime.
std::string make_runtime_zip(const RuntimeZipOptions& options = {});

}  // namespace ozo::test
