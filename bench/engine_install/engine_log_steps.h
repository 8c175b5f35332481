// The engine's steps timed from the installer's own log: the lines the engine writes as it goes
// ("NotifyStart", "request compinfo success", "download success", "start install <name>",
// "extract file success", "execute setup success", "NotifyComplete") carry the time they were
// written. Header-only; one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/base/logger.h"
#include "win32/system_root.h"

namespace engine_log_steps {

struct Mark {
  std::uint64_t offset = 0;  // where the run's lines begin in the log file
};

struct Steps {
  double list = 0;      // from the run's start to the component list
  double download = 0;  // from the component list to the end of the download step
  double prepare = 0;   // from there to the first component (registry, 7-Zip's library)
  double unpack = 0;    // every component's MD5 check and extraction
  double setup = 0;     // every component's setup program
  double finish = 0;    // from the last setup to the run's end (registry, uninstall entry)
};

inline std::filesystem::path LogFile() { return *platform::HostPath(Logger::Instance().FilePath()); }

inline Mark Start() {
  std::error_code error;
  const auto size = std::filesystem::file_size(LogFile(), error);
  return {error ? 0 : size};
}

// Seconds of the day of a line "[MM-DD HH:MM:SS.mmm] ...".
inline double TimeOf(const std::string& line) {
  int hours = 0, minutes = 0, seconds = 0, millis = 0;
  if (std::sscanf(line.c_str(), "[%*d-%*d %d:%d:%d.%d]", &hours, &minutes, &seconds, &millis) != 4) return -1;
  return hours * 3600.0 + minutes * 60.0 + seconds + millis / 1000.0;
}

inline bool EndsWith(const std::string& line, const std::string& text) {
  return line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0;
}

// Reads the run's lines once the log writer has written its last one ("NotifyComplete").
inline Steps Read(Mark mark) {
  std::string text;
  for (int wait = 0; wait < 1000 && text.find("]: NotifyComplete") == std::string::npos; ++wait) {
    std::ifstream in(LogFile(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(mark.offset));
    std::ostringstream read;
    read << in.rdbuf();
    text = read.str();
    if (text.find("]: NotifyComplete") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Steps steps;
  double start = -1, listed = -1, downloaded = -1, component = -1, extracted = -1, set_up = -1;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const double at = TimeOf(line);
    if (at < 0) continue;
    if (EndsWith(line, "]: NotifyStart")) {
      start = at;
    } else if (EndsWith(line, "]: request compinfo success") && start >= 0) {
      steps.list = (listed = at) - start;
    } else if (EndsWith(line, "]: download success") && listed >= 0) {
      steps.download = (downloaded = at) - listed;
    } else if (line.find("]: start install ") != std::string::npos) {
      if (component < 0 && downloaded >= 0) steps.prepare = at - downloaded;
      component = at;
    } else if (EndsWith(line, "]: extract file success") && component >= 0) {
      steps.unpack += (extracted = at) - component;
    } else if (EndsWith(line, "]: execute setup success") && extracted >= 0) {
      steps.setup += (set_up = at) - extracted;
    } else if (EndsWith(line, "]: NotifyComplete") && set_up >= 0) {
      steps.finish = at - set_up;
    }
  }
  return steps;
}

}  // namespace engine_log_steps
