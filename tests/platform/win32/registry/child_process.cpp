/*
 * Feeds a child its whole input, then drains its output and takes its exit code.
 */
#include "child_process.h"

#include "fixtures/child_process.h"

namespace registry_tests {

ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                     const std::string& input) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  fixtures::ChildProcess child(argv);
  child.Write(input);
  // A child that reads until end of input would otherwise keep running and ReadToEnd would wait.
  child.CloseInput();
  ChildResult result;
  result.output = child.ReadToEnd();
  result.exit_code = child.Wait(60000);
  return result;
}

}  // namespace registry_tests
