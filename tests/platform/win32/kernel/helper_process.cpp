#include "helper_process.h"

#include <stdexcept>

namespace kernel_test {
namespace {

// Long enough for any helper to end; a helper that does not fails the test's later checks.
constexpr int kExitWaitMs = 30000;

}  // namespace

HelperProcess::HelperProcess() : child_({KERNEL_TEST_HELPER}) {}

void HelperProcess::Send(const std::string& command) {
  if (!child_.Write(command + "\n")) throw std::runtime_error("write to helper");
}

std::string HelperProcess::Answer(int timeout_ms) {
  // Answers are never empty lines: an empty read is a time-out or the end of the helper.
  const std::string line = child_.ReadLine(timeout_ms);
  return line.empty() ? "no answer" : line;
}

std::string HelperProcess::Ask(const std::string& command) {
  Send(command);
  return Answer();
}

void HelperProcess::Exit() {
  Send("exit");
  child_.Wait(kExitWaitMs);
}

void HelperProcess::Kill() { child_.Kill(); }

}  // namespace kernel_test
