/*
 * Runs one helper executable as a child process and exchanges text lines with it over two pipes,
 * wired to its standard input and output. The constructor spawns it, Send writes a line, and
 * Answer returns the next line from pending_, reading more only when no full line is buffered.
 * Exit asks the child to end and Kill forces it; both finish in Reap, which sets pid_ to -1 so
 * that later calls do nothing.
 */
#include "helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace kernel_test {

HelperProcess::HelperProcess() {
  int to_child[2];
  int from_child[2];
  // O_CLOEXEC closes the four original descriptors at exec, while the dup2 copies on 0 and 1 lose
  // the flag and stay open in the child.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  char* argv[] = {const_cast<char*>(KERNEL_TEST_HELPER), nullptr};
  const int rc = posix_spawn(&pid_, KERNEL_TEST_HELPER, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // With from_child[1] still open here, read in Answer would not report end of file after the
  // child ends.
  close(to_child[0]);
  close(from_child[1]);
  to_child_ = to_child[1];
  from_child_ = from_child[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("posix_spawn");
  }
}

HelperProcess::~HelperProcess() {
  Kill();
  close(to_child_);
  close(from_child_);
}

void HelperProcess::Send(const std::string& command) {
  const std::string line = command + "\n";
  if (write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("write to helper");
  }
}

std::string HelperProcess::Answer(int timeout_ms) {
  while (true) {
    // One read may bring several lines or part of one: "a\nb" returns "a" and keeps "b" until its
    // newline arrives.
    const auto end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    // The timeout covers each wait for more bytes, so it starts again after every partial line.
    pollfd readable{from_child_, POLLIN, 0};
    if (poll(&readable, 1, timeout_ms) <= 0) return "no answer";
    char buffer[256];
    const ssize_t got = read(from_child_, buffer, sizeof buffer);
    if (got <= 0) return "no answer";
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string HelperProcess::Ask(const std::string& command) {
  Send(command);
  return Answer();
}

void HelperProcess::Exit() {
  if (pid_ < 0) return;
  Send("exit");
  Reap();
}

void HelperProcess::Kill() {
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  Reap();
}

void HelperProcess::Reap() {
  int status = 0;
  // A signal can interrupt the wait before the child has ended, so EINTR means wait again.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace kernel_test
