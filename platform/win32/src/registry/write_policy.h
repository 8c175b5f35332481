// Whether the machine description lets this process write a registry location: writes under
// HKEY_LOCAL_MACHINE need an elevated process, and settings.registry_deny_writes lists key paths
// ("HKLM\\SOFTWARE\\Halvex", "HKEY_CURRENT_USER\\Software\\X", "HKCR\\Corvane") where every
// write is refused, so tests can make a registry write fail. Reads the current machine
// description on each call; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::registry {

// True when writing the key at `path` below the hive root row `root` must be refused.
bool WriteDenied(std::int64_t root, const std::vector<std::wstring>& path);

}  // namespace platform::registry
