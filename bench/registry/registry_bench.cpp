// Enumerating one registry key of the stand-in the way `reg query` does: RegEnumValueW for each
// value's name and size, then RegQueryValueExW for its data; RegEnumKeyExW over a key's
// sub-keys; and the whole `reg query` of such a key, the tool run as a process and its output
// read. Keys of 156, 622 and 2,501 values of 2 KB (and as many sub-keys); every pass starts
// after a change elsewhere in the registry, so it reads the key afresh like a new process.
// The fitted complexity shows whether a pass grows linearly with the key.
#include <windows.h>

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "win32/system_root.h"

namespace {

constexpr std::size_t kValueBytes = 2048;

HKEY CreateKey(const std::wstring& path) {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  return key;
}

HKEY KeyWithValues(const std::wstring& name, int count) {
  HKEY key = CreateKey(L"Software\\Bench\\" + name + std::to_wstring(count));
  const std::vector<BYTE> data(kValueBytes, 0x5A);
  for (int i = 0; i < count; ++i) {
    RegSetValueExW(key, (L"value" + std::to_wstring(i)).c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
  }
  return key;
}

HKEY KeyWithSubKeys(int count) {
  const std::wstring path = L"Software\\Bench\\SubKeys" + std::to_wstring(count);
  HKEY key = CreateKey(path);
  for (int i = 0; i < count; ++i) RegCloseKey(CreateKey(path + L"\\key" + std::to_wstring(i)));
  return key;
}

// A change elsewhere: every process reads the registry afresh after it.
void ChangeSomethingElse() {
  static HKEY other = CreateKey(L"Software\\Bench\\Other");
  static DWORD counter = 0;
  ++counter;
  RegSetValueExW(other, L"counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&counter), sizeof counter);
}

// Times `pass` (which gives the entries it saw) over `key` of `count` entries, each time after
// a change elsewhere.
void MeasurePasses(benchmark::State& state, HKEY key, int count, const std::function<int(HKEY)>& pass) {
  for (auto _ : state) {
    state.PauseTiming();
    ChangeSomethingElse();
    state.ResumeTiming();
    if (pass(key) != count) state.SkipWithError("entries missing");
  }
  RegCloseKey(key);
  state.SetComplexityN(count);
}

void BM_QueryEveryValueOfAKey(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<wchar_t> name(16384);
  std::vector<BYTE> data(kValueBytes);
  MeasurePasses(state, KeyWithValues(L"Values", count), count, [&](HKEY key) {
    int seen = 0;
    for (DWORD index = 0;; ++index) {
      DWORD name_length = static_cast<DWORD>(name.size());
      DWORD type = 0;
      DWORD size = 0;
      if (RegEnumValueW(key, index, name.data(), &name_length, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
      size = static_cast<DWORD>(data.size());
      if (RegQueryValueExW(key, name.data(), nullptr, &type, data.data(), &size) == ERROR_SUCCESS) ++seen;
    }
    return seen;
  });
}
BENCHMARK(BM_QueryEveryValueOfAKey)->Arg(156)->Arg(622)->Arg(2501)->Complexity()->Unit(benchmark::kMillisecond);

void BM_EnumerateEverySubKeyOfAKey(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<wchar_t> name(256);
  MeasurePasses(state, KeyWithSubKeys(count), count, [&](HKEY key) {
    int seen = 0;
    for (DWORD length = static_cast<DWORD>(name.size());
         RegEnumKeyExW(key, static_cast<DWORD>(seen), name.data(), &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         length = static_cast<DWORD>(name.size())) {
      ++seen;
    }
    return seen;
  });
}
BENCHMARK(BM_EnumerateEverySubKeyOfAKey)->Arg(156)->Arg(622)->Arg(2501)->Complexity()->Unit(benchmark::kMillisecond);

// Runs `reg query` of `key` and gives the number of REG_BINARY lines it printed, or -1; adds
// the tool's processor time (user and system) to `cpu_seconds`.
int RunRegQuery(const std::string& key, double& cpu_seconds) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = REG_TOOL_PROGRAM, command = "query", path = key;
  char* argv[] = {program.data(), command.data(), path.data(), nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string output;
  char buffer[65536];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  rusage usage{};
  if (spawned != 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  cpu_seconds += usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  int lines = 0;
  for (std::size_t at = 0; (at = output.find("    REG_BINARY    ", at)) != std::string::npos; ++at) ++lines;
  return lines;
}

void BM_RegQueryOfAKey(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string path = "HKCU\\Software\\Bench\\Listed" + std::to_string(count);
  double cpu_seconds = 0;
  MeasurePasses(state, KeyWithValues(L"Listed", count), count, [&](HKEY) { return RunRegQuery(path, cpu_seconds); });
  // Wall time counts the machine's load; the tool's own processor time does not.
  state.counters["tool_cpu_ms"] = benchmark::Counter(cpu_seconds * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RegQueryOfAKey)->Arg(156)->Arg(622)->Arg(2501)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("corvane-bench-registry-" + std::to_string(getpid()));
  platform::SystemRoot::Use(root);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
