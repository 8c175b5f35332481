// Costs of the kernel objects: an uncontended mutex lock and release (beside std::mutex), and a
// round trip between two processes over a pair of named semaphores (beside the same round trip
// over a pair of pipes). The partner process is this program started again with a role argument.
#include <windows.h>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>

#include "win32/system_root.h"

extern char** environ;

namespace {

constexpr const char* kSemaphoreRole = "--semaphore-partner";
constexpr const char* kPipeRole = "--pipe-partner";

// The partner of the semaphore round trip: answers every ping with a pong until the pings stop.
int RunSemaphorePartner() {
  HANDLE ping = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, L"Global\\bench_ping");
  HANDLE pong = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, L"Global\\bench_pong");
  if (!ping || !pong) return 1;
  while (WaitForSingleObject(ping, 5000) == WAIT_OBJECT_0) ReleaseSemaphore(pong, 1, nullptr);
  return 0;
}

// The partner of the pipe round trip: echoes each byte until its input closes.
int RunPipePartner() {
  char byte = 0;
  while (read(STDIN_FILENO, &byte, 1) == 1) {
    if (write(STDOUT_FILENO, &byte, 1) != 1) return 1;
  }
  return 0;
}

// Starts this program in `role`, with the given descriptors as its standard input and output.
pid_t StartPartner(const char* role, int input = -1, int output = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, const_cast<char*>(role), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

void StopPartner(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void BM_MutexUncontended(benchmark::State& state) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Global\\bench_mutex");
  for (auto _ : state) {
    WaitForSingleObject(mutex, INFINITE);
    ReleaseMutex(mutex);
  }
  CloseHandle(mutex);
}
BENCHMARK(BM_MutexUncontended);

void BM_StdMutexUncontended_Baseline(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StdMutexUncontended_Baseline);

void BM_SemaphorePingPongAcrossProcesses(benchmark::State& state) {
  HANDLE ping = CreateSemaphoreW(nullptr, 0, 2147483647, L"Global\\bench_ping");
  HANDLE pong = CreateSemaphoreW(nullptr, 0, 2147483647, L"Global\\bench_pong");
  const pid_t partner = StartPartner(kSemaphoreRole);
  if (!ping || !pong || partner < 0) {
    state.SkipWithError("could not start the partner");
    return;
  }
  for (auto _ : state) {
    ReleaseSemaphore(ping, 1, nullptr);
    if (WaitForSingleObject(pong, 5000) != WAIT_OBJECT_0) {
      state.SkipWithError("partner did not answer");
      break;
    }
  }
  StopPartner(partner);
  CloseHandle(ping);
  CloseHandle(pong);
}
BENCHMARK(BM_SemaphorePingPongAcrossProcesses)->UseRealTime();

void BM_PipePingPongAcrossProcesses_Baseline(benchmark::State& state) {
  int to_partner[2];
  int from_partner[2];
  if (pipe2(to_partner, O_CLOEXEC) != 0 || pipe2(from_partner, O_CLOEXEC) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  const pid_t partner = StartPartner(kPipeRole, to_partner[0], from_partner[1]);
  close(to_partner[0]);
  close(from_partner[1]);
  char byte = 'x';
  for (auto _ : state) {
    if (write(to_partner[1], &byte, 1) != 1 || read(from_partner[0], &byte, 1) != 1) {
      state.SkipWithError("partner did not answer");
      break;
    }
  }
  close(to_partner[1]);
  close(from_partner[0]);
  if (partner > 0) StopPartner(partner);
}
BENCHMARK(BM_PipePingPongAcrossProcesses_Baseline)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kSemaphoreRole) == 0) return RunSemaphorePartner();
  if (argc > 1 && std::strcmp(argv[1], kPipeRole) == 0) return RunPipePartner();

  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("corvane-bench-kobj-" + std::to_string(getpid()));
  platform::SystemRoot::Use(root);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
