// Throughput of Md5File over a large file against OpenSSL's own MD5 over the same file: a
// plain EVP loop reading the file in the same 64 KiB blocks, and the `openssl md5` and
// `md5sum` tools when present. The file is read once before timing so every contender hashes
// from the page cache. Usage: md5_file_bench [size in MiB, default 1024]
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/base/md5.h"
#include "common/base/text_util.h"
#include "win32/system_root.h"

namespace fs = std::filesystem;

namespace {

// EvpLoop reads in this unit, so changing it shifts the baseline behind every printed ratio.
constexpr std::size_t kBlock = 65536;

// Fills one 1 MiB block from a fixed seed and writes it repeatedly, so every run with the same
// size hashes the same content.
void WriteSampleFile(const fs::path& path, std::size_t bytes) {
  std::vector<unsigned char> block(1 << 20);
  std::mt19937_64 random(7);
  // The block length is a multiple of 8, so the last 8-byte copy ends exactly at its end.
  for (std::size_t i = 0; i < block.size(); i += 8) {
    const auto word = random();
    std::memcpy(block.data() + i, &word, 8);
  }
  FILE* out = std::fopen(path.c_str(), "wb");
  for (std::size_t written = 0; written < bytes; written += block.size()) {
    block[0] = static_cast<unsigned char>(written >> 20);  // no two MiB alike
    std::fwrite(block.data(), 1, std::min(block.size(), bytes - written), out);
  }
  std::fclose(out);
}

// Serves both as the cache warm-up and as the timed baseline. Its upper-case hex result is
// compared character for character with Md5File's, so both must use the same form.
std::string EvpLoop(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_md5(), nullptr);
  std::vector<unsigned char> block(kBlock);
  ssize_t read_bytes = 0;
  while ((read_bytes = read(fd, block.data(), block.size())) > 0) EVP_DigestUpdate(context, block.data(), read_bytes);
  unsigned char digest[16];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  close(fd);
  return ToHexUpper(digest, sizeof digest);
}

// Best of three runs, in seconds.
double Time(const std::function<void()>& run) {
  // Starts far above any real run, so the first measurement replaces it.
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

bool HaveTool(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

// For 1024 MiB in 2 s against a baseline of 1.6 s this prints 512.0 MiB/s and 1.25x; the
// baseline's own row shows 1.00x.
void Report(const char* name, double seconds, double baseline, std::size_t bytes) {
  std::printf("%-28s %8.3f s %9.1f MiB/s   %.2fx the EVP loop's time\n", name, seconds,
              static_cast<double>(bytes) / (1 << 20) / seconds, seconds / baseline);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const std::size_t bytes = mebibytes << 20;
  const fs::path folder = fs::temp_directory_path() / ("md5-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  // The root lies inside the scratch folder, so the single remove_all at the end deletes it
  // together with the sample.
  platform::SystemRoot::Use(folder / "root");
  const fs::path file = folder / "sample.bin";
  WriteSampleFile(file, bytes);
  EvpLoop(file);  // warm the page cache

  const std::wstring windows_path = platform::WindowsPath(file);
  std::string ours_digest, evp_digest;
  // Each of the three runs overwrites the digest, and the last one is kept for the comparison at
  // the end.
  const double evp = Time([&] { evp_digest = EvpLoop(file); });
  const double ours = Time([&] { ours_digest = Md5File(windows_path); });
  std::printf("file: %zu MiB at %s\n", mebibytes, WideToUtf8(windows_path).c_str());
  Report("EVP loop (baseline)", evp, evp, bytes);
  Report("Md5File", ours, evp, bytes);
  for (const char* tool : {"openssl md5", "md5sum"}) {
    const std::string command = std::string(tool) + " " + file.string() + " >/dev/null";
    // Only the word before the space is looked up: "openssl md5" gives "openssl", while "md5sum"
    // has no space and stays whole. The tools' times include starting a shell and the process.
    if (HaveTool(std::string(tool).substr(0, std::string(tool).find(' '))))
      Report(tool, Time([&] { (void)std::system(command.c_str()); }), evp, bytes);
  }
  // RUSAGE_SELF leaves out child processes, so the peak covers this program's own work, including
  // writing the sample, but not the tools.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("digests agree: %s; peak resident memory %ld KiB\n", ours_digest == evp_digest ? "yes" : "NO",
              usage.ru_maxrss);
  fs::remove_all(folder);
  // Differing digests make the exit status 1, so a script can detect a mismatch without reading
  // the output.
  return ours_digest == evp_digest ? 0 : 1;
}
