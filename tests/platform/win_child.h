// The Windows test program started again as a helper process in one role
// (win_child_win_test.cpp): a second process for the named mutex, a program
// that exits with a chosen code, one that sleeps, one that starts a detached
// sleeper and leaves.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "platform/process.h"

namespace ozo::test {

// This test program's own path.
std::filesystem::path self_exe();

// The arguments and environment that make a copy of this program play
// `role` with `arg` (GoogleTest's sharding switched off for it).
std::vector<std::string> child_args();
std::vector<std::pair<std::string, std::string>> child_env(const std::string& role, const std::string& arg = "");

// Starts the copy with its output in files under `dir`.
Result<ProcessHandle> start_child(const std::filesystem::path& dir, const std::string& role,
                                  const std::string& arg = "");

// A role that another test file adds: an object at namespace scope,
//   const ChildRole kRole("name", [](const std::string& arg) { ...; return code; });
// The function's result is the child's exit code.
struct ChildRole {
  ChildRole(const char* name, int (*play)(const std::string& arg));
};

}  // namespace ozo::test
