// Helpers of the whole-run benchmarks, which time the installer's code beside outside tools
// started through the shell: a stopwatch, CPU time, a shell command that must succeed, quoting of paths,
// and the rounds in which contenders take turns, with their medians and the machine's load.
// Header-only; one thread.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace whole_run {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Runs a shell command; exits the benchmark when it fails.
inline void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

inline std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// CPU seconds (user and system) used so far by this process and by the children it has waited
// for, so a stretch's difference covers the outside tools it ran too.
inline double CpuSeconds() {
  const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

// The machine's load average over the last minute (the machine may be shared).
inline double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

// Times of contenders that take turns for several rounds: each round's times with the load when
// it ended, then the median of each contender.
class Rounds final {
 public:
  explicit Rounds(std::vector<std::string> names) : names_(std::move(names)) {}

  void Add(std::vector<double> times) {
    loads_.push_back(LoadAverage());
    times_.push_back(std::move(times));
  }

  const std::string& Name(std::size_t contender) const { return names_[contender]; }

  double Median(std::size_t contender) const {
    std::vector<double> values;
    for (const auto& round : times_) values.push_back(round[contender]);
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }

  // Seconds per round and the medians; MB/s of the medians when `bytes` is not 0.
  void Print(std::uint64_t bytes) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      std::printf("  %-36s", names_[i].c_str());
      for (const auto& round : times_) std::printf(" %7.2f", round[i]);
      std::printf("   median %7.2f s", Median(i));
      if (bytes != 0) std::printf(" %8.1f MB/s", static_cast<double>(bytes) / 1e6 / Median(i));
      std::printf("\n");
    }
    std::printf("  %-36s", "load average (1 min)");
    for (const double load : loads_) std::printf(" %7.1f", load);
    std::printf("\n");
  }

 private:
  std::vector<std::string> names_;
  std::vector<std::vector<double>> times_;
  std::vector<double> loads_;
};

}  // namespace whole_run
