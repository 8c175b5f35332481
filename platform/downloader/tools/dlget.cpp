// dlget URL FILE [--threads N]: downloads one URL with the teemo kit, showing a progress bar on
// standard error. Exit code 0 on success, else the kit's result number. SIGINT or SIGTERM stops
// the download cleanly; running it again continues where it stopped.
#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "teemo/teemo.h"

namespace {

std::atomic<bool> interrupted{false};

void OnSignal(int) { interrupted = true; }

int Usage() {
  std::fputs("usage: dlget URL FILE [--threads N]   (N from 1 to 100, default 1)\n", stderr);
  return 2;
}

void DrawBar(std::int64_t total, std::int64_t downloaded, std::int64_t speed) {
  constexpr int kWidth = 30;
  const double mib = 1024.0 * 1024.0;
  if (total > 0) {
    const double fraction = static_cast<double>(downloaded) / static_cast<double>(total);
    const int filled = static_cast<int>(fraction * kWidth);
    fmt::print(stderr, "\r[{}{}] {:5.1f}%  {:.1f}/{:.1f} MiB  {:.1f} MiB/s   ", std::string(filled, '#'),
               std::string(kWidth - filled, ' '), fraction * 100.0, downloaded / mib, total / mib, speed / mib);
  } else {
    fmt::print(stderr, "\r{:.1f} MiB  {:.1f} MiB/s   ", downloaded / mib, speed / mib);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string url = argv[1];
  const std::string file = argv[2];
  int threads = 1;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
    else return Usage();
  }

  teemo::Teemo kit;
  if (!kit.setThreadNum(threads)) return Usage();
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  std::atomic<std::int64_t> speed{0};
  auto last_draw = std::chrono::steady_clock::time_point{};
  auto future = kit.start(
      url, file, nullptr,
      [&](std::int64_t total, std::int64_t downloaded) {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_draw < std::chrono::milliseconds(200) && downloaded != total) return;
        last_draw = now;
        DrawBar(total, downloaded, speed);
      },
      [&](std::int64_t bytes_per_second) { speed = bytes_per_second; });

  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (interrupted) kit.stop();
  }
  const teemo::Result result = future.get();
  std::fputc('\n', stderr);
  if (result != teemo::SUCCESSED) {
    fmt::print(stderr, "dlget: {} (HTTP status {})\n", teemo::ResultToString(result), kit.lastHttpCode());
    return static_cast<int>(result);
  }
  return 0;
}
