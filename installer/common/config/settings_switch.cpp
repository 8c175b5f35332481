/*
 * Maps each switch to a hive, a value name and an entry in a default table. Reads go through
 * ReadSwitch, which takes the fallback from that table, while the one writer also leaves a
 * OnceMark for the current user.
 */
#include "common/config/settings_switch.h"

#include <windows.h>

#include "common/config/multi_inst.h"
#include "common/config/once_mark.h"
#include "common/config/registry_helper.h"

namespace {

constexpr wchar_t kAutoStartSwitch[] = L"AppStoreAutoStartSwitch";
constexpr wchar_t kPreDownloadSwitch[] = L"PreDownloadSwitch";

// Keeps the low half only: 0x100000001 reads as 1 and 0xFFFFFFFF as -1.
std::int32_t Low32(std::uint64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

std::int32_t ReadSwitch(HKEY hive, const std::map<std::wstring, std::uint64_t>& defaults, const wchar_t* name) {
  // The at() call runs even when the value is stored and throws for an unknown name, so a switch
  // read here needs an entry in the table passed along.
  return Low32(registry::ReadQword(hive, MultiInst::GetInstance().GetStoreSettingsKey(), name, defaults.at(name)));
}

}  // namespace

const std::map<std::wstring, std::uint64_t>& SettingDefaults() {
  static const std::map<std::wstring, std::uint64_t> defaults{{kPreDownloadSwitch, 1}};
  return defaults;
}

const std::map<std::wstring, std::uint64_t>& AutoStartDefaults() {
  static const std::map<std::wstring, std::uint64_t> defaults{{kAutoStartSwitch, 1}};
  return defaults;
}

std::int32_t GetAppStoreAutoStartSwitch() { return ReadSwitch(HKEY_LOCAL_MACHINE, AutoStartDefaults(), kAutoStartSwitch); }

void SetAppStoreAutoStartSwitch(std::int32_t on) {
  const OnceMark mark(L"bugfix.switch.autostart.mark");
  if (!mark.IsSet()) mark.Set();
  registry::WriteQword(HKEY_LOCAL_MACHINE, MultiInst::GetInstance().GetStoreSettingsKey(), kAutoStartSwitch,
                       on == 1 ? 1 : 0);
}

std::int32_t GetPreDownloadSwitch() { return ReadSwitch(HKEY_CURRENT_USER, SettingDefaults(), kPreDownloadSwitch); }
