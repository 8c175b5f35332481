// A program started by a test with its standard output read line by line; killed and reaped when
// the object goes. Used by one test thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ipc_test {

class ChildProcess final {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next output line, or "" after `timeout_ms` or at end of output.
  std::string ReadLine(int timeout_ms);
  // Reads lines until one starts with `prefix`; "" when none came in time.
  std::string WaitFor(const std::string& prefix, int timeout_ms);
  // Waits for the exit; the exit status, or -1 after the time-out.
  int Wait(int timeout_ms);
  void Kill();
  void CloseInput();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string pending_;
  bool reaped_ = false;
  int status_ = -1;
};

// The channel tool built beside the tests.
std::string ChannelTool();

}  // namespace ipc_test
