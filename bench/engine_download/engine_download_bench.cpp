// The engine's download step against aria2c and curl on the same archives, in one run: the HTTPS
// test back end on loopback serves N real 7z archives; the engine (a download-only run: list,
// transfers, durable files, MD5 checks) fetches them, then aria2c (-x8 -i over the same list)
// and curl (one file after another), each followed by a sync of the files and an MD5 check with
// openssl, so every contender ends with durable, checked files. Then the engine's MD5 check
// (Md5File) against `openssl dgst -md5` on the same files. Prints times, MB/s and the ratios.
//   engine_download_bench [ARCHIVE_MIB=256] [ARCHIVES=4]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/base/md5.h"
#include "engine_bench.h"
#include "fixtures/component_archive.h"
#include "global_config.h"
#include "win32/system_root.h"
#include "whole_run.h"

namespace {

namespace fs = std::filesystem;
using whole_run::Clock;
using whole_run::Quoted;
using whole_run::Seconds;
using whole_run::Shell;

std::string Joined(const std::vector<fs::path>& files) {
  std::string text;
  for (const auto& file : files) text += " " + Quoted(file);
  return text;
}

void Row(const char* name, double seconds, std::uint64_t bytes) {
  std::printf("  %-28s %8.2f s %9.1f MB/s\n", name, seconds, static_cast<double>(bytes) / 1e6 / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t archive_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int count = argc > 2 ? std::atoi(argv[2]) : 4;
  const std::uint64_t content = archive_mib * 1024 * 1024;

  engine_bench::Bench bench;

  std::printf("== %d archives of %llu MiB over loopback HTTPS\n", count, static_cast<unsigned long long>(archive_mib));
  const fs::path archives = bench.Root() / "archives";
  fs::create_directories(archives);
  std::uint64_t total = 0;
  for (int i = 0; i < count; ++i) {
    const std::string name = "Component" + std::to_string(i);
    const auto archive = fixtures::BuildComponentArchive(archives / (name + ".7z"), 3, content, 100 + i);
    bench.Serve(archive, 1, name);
    total += archive.size;
  }
  bench.Publish();
  const auto& names = bench.Names();
  const auto& urls = bench.Urls();

  // The engine: a download-only run into the root's drive C.
  GlobalConfig& config = GlobalConfig::Instance();
  config.install_action = 1;
  config.engine_type = 1;
  config.component_dir = L"C:\\CorvaneData\\Component";
  const double engine_seconds = bench.RunEngine(false);
  const fs::path engine_folder = *platform::HostPath(config.component_dir);
  std::vector<fs::path> engine_files;
  for (const auto& name : names) engine_files.push_back(engine_folder / (name + ".7z"));
  bench.CheckWithOpenssl(engine_files);

  // MD5 of the same files, hot in the page cache: the engine's Md5File and openssl, best of two.
  double ours = 1e9, theirs = 1e9;
  for (int round = 0; round < 2; ++round) {
    auto start = Clock::now();
    for (const auto& name : names) Md5File(config.component_dir + L"\\" + std::wstring(name.begin(), name.end()) + L".7z");
    ours = std::min(ours, Seconds(start));
    start = Clock::now();
    Shell("openssl dgst -md5" + Joined(engine_files) + " >/dev/null");
    theirs = std::min(theirs, Seconds(start));
  }
  for (const auto& file : engine_files) fs::remove(file);

  const std::string ca = Quoted(bench.Root() / "ca.pem");
  const fs::path out = bench.Root() / "baseline";
  fs::create_directories(out);
  std::vector<fs::path> baseline_files;
  for (const auto& name : names) baseline_files.push_back(out / (name + ".7z"));

  // aria2c over the whole list, 8 connections a file; then durable and checked.
  {
    std::ofstream list(out / "list.txt");
    for (int i = 0; i < count; ++i) list << urls[i] << "\n  out=" << names[i] << ".7z\n";
  }
  auto start = Clock::now();
  Shell("aria2c -x8 -s8 -i " + Quoted(out / "list.txt") + " -d " + Quoted(out) + " --ca-certificate=" + ca +
        " --allow-overwrite=true --auto-file-renaming=false --console-log-level=warn --summary-interval=0 >/dev/null");
  Shell("sync --data" + Joined(baseline_files));
  bench.CheckWithOpenssl(baseline_files);
  const double aria_seconds = Seconds(start);
  for (const auto& file : baseline_files) fs::remove(file);

  // curl, one file after the other, each made durable; then checked.
  start = Clock::now();
  bench.CurlEach(baseline_files);
  bench.CheckWithOpenssl(baseline_files);
  const double curl_seconds = Seconds(start);
  for (const auto& file : baseline_files) fs::remove(file);

  Row("engine (download step)", engine_seconds, total);
  Row("aria2c -x8 -i + sync + md5", aria_seconds, total);
  Row("curl loop + sync + md5", curl_seconds, total);
  Row("Md5File", ours, total);
  Row("openssl dgst -md5", theirs, total);
  std::printf("  engine %.2f x aria2c   %.2f x curl   Md5File %.2f x openssl\n", aria_seconds / engine_seconds,
              curl_seconds / engine_seconds, theirs / ours);
  return 0;
}
