// A whole install by the engine (list, download, MD5, unpacking through the 7-Zip kit, each
// component's setup, registry) against the sum of its parts measured alone on the same archives:
// the download (curl, one file after another, made durable), the MD5 check (openssl) and the
// extraction (bsdtar -xf). The component set: N archives made by 7zz (-mx1) of M MiB each, half
// random and half text, in a few large files and many small ones, each with a Setup.exe (the
// process peer, which exits at once). Prints times and the ratio (goal: at most 1.2).
//   engine_install_bench [ARCHIVES=4] [MIB_EACH=128]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine_bench.h"
#include "fixtures/component_archive.h"
#include "global_config.h"
#include "whole_run.h"

namespace {

namespace fs = std::filesystem;
using whole_run::Clock;
using whole_run::Quoted;
using whole_run::Seconds;
using whole_run::Shell;

// The content of one component: 4 large files and 2,000 small ones in `mib` MiB, and Setup.exe.
void MakeContent(const fs::path& folder, std::uint64_t mib, unsigned seed) {
  std::mt19937_64 random(seed);
  const auto bytes = [&](std::size_t size, bool text) {
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(text ? 'a' + random() % 26 : random());
    return data;
  };
  const std::uint64_t total = mib << 20, small_total = total / 8, large = (total - small_total) / 4;
  fs::create_directories(folder / "small");
  for (int i = 0; i < 4; ++i) std::ofstream(folder / ("large" + std::to_string(i) + ".bin"), std::ios::binary) << bytes(large, i % 2);
  const std::size_t small = small_total / 2000;
  for (int i = 0; i < 2000; ++i)
    std::ofstream(folder / "small" / ("f" + std::to_string(i) + ".dat"), std::ios::binary) << bytes(small, i % 2);
  fs::copy_file(PROCESS_PEER, folder / "Setup.exe");
}

void Row(const char* name, double seconds) { std::printf("  %-34s %8.2f s\n", name, seconds); }

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 4;
  const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 128;

  engine_bench::Bench bench;

  const fs::path archives = bench.Root() / "archives";
  for (int i = 0; i < count; ++i) {
    const std::string name = "Component" + std::to_string(i);
    const fs::path content = bench.Root() / "content" / name;
    MakeContent(content, mib, 100 + i);
    Shell("cd " + Quoted(content) + " && 7zz a -bd -bso0 -mx1 " + Quoted(archives / (name + ".7z")) + " . >/dev/null");
    fs::remove_all(content);
    bench.Serve(fixtures::DescribeArchive(archives / (name + ".7z")), i == 0 ? 2 : 3, name);
  }
  const auto& names = bench.Names();
  std::uint64_t packed = 0;
  for (const auto& name : names) packed += fs::file_size(archives / (name + ".7z"));
  std::printf("== %d components of %llu MiB (%.0f MiB packed) over loopback HTTPS\n", count,
              static_cast<unsigned long long>(mib), static_cast<double>(packed) / 1048576);
  bench.Publish();

  GlobalConfig& config = GlobalConfig::Instance();
  config.install_action = 0;
  config.engine_type = 1;
  config.component_dir = L"C:\\CorvaneData\\Component";
  config.data_dir = L"C:\\CorvaneData";
  config.install_dir.Set(L"C:\\Program Files\\Halvex\\Corvane");
  double install_seconds = bench.RunEngine(true);
  auto start = Clock::now();
  Shell("sync");
  install_seconds += Seconds(start);

  // The parts alone, on the same archives.
  const fs::path out = bench.Root() / "baseline";
  fs::create_directories(out);
  std::vector<fs::path> files;
  for (const auto& name : names) files.push_back(out / (name + ".7z"));
  start = Clock::now();
  bench.CurlEach(files);
  const double download_seconds = Seconds(start);
  start = Clock::now();
  bench.CheckWithOpenssl(files);
  const double md5_seconds = Seconds(start);
  start = Clock::now();
  for (const auto& name : names) {
    fs::create_directories(out / name);
    Shell("bsdtar -xf " + Quoted(out / (name + ".7z")) + " -C " + Quoted(out / name));
  }
  Shell("sync");
  const double extract_seconds = Seconds(start);

  const double parts = download_seconds + md5_seconds + extract_seconds;
  Row("engine: whole install", install_seconds);
  Row("curl download + sync", download_seconds);
  Row("openssl dgst -md5", md5_seconds);
  Row("bsdtar -xf + sync", extract_seconds);
  Row("sum of the parts", parts);
  std::printf("  whole install: %.2f x the sum of the parts (goal at most 1.2)\n", install_seconds / parts);
  return 0;
}
