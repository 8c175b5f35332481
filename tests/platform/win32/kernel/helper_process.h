// A running kernel_test_helper, spoken to over pipes: one command line out, one answer line
// back. The destructor kills and reaps a helper that still runs. Used by one test thread.
#pragma once

#include <string>

#include "fixtures/child_process.h"

namespace kernel_test {

class HelperProcess final {
 public:
  HelperProcess();

  // Sends one command and returns the answer, or "no answer" when none came within 10 s.
  std::string Ask(const std::string& command);
  // Sends a command without waiting for its answer; Answer() collects it.
  void Send(const std::string& command);
  std::string Answer(int timeout_ms = 10000);
  // Ends the helper normally (it keeps its handles open to the end) or with SIGKILL.
  void Exit();
  void Kill();

 private:
  fixtures::ChildProcess child_;
};

}  // namespace kernel_test
