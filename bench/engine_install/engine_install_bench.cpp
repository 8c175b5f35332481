// A whole install by the engine (list, download, MD5, unpacking through the 7-Zip kit, each
// component's setup, registry), made durable by a sync, against the best outside tools doing the
// same steps one after another on the same archives: aria2c -x8 -i + sync, openssl md5, 7zz x +
// sync (bsdtar -xf + sync beside it). The archives are made at run time the way products are
// packed: `7zz a` at its default level over a tree with a Windows program (built here by the
// MinGW-w64 compiler, so 7zz gives the executables their filter), the component's Setup.exe (the
// process peer, which exits at once), media (random bytes), documents (recurring sentences) and
// 2,000 small files; they are packed once, all at a time, and serve every round. The contenders
// take turns for several rounds; the medians give the ratio (goal: the install in at most 0.5 x
// the tools' time) and the share of each step of the install, with the machine's load beside
// each round.
// With ARCHIVE_DIR the archives are kept there and reused by later runs with the same ARCHIVES and
// MIB_EACH (so packing can happen before the machine is taken for the timed rounds, ROUNDS 0).
//   engine_install_bench [ARCHIVES=4] [MIB_EACH=256] [ROUNDS=3] [ARCHIVE_DIR]   (MIB_EACH: about each archive's size)
#include <windows.h>

#include <algorithm>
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

// Content as products ship it and as 7zz packs it quickly (its default level costs about the same
// per input byte whatever the content, so the input is kept near the packed size): media that is
// already compressed (random bytes) and documents of recurring sentences on numbered lines.
class ContentMaker final {
 public:
  explicit ContentMaker(unsigned seed) : random_(seed) {
    std::vector<std::string> words;
    for (int i = 0; i < 4000; ++i) {
      std::string word(3 + random_() % 8, 'a');
      for (auto& c : word) c = static_cast<char>('a' + random_() % 26);
      words.push_back(std::move(word));
    }
    for (int i = 0; i < 3000; ++i) {
      std::string sentence;
      for (int n = 6 + static_cast<int>(random_() % 11); n > 0; --n) sentence += words[random_() % words.size()] + ' ';
      sentence.back() = '.';
      sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
      sentences_.push_back(std::move(sentence));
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
    data.reserve(bytes + 256);
    for (int line = 1; data.size() < bytes; ++line) {
      data += std::to_string(line) + ' ' + sentences_[random_() % sentences_.size()];
      if (line % 3 != 0) data += ' ' + sentences_[random_() % sentences_.size()];
      data += '\n';
    }
    data.resize(bytes);
    Write(file, data);
  }

 private:
  static void Write(const fs::path& file, const std::string& data) {
    std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  }

  std::mt19937_64 random_;
  std::vector<std::string> sentences_;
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
  for (int i = 0; i < 2; ++i) maker.Media(folder / "media" / ("clip" + std::to_string(i) + ".bin"), unit * 85 / 200);
  for (int i = 0; i < 2; ++i) maker.Document(folder / "docs" / ("guide" + std::to_string(i) + ".txt"), unit * 15 / 100);
  const std::uint64_t small = unit / 8 / 2000;
  for (int i = 0; i < 2000; ++i) {
    const fs::path file = folder / "data" / ("item" + std::to_string(i) + (i % 2 ? ".dat" : ".txt"));
    i % 2 ? maker.Media(file, small) : maker.Document(file, small);
  }
}

// Packs each tree of `contents` into its archive, all at once (7zz runs one stream on about two
// cores at its default level); an archive gets its name only once it is whole.
void PackAll(const std::vector<fs::path>& contents, const std::vector<fs::path>& archives) {
  std::string script = "pids=;";
  for (std::size_t i = 0; i < contents.size(); ++i)
    script += " (cd " + Quoted(contents[i]) + " && 7zz a -t7z -bd -bso0 " + Quoted(archives[i].string() + ".part") +
              " . >/dev/null && mv " + Quoted(archives[i].string() + ".part") + " " + Quoted(archives[i]) +
              ") & pids=\"$pids $!\";";
  Shell(script + " for pid in $pids; do wait $pid || exit 1; done");
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 4;
  const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

  engine_bench::Bench bench;

  const fs::path archives = argc > 4 ? fs::absolute(argv[4]) : bench.Root() / "archives";
  fs::create_directories(archives);
  std::vector<fs::path> contents, packed_files;
  for (int i = 0; i < count; ++i) packed_files.push_back(archives / ("Component" + std::to_string(i) + ".7z"));
  if (!std::all_of(packed_files.begin(), packed_files.end(), [](const fs::path& file) { return fs::exists(file); })) {
    const fs::path program = bench.Root() / "program" / "CorvaneApp.exe";
    fs::create_directories(program.parent_path());
    BuildProgram(program);
    for (int i = 0; i < count; ++i) {
      contents.push_back(bench.Root() / "content" / ("Component" + std::to_string(i)));
      MakeContent(contents.back(), program, mib, 100 + static_cast<unsigned>(i));
    }
    const auto pack_start = Clock::now();
    PackAll(contents, packed_files);
    std::printf("  packed in %.0f s\n", Seconds(pack_start));
    fs::remove_all(bench.Root() / "content");
  }
  for (int i = 0; i < count; ++i)
    bench.Serve(fixtures::DescribeArchive(packed_files[static_cast<std::size_t>(i)]), i == 0 ? 2 : 3,
                "Component" + std::to_string(i));
  const auto& names = bench.Names();
  std::uint64_t packed = 0;
  for (const auto& name : names) packed += fs::file_size(archives / (name + ".7z"));
  std::printf("== %d components, %.0f MiB packed in all (7zz default level, a Windows program in each), "
              "over loopback HTTPS, %d rounds\n",
              count, static_cast<double>(packed) / 1048576, rounds);
  if (rounds == 0) return 0;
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
  whole_run::Rounds steps({"component list", "download step (hashing as it lands)", "registry, 7-Zip's library",
                           "MD5 check and unpacking", "component setups", "registry, uninstall entry",
                           "the final sync (and the rest)"});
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
    const double logged = split.list + split.download + split.prepare + split.unpack + split.setup + split.finish;
    steps.Add({split.list, split.download, split.prepare, split.unpack, split.setup, split.finish, times.back() - logged});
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
  for (std::size_t i = 0; i < 7; ++i)
    std::printf("    %-36s %7.2f s %5.0f %%\n", steps.Name(i).c_str(), steps.Median(i), 100 * steps.Median(i) / install);
  std::printf("  whole install: %.2f x the time of the tools one after another (goal at most 0.5); "
              "%.2f x with bsdtar for 7zz\n",
              install / results.Median(4), install / (results.Median(1) + results.Median(2) + results.Median(5)));
  return 0;
}
