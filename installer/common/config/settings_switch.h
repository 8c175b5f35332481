// The store's settings switches the installer reads and writes: 64-bit registry numbers under
// the store settings key, a missing or mistyped value reading as its built-in default. The
// default tables are built before first use and only read. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Built-in defaults of the per-user settings and of the auto-start settings.
const std::map<std::wstring, std::uint64_t>& SettingDefaults();
const std::map<std::wstring, std::uint64_t>& AutoStartDefaults();

// "AppStoreAutoStartSwitch" (HKLM), low 32 bits.
std::int32_t GetAppStoreAutoStartSwitch();
// Writes the switch (1 when `on` is 1, else 0) and sets this user's "bugfix.switch.autostart.mark".
void SetAppStoreAutoStartSwitch(std::int32_t on);
// "PreDownloadSwitch" (HKCU), low 32 bits.
std::int32_t GetPreDownloadSwitch();
