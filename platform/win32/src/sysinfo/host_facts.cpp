/*
 * Parses the host's text files afresh on each call, with no cache. A file that cannot be opened is
 * not reported as an error: the set or map comes back empty and the optional without a value.
 */
#include "host_facts.h"

#include <fstream>
#include <sstream>

namespace platform::sysinfo {

std::set<std::string> HostCpuFlags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The kernel pads names with tabs before the colon, so the key is cut at the first blank.
    const std::string key = line.substr(0, line.find_first_of(" \t"));
    if (key != "flags" && key != "Features") continue;
    std::istringstream words(line.substr(colon + 1));
    std::set<std::string> flags;
    for (std::string word; words >> word;) flags.insert(word);
    // Returning at the first match limits the answer to one processor.
    return flags;
  }
  return {};
}

std::map<std::string, std::uint64_t> HostMemInfo() {
  std::map<std::string, std::uint64_t> figures;
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream fields(line.substr(colon + 1));
    std::uint64_t kib = 0;
    // The kernel's kB are units of 1024: "MemTotal: 16384 kB" is stored as 16777216. A line
    // without a leading number is skipped.
    if (fields >> kib) figures[line.substr(0, colon)] = kib * 1024;
  }
  return figures;
}

std::optional<std::uint64_t> HostMemInfoBytes(const std::string& name) {
  const auto figures = HostMemInfo();
  const auto it = figures.find(name);
  if (it == figures.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  // An empty file gives no value, whereas a blank first line gives an empty string.
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

}  // namespace platform::sysinfo
