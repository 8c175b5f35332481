// A whole install by the engine (list, download, MD5, unpacking through the 7-Zip kit, each
// component's setup, registry), made durable by a sync, against the best outside tools doing the
// same steps one after another on the same archives: aria2c -x8 -i + sync, openssl md5, 7zz x +
// sync (bsdtar -xf + sync beside it). The archives are made at run time the way products are
// packed: `7zz a` at its default level over a tree with a Windows program (built here by the
// MinGW-w64 compiler, so 7zz gives the executables their filter), the component's Setup.exe (the
// process peer, which exits at once), media (random bytes), documents (text of words) and 2,000
// small files. The contenders take turns for several rounds; the medians give the ratio (goal: the
// install in at most 0.5 x the tools' time) and the share of each step of the install, with the
// machine's load beside each round.
//   engine_install_bench [ARCHIVES=4] [MIB_EACH=256] [ROUNDS=3]   (MIB_EACH: about each archive's size)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine_bench.h"
#include "engine_log_steps.h"
#include "fixtures/component_archive.h"
#include "global_config.h"
#include "whole_run.h"

namespace {

namespace fs = std::filesystem;
using whole_run::Clock;
using whole_run::Quoted;
using whole_run::Seconds;
using whole_run::Shell;

// A console program of a few hundred functions, compiled for Windows x64.
void BuildProgram(const fs::path& exe) {
  const fs::path source = exe.parent_path() / "app.cpp";
  {
    std::ofstream out(source);
    std::mt19937 random(1);
    out << "#include <cstdio>\n#include <cstring>\n#include <string>\n";
    constexpr int kFunctions = 600;
    for (int i = 0; i < kFunctions; ++i) {
      out << "__attribute__((noinline)) unsigned f" << i << "(unsigned x, char* out) {\n  unsigned h = "
          << random() % 1000 << "u;\n  for (unsigned k = 0; k < x % " << 1 + random() % 50
          << " + 3; ++k) h = (h * " << random() % 1000 << "u) ^ (k + x);\n  std::snprintf(out, 64, \"f" << i
          << ":%u:%u\", h, x);\n  return h + static_cast<unsigned>(std::strlen(out));\n}\n";
    }
    out << "int main(int argc, char**) {\n  char out[64] = {};\n  unsigned total = 0;\n";
    for (int i = 0; i < kFunctions; ++i) out << "  total += f" << i << "(argc + " << i << ", out);\n";
    out << "  std::printf(\"%u %s\\n\", total, std::string(out).c_str());\n  return 0;\n}\n";
  }
  Shell("x86_64-w64-mingw32-g++-posix -O2 -static -o " + Quoted(exe) + " " + Quoted(source));
}

class ContentMaker final {
 public:
  explicit ContentMaker(unsigned seed) : random_(seed) {
    for (int i = 0; i < 4000; ++i) {
      std::string word(3 + random_() % 8, 'a');
      for (auto& c : word) c = static_cast<char>('a' + random_() % 26);
      words_.push_back(std::move(word));
    }
  }

  void Media(const fs::path& file, std::uint64_t bytes) {
    std::string data(bytes, '\0');
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
      const std::uint64_t value = random_();
      std::memcpy(&data[i], &value, 8);
    }
    Write(file, data);
  }

  void Document(const fs::path& file, std::uint64_t bytes) {
    std::string data;
    data.reserve(bytes + 16);
    for (int n = 1; data.size() < bytes; ++n) {
      data += words_[random_() % words_.size()];
      data += n % 12 == 0 ? '\n' : ' ';
    }
    data.resize(bytes);
    Write(file, data);
  }

 private:
  static void Write(const fs::path& file, const std::string& data) {
    std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  }

  std::mt19937_64 random_;
  std::vector<std::string> words_;
};

// One component's tree, about `mib` MiB once packed by 7zz at its default level.
void MakeContent(const fs::path& folder, const fs::path& program, std::uint64_t mib, unsigned seed) {
  ContentMaker maker(seed);
  const std::uint64_t unit = mib << 20;
  fs::create_directories(folder / "media");
  fs::create_directories(folder / "docs");
  fs::create_directories(folder / "data");
  fs::copy_file(program, folder / "CorvaneApp.exe");
  fs::copy_file(PROCESS_PEER, folder / "Setup.exe");
  for (int i = 0; i < 2; ++i) maker.Media(folder / "media" / ("clip" + std::to_string(i) + ".bin"), unit / 4);
  for (int i = 0; i < 2; ++i) maker.Document(folder / "docs" / ("guide" + std::to_string(i) + ".txt"), unit * 6 / 10);
  const std::uint64_t small = unit / 8 / 2000;
  for (int i = 0; i < 2000; ++i) {
    const fs::path file = folder / "data" / ("item" + std::to_string(i) + (i % 2 ? ".dat" : ".txt"));
    i % 2 ? maker.Media(file, small) : maker.Document(file, small);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 4;
  const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

  engine_bench::Bench bench;

  const fs::path program = bench.Root() / "program" / "CorvaneApp.exe";
  fs::create_directories(program.parent_path());
  BuildProgram(program);
  const fs::path archives = bench.Root() / "archives";
  fs::create_directories(archives);
  for (int i = 0; i < count; ++i) {
    const std::string name = "Component" + std::to_string(i);
    const fs::path content = bench.Root() / "content" / name;
    MakeContent(content, program, mib, 100 + static_cast<unsigned>(i));
    Shell("cd " + Quoted(content) + " && 7zz a -bd -bso0 " + Quoted(archives / (name + ".7z")) + " . >/dev/null");
    fs::remove_all(content);
    bench.Serve(fixtures::DescribeArchive(archives / (name + ".7z")), i == 0 ? 2 : 3, name);
  }
  const auto& names = bench.Names();
  std::uint64_t packed = 0;
  for (const auto& name : names) packed += fs::file_size(archives / (name + ".7z"));
  std::printf("== %d components, %.0f MiB packed in all (7zz default level, a Windows program in each), "
              "over loopback HTTPS, %d rounds\n",
              count, static_cast<double>(packed) / 1048576, rounds);
  bench.Publish();

  GlobalConfig& config = GlobalConfig::Instance();
  config.install_action = 0;
  config.engine_type = 1;
  config.component_dir = L"C:\\CorvaneData\\Component";
  config.data_dir = L"C:\\CorvaneData";
  config.install_dir.Set(L"C:\\Program Files\\Halvex\\Corvane");
  const fs::path component_dir = *platform::HostPath(config.component_dir);
  const fs::path install_dir = *platform::HostPath(config.install_dir.Get());

  const fs::path out = bench.Root() / "baseline";
  std::vector<fs::path> files;
  for (const auto& name : names) files.push_back(out / (name + ".7z"));
  const std::string ca = Quoted(bench.Root() / "ca.pem");

  whole_run::Rounds results({"engine: whole install + sync", "aria2c -x8 -i + sync", "openssl md5", "7zz x + sync",
                             "the three tools one after another", "bsdtar -xf + sync"});
  whole_run::Rounds steps({"download step (hashing as it lands)", "MD5 check and unpacking", "component setups",
                           "the rest (list, registry, ...)"});
  for (int round = 0; round < rounds; ++round) {
    std::vector<double> times;
    // The engine from scratch: no archive on disk, nothing installed.
    fs::remove_all(component_dir);
    fs::remove_all(install_dir);
    Shell("sync");
    const engine_log_steps::Mark mark = engine_log_steps::Start();
    auto start = Clock::now();
    bench.RunEngine(true);
    Shell("sync");
    times.push_back(Seconds(start));
    const engine_log_steps::Steps split = engine_log_steps::Read(mark);
    steps.Add({split.download, split.unpack, split.setup, times.back() - split.download - split.unpack - split.setup});
    fs::remove_all(component_dir);
    fs::remove_all(install_dir);

    fs::remove_all(out);
    fs::create_directories(out);
    {
      std::ofstream list(out / "list.txt");
      for (std::size_t i = 0; i < names.size(); ++i) list << bench.Urls()[i] << "\n  out=" << names[i] << ".7z\n";
    }
    Shell("sync");
    start = Clock::now();
    Shell("aria2c -x8 -s8 -i " + Quoted(out / "list.txt") + " -d " + Quoted(out) + " --ca-certificate=" + ca +
          " --allow-overwrite=true --auto-file-renaming=false --console-log-level=warn --summary-interval=0 >/dev/null");
    std::string joined;
    for (const auto& file : files) joined += " " + Quoted(file);
    Shell("sync --data" + joined);
    times.push_back(Seconds(start));
    start = Clock::now();
    bench.CheckWithOpenssl(files);
    times.push_back(Seconds(start));
    start = Clock::now();
    for (std::size_t i = 0; i < names.size(); ++i)
      Shell("7zz x -bd -bso0 -y -o" + Quoted(out / "7zz" / names[i]) + " " + Quoted(files[i]) + " >/dev/null");
    Shell("sync");
    times.push_back(Seconds(start));
    times.push_back(times[1] + times[2] + times[3]);
    fs::remove_all(out / "7zz");
    Shell("sync");
    start = Clock::now();
    for (std::size_t i = 0; i < names.size(); ++i) {
      fs::create_directories(out / "bsdtar" / names[i]);
      Shell("bsdtar -xf " + Quoted(files[i]) + " -C " + Quoted(out / "bsdtar" / names[i]));
    }
    Shell("sync");
    times.push_back(Seconds(start));
    fs::remove_all(out);
    results.Add(times);
  }
  results.Print(0);
  std::printf("  the engine's steps (median seconds and share of the install):\n");
  const double install = results.Median(0);
  for (std::size_t i = 0; i < 4; ++i)
    std::printf("    %-36s %7.2f s %5.0f %%\n", steps.Name(i).c_str(), steps.Median(i), 100 * steps.Median(i) / install);
  std::printf("  whole install: %.2f x the time of the tools one after another (goal at most 0.5); "
              "%.2f x with bsdtar for 7zz\n",
              install / results.Median(4), install / (results.Median(1) + results.Median(2) + results.Median(5)));
  return 0;
}
