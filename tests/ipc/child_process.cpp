/*
 * Runs a helper program as a child process with its standard input and output on pipes, so a test
 * can steer it and read its lines under a time limit. Output collects in `pending_`, from which
 * ReadLine cuts lines and on which WaitFor builds. Wait reaps the child once and keeps its status;
 * Kill and the destructor go through it, so no zombie is left by a killed child.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ipc_test {

std::string ChannelTool() { return IPC_CHANNEL_TOOL; }

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int to_child[2];
  int from_child[2];
  // Close-on-exec keeps these ends out of other children, where a stray copy would hold a pipe
  // open; the dup2 copies made for this child do not inherit the flag.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int rc = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  // The parent must drop its copy of the write end, or reading would never see the end of the
  // child's output.
  close(from_child[1]);
  to_child_ = to_child[1];
  from_child_ = from_child[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("posix_spawn " + argv[0]);
  }
}

ChildProcess::~ChildProcess() {
  Kill();
  if (to_child_ >= 0) close(to_child_);
  close(from_child_);
}

// Returns "" on time-out, at the end of output and for an empty line alike. An unfinished line
// stays in `pending_` for the next call.
std::string ChildProcess::ReadLine(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd readable{from_child_, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) return "";
    char buffer[4096];
    const ssize_t count = read(from_child_, buffer, sizeof(buffer));
    if (count <= 0) return "";
    pending_.append(buffer, static_cast<std::size_t>(count));
  }
}

std::string ChildProcess::WaitFor(const std::string& prefix, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    std::string line = ReadLine(static_cast<int>(left.count()));
    if (line.rfind(prefix, 0) == 0) return line;
    // An empty result is ambiguous, so the pipe is asked: hung up with nothing left to read means
    // the child is gone, and waiting on is pointless.
    if (line.empty() && pending_.empty()) {
      pollfd readable{from_child_, POLLIN, 0};
      if (poll(&readable, 1, 0) > 0 && (readable.revents & POLLHUP) && !(readable.revents & POLLIN)) return "";
    }
  }
}

int ChildProcess::Wait(int timeout_ms) {
  if (reaped_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      // Death by signal is reported as in a shell: SIGKILL, 9, gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ChildProcess::Kill() {
  // Once reaped, the pid may belong to another process and must not be signalled.
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGKILL);
  Wait(5000);
}

void ChildProcess::CloseInput() {
  if (to_child_ >= 0) close(to_child_);
  // The -1 keeps the destructor from closing the descriptor a second time.
  to_child_ = -1;
}

}  // namespace ipc_test
