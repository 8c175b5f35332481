// Runs one of the build's programs to its end, with its standard output and error together.
#pragma once

#include <string>
#include <vector>

#include "fixtures/child_process.h"

namespace tools_test {

// `program` relative to the build folder ("platform/tools/reg.exe"); `shell_setup` runs in the
// shell before it ("unset PLATFORM_ROOT", ...). The output holds standard output and error.
fixtures::ToolRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& shell_setup = "");

}  // namespace tools_test
