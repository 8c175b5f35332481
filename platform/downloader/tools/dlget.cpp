// dlget URL FILE [--threads N]: downloads one URL with the teemo kit, showing a progress bar on
// standard error. FILE is a Windows path of the system root or a host path. Exit code 0 on
// success, else the kit's result number (2 for a wrong argument). SIGINT or SIGTERM stops the
// download cleanly; running it again continues where it stopped.
#include <curl/curl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "teemo/teemo.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace fs = std::filesystem;

namespace {

std::atomic<bool> interrupted{false};

void OnSignal(int) { interrupted = true; }

int Usage() {
  std::fputs("usage: dlget URL FILE [--threads N]   (N from 1 to 100, default 1)\n", stderr);
  return 2;
}

std::optional<int> ParseThreads(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < teemo::Teemo::kMinThreadNum || value > teemo::Teemo::kMaxThreadNum) return std::nullopt;
  return value;
}

struct TargetProblem {
  teemo::Result result;
  std::string message;
};

// What the kit would find out only when the download is complete: a folder in the file's place,
// or a folder it cannot write its partial file into.
std::optional<TargetProblem> CheckTarget(const std::string& file) {
  const auto host = platform::HostPath(platform::Utf8ToWide(file));
  if (!host) return TargetProblem{teemo::INVALID_TARGET_FILE_PATH, "the machine has no such drive"};
  std::error_code error;
  if (fs::is_directory(*host, error)) return TargetProblem{teemo::INVALID_TARGET_FILE_PATH, "is a folder; name the file to write"};
  const fs::path folder = fs::absolute(*host, error).parent_path();
  if (!fs::is_directory(folder, error))
    return TargetProblem{teemo::INVALID_TARGET_FILE_PATH, "its folder " + folder.string() + " does not exist"};
  std::string probe = (folder / ".dlget-XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    return TargetProblem{teemo::OPEN_TARGET_FILE_FAILED,
                         "its folder " + folder.string() + " cannot be written: " + std::strerror(errno)};
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return std::nullopt;
}

// NETWORK_FAILED covers every failure below HTTP; the user needs to know which one it was.
std::string NetworkFailure(int code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return "the server's name could not be looked up";
    case CURLE_COULDNT_RESOLVE_PROXY: return "the proxy's name could not be looked up";
    case CURLE_COULDNT_CONNECT: return "no connection to the server: it was refused or the server cannot be reached";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "the server's certificate is not trusted (trusted are the CAs in the system root's ca.pem, else the "
             "host's)";
    case CURLE_OPERATION_TIMEDOUT: return "the server did not answer in time";
    default: return code == CURLE_OK ? "the transfer failed" : curl_easy_strerror(static_cast<CURLcode>(code));
  }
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
  if (argc != 3 && argc != 5) return Usage();
  const std::string url = argv[1];
  const std::string file = argv[2];
  int threads = 1;
  if (argc == 5) {
    const auto parsed = std::string(argv[3]) == "--threads" ? ParseThreads(argv[4]) : std::nullopt;
    if (!parsed) return Usage();
    threads = *parsed;
  }
  if (const auto problem = CheckTarget(file)) {
    fmt::print(stderr, "dlget: {}: {}\n", file, problem->message);
    return static_cast<int>(problem->result);
  }

  teemo::Teemo kit;
  kit.setThreadNum(threads);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  std::atomic<std::int64_t> speed{0};
  std::atomic<bool> drawn{false};
  auto last_draw = std::chrono::steady_clock::time_point{};
  auto future = kit.start(
      url, file, nullptr,
      [&](std::int64_t total, std::int64_t downloaded) {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_draw < std::chrono::milliseconds(200) && downloaded != total) return;
        last_draw = now;
        DrawBar(total, downloaded, speed);
        drawn = true;
      },
      [&](std::int64_t bytes_per_second) { speed = bytes_per_second; });

  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (interrupted) kit.stop();
  }
  const teemo::Result result = future.get();
  if (drawn) std::fputc('\n', stderr);
  if (result == teemo::NETWORK_FAILED) {
    fmt::print(stderr, "dlget: NETWORK_FAILED: {}\n", NetworkFailure(kit.lastNetworkError()));
  } else if (result != teemo::SUCCESSED) {
    fmt::print(stderr, "dlget: {} (HTTP status {})\n", teemo::ResultToString(result), kit.lastHttpCode());
  }
  return static_cast<int>(result);
}
