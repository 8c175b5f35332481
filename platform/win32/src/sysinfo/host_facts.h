// Readers of host facts under /proc and /sys for the system-information stand-in. Stateless.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace platform::sysinfo {

// The "flags" (x86) or "Features" (ARM) words of the first processor in /proc/cpuinfo.
std::set<std::string> HostCpuFlags();
// A "<name>: <n> kB" line of /proc/meminfo, in bytes.
std::optional<std::uint64_t> HostMemInfoBytes(const std::string& name);
// Every figure of /proc/meminfo in bytes, by name, read in one pass.
std::map<std::string, std::uint64_t> HostMemInfo();
// The first line of a small text file, without its line break.
std::optional<std::string> ReadFirstLine(const std::string& path);

}  // namespace platform::sysinfo
