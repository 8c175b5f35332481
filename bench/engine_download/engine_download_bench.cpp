// The engine's download step against the bare transfers and against aria2c and curl on the same
// archives, in one run: the HTTPS test back end on loopback serves N real 7z archives; the engine
// (a download-only run: list, transfers, durable files, MD5 checks) fetches them; the bare
// transfers are the downloader kit alone (as many connections as the engine, one archive after
// another, durable, no MD5), then again hashing each archive as it lands (the engine's way);
// aria2c (-x8 -i over the same list) and curl (one file after another) are each followed by a
// sync of the files and an MD5 check with openssl, so every contender but the kit's ends with
// durable, checked files. The contenders take turns for several rounds; the medians give the
// ratios, with the machine's load beside each round, and CPU time beside wall time.
// Then the engine's MD5 (Md5File) against `openssl dgst -md5` on the same files.
//   engine_download_bench [ARCHIVE_MIB=256] [ARCHIVES=4] [ROUNDS=5]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/base/md5.h"
#include "engine_bench.h"
#include "fixtures/component_archive.h"
#include "global_config.h"
#include "impl/install.h"
#include "teemo/teemo.h"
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

void RemoveAll(const std::vector<fs::path>& files) {
  for (const auto& file : files) fs::remove(file);
}

// The kit alone, with the engine's connection count: each archive in turn, durable on success;
// with `hash`, an MD5 of each as it lands.
void BareTransfers(const std::vector<std::string>& urls, const std::vector<fs::path>& files, bool hash = false) {
  teemo::Teemo kit;
  kit.setThreadNum(DownloadThreadCount(std::thread::hardware_concurrency(), 1));
  for (std::size_t i = 0; i < urls.size(); ++i) {
    Md5Context md5;
    teemo::ContentFunctor content = nullptr;
    if (hash) content = [&md5](const char* d, std::size_t n) { md5.Update(d, n); };
    if (kit.start(urls[i], files[i].string(), nullptr, nullptr, nullptr, content).get() != teemo::SUCCESSED) {
      std::fprintf(stderr, "bare transfer failed: %s\n", urls[i].c_str());
      std::exit(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t archive_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int count = argc > 2 ? std::atoi(argv[2]) : 4;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const std::uint64_t content = archive_mib * 1024 * 1024;

  engine_bench::Bench bench;

  std::printf("== %d archives of %llu MiB over loopback HTTPS, %d rounds\n", count,
              static_cast<unsigned long long>(archive_mib), rounds);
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

  GlobalConfig& config = GlobalConfig::Instance();
  config.install_action = 1;
  config.engine_type = 1;
  config.component_dir = L"C:\\CorvaneData\\Component";
  const fs::path engine_folder = *platform::HostPath(config.component_dir);
  std::vector<fs::path> engine_files;
  for (const auto& name : names) engine_files.push_back(engine_folder / (name + ".7z"));

  const std::string ca = Quoted(bench.Root() / "ca.pem");
  const fs::path out = bench.Root() / "baseline";
  fs::create_directories(out);
  std::vector<fs::path> baseline_files;
  for (const auto& name : names) baseline_files.push_back(out / (name + ".7z"));
  {
    std::ofstream list(out / "list.txt");
    for (int i = 0; i < count; ++i) list << urls[i] << "\n  out=" << names[i] << ".7z\n";
  }

  const std::vector<std::string> contenders = {"engine (download step)", "bare transfers (kit)", "kit, hashing as it lands",
                                                "aria2c -x8 -i + sync + md5", "curl loop + sync + md5"};
  whole_run::Rounds results(contenders), cpu(contenders);
  for (int round = 0; round < rounds; ++round) {
    std::vector<double> times, cpus;
    // Times one contender, wall and CPU (the in-process back end's share included).
    const auto timed = [&](const auto& run) {
      const double cpu_start = whole_run::CpuSeconds();
      const auto start = Clock::now();
      run();
      times.push_back(Seconds(start));
      cpus.push_back(whole_run::CpuSeconds() - cpu_start);
    };
    RemoveAll(engine_files);
    timed([&] { bench.RunEngine(false); });
    bench.CheckWithOpenssl(engine_files);
    RemoveAll(engine_files);

    timed([&] { BareTransfers(urls, baseline_files); });
    bench.CheckWithOpenssl(baseline_files);
    RemoveAll(baseline_files);
    timed([&] { BareTransfers(urls, baseline_files, true); });
    RemoveAll(baseline_files);

    timed([&] {
      Shell("aria2c -x8 -s8 -i " + Quoted(out / "list.txt") + " -d " + Quoted(out) + " --ca-certificate=" + ca +
            " --allow-overwrite=true --auto-file-renaming=false --console-log-level=warn --summary-interval=0 >/dev/null");
      Shell("sync --data" + Joined(baseline_files));
      bench.CheckWithOpenssl(baseline_files);
    });
    RemoveAll(baseline_files);

    timed([&] {
      bench.CurlEach(baseline_files);
      bench.CheckWithOpenssl(baseline_files);
    });
    RemoveAll(baseline_files);
    results.Add(times);
    cpu.Add(cpus);
  }
  results.Print(total);
  std::printf("  CPU seconds (user + system, the back end serving on loopback included):\n");
  cpu.Print(0);

  // MD5 of the same files, hot in the page cache: the engine's Md5File and openssl, best of two.
  BareTransfers(urls, engine_files);
  double ours = 1e9, theirs = 1e9;
  for (int round = 0; round < 2; ++round) {
    auto start = Clock::now();
    for (const auto& name : names) Md5File(config.component_dir + L"\\" + std::wstring(name.begin(), name.end()) + L".7z");
    ours = std::min(ours, Seconds(start));
    start = Clock::now();
    Shell("openssl dgst -md5" + Joined(engine_files) + " >/dev/null");
    theirs = std::min(theirs, Seconds(start));
  }
  RemoveAll(engine_files);

  const double engine = results.Median(0);
  std::printf("  engine %.2f x the bare transfers' time (goal at most 1.15)\n", engine / results.Median(1));
  std::printf("  engine %.2f x aria2c's speed (goal at least 2)   %.2f x curl's\n", results.Median(3) / engine,
              results.Median(4) / engine);
  std::printf("  Md5File %.2f s, openssl %.2f s: %.2f x openssl's speed\n", ours, theirs, theirs / ours);
  return 0;
}
