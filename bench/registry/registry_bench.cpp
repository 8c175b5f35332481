// Enumerating one registry key of the stand-in the way `reg query` does: RegEnumValueW for each
// value's name and size, then RegQueryValueExW for its data; and RegEnumKeyExW over a key's
// sub-keys. Keys of 156, 622 and 2,501 values of 2 KB (and as many sub-keys); every pass starts
// after a change elsewhere in the registry, so it reads the key afresh like a new process.
// The fitted complexity shows whether a pass grows linearly with the key.
#include <windows.h>

#include <benchmark/benchmark.h>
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

HKEY KeyWithValues(int count) {
  HKEY key = CreateKey(L"Software\\Bench\\Values" + std::to_wstring(count));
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
  MeasurePasses(state, KeyWithValues(count), count, [&](HKEY key) {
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
