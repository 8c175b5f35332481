/*
 * Starts programs with posix_spawn, either run to their end with input and output on pipes, or
 * left running. RunChild sends the input, reads the output up to end of file and then gets the
 * exit code from WaitChild. StartChild returns a pid at once, which the caller passes to WaitChild
 * later.
 */
#include "child_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

namespace registry_tests {
namespace {

// The returned pointers lead into storage, so it must outlive the spawn unchanged. They are taken
// only after the last insert, because growth of the vector would move the strings.
std::vector<char*> Argv(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                        std::vector<std::string>& storage) {
  storage = {program.string()};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : storage) argv.push_back(text.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                     const std::string& input) {
  int out[2], in[2];
  if (pipe(out) != 0 || pipe(in) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  std::vector<std::string> storage;
  auto argv = Argv(program, arguments, storage);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The read loop below ends only when no process holds the write end, so the parent gives up its
  // copy.
  close(out[1]);
  close(in[0]);
  if (spawned != 0) {
    close(out[0]);
    close(in[1]);
    return {};
  }
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  // Tells the child that its input is over, also when there was none.
  close(in[1]);
  ChildResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  result.exit_code = WaitChild(pid);
  return result;
}

int StartChild(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> storage;
  auto argv = Argv(program, arguments, storage);
  pid_t pid = -1;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// Gives -1 for a failed wait, for a child ended by a signal, and for a pid that is not positive,
// so a failed StartChild can be passed on. waitpid itself would take such a pid to mean a group of
// children.
int WaitChild(int pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace registry_tests
