// Runs a program of the build as a child process (no shell) and collects its exit code and
// standard output, for tests that need a second process on the same system root.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace registry_tests {

struct ChildResult {
  int exit_code = -1;
  std::string output;
};

// Starts `program` with `arguments`, feeds `input` to its standard input, waits for it.
ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                     const std::string& input = {});

}  // namespace registry_tests
