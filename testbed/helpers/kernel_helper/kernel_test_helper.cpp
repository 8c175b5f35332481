// A second process for the kernel object tests. It reads one command per line on standard input,
// acts on its current mutex, semaphore or mapping view, and answers one line on standard output:
//   create-mutex NAME OWNER | open-mutex NAME | release-mutex | wait-mutex MS
//   create-semaphore NAME INITIAL MAXIMUM | open-semaphore NAME | release-semaphore COUNT | wait-semaphore MS
//   create-mapping NAME SIZE | open-mapping NAME | fill SEED | check SEED
//   pong IN OUT ROUNDS   (waits on semaphore IN and posts OUT, ROUNDS times)
//   exit
// Answers are "ok <last error>", "fail <last error>", a wait result in decimal, or "match"/"mismatch".
#include <windows.h>

#include <iostream>
#include <sstream>
#include <string>

#include "byte_pattern.h"
#include "win32/wide.h"

namespace {

struct State {
  HANDLE mutex = nullptr;
  HANDLE semaphore = nullptr;
  HANDLE mapping = nullptr;
  std::uint8_t* view = nullptr;
  std::size_t view_size = 0;
};

std::string Outcome(bool ok) { return (ok ? "ok " : "fail ") + std::to_string(GetLastError()); }

std::wstring Wide(const std::string& text) { return platform::Utf8ToWide(text); }

bool MapCurrent(State& state) {
  state.view = static_cast<std::uint8_t*>(MapViewOfFile(state.mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  MEMORY_BASIC_INFORMATION info{};
  if (!state.view || VirtualQuery(state.view, &info, sizeof info) == 0) return false;
  state.view_size = info.RegionSize;
  return true;
}

std::string Run(State& state, std::istringstream& in, const std::string& command) {
  std::string name;
  if (command == "create-mutex") {
    int owner = 0;
    in >> name >> owner;
    state.mutex = CreateMutexW(nullptr, owner, Wide(name).c_str());
    return Outcome(state.mutex != nullptr);
  }
  if (command == "open-mutex") {
    in >> name;
    state.mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, Wide(name).c_str());
    return Outcome(state.mutex != nullptr);
  }
  if (command == "release-mutex") return Outcome(ReleaseMutex(state.mutex));
  if (command == "wait-mutex" || command == "wait-semaphore") {
    DWORD milliseconds = 0;
    in >> milliseconds;
    return std::to_string(WaitForSingleObject(command == "wait-mutex" ? state.mutex : state.semaphore, milliseconds));
  }
  if (command == "create-semaphore") {
    LONG initial = 0;
    LONG maximum = 0;
    in >> name >> initial >> maximum;
    state.semaphore = CreateSemaphoreW(nullptr, initial, maximum, Wide(name).c_str());
    return Outcome(state.semaphore != nullptr);
  }
  if (command == "open-semaphore") {
    in >> name;
    state.semaphore = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, Wide(name).c_str());
    return Outcome(state.semaphore != nullptr);
  }
  if (command == "release-semaphore") {
    LONG count = 0;
    in >> count;
    return Outcome(ReleaseSemaphore(state.semaphore, count, nullptr));
  }
  if (command == "create-mapping") {
    DWORD size = 0;
    in >> name >> size;
    state.mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0, size,
                                       Wide(name).c_str());
    const DWORD created_error = GetLastError();
    const bool ok = state.mapping && MapCurrent(state);
    if (ok) SetLastError(created_error);
    return Outcome(ok);
  }
  if (command == "open-mapping") {
    in >> name;
    state.mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, Wide(name).c_str());
    return Outcome(state.mapping && MapCurrent(state));
  }
  if (command == "fill" || command == "check") {
    unsigned seed = 0;
    std::size_t size = 0;
    in >> seed >> size;
    for (std::size_t i = 0; i < size; ++i) {
      if (command == "fill") {
        state.view[i] = kernel_test::PatternByte(i, seed);
      } else if (state.view[i] != kernel_test::PatternByte(i, seed)) {
        return "mismatch " + std::to_string(i);
      }
    }
    return command == "fill" ? "ok 0" : "match";
  }
  if (command == "pong") {
    std::string in_name;
    std::string out_name;
    int rounds = 0;
    in >> in_name >> out_name >> rounds;
    HANDLE ping = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, Wide(in_name).c_str());
    HANDLE pong = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, Wide(out_name).c_str());
    if (!ping || !pong) return Outcome(false);
    for (int i = 0; i < rounds; ++i) {
      if (WaitForSingleObject(ping, 10000) != WAIT_OBJECT_0 || !ReleaseSemaphore(pong, 1, nullptr)) {
        return Outcome(false);
      }
    }
    CloseHandle(ping);
    CloseHandle(pong);
    return Outcome(true);
  }
  return "unknown";
}

}  // namespace

int main() {
  State state;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "exit") return 0;
    std::cout << Run(state, in, command) << std::endl;
  }
  return 0;
}
