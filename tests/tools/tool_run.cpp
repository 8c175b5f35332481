/*
 * Starts a program through /bin/sh, which joins both outputs, runs the setup, then becomes the
 * program; path and arguments travel as $0 and $@, unparsed.
 */
#include "tool_run.h"

#include "fixtures/scratch_root.h"

namespace tools_test {

fixtures::ToolRun RunProgram(const std::string& program, const std::vector<std::string>& arguments, const std::string& shell_setup) {
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec 2>&1; " + shell_setup + "\nexec \"$0\" \"$@\"",
                                   (fixtures::BuildDir() / program).string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return fixtures::RunTool(argv);
}

}  // namespace tools_test
