// GetSystemPowerStatus from the machine description or /sys/class/power_supply.
#include <filesystem>
#include <fstream>
#include <optional>

#include "host_facts.h"
#include "win32/power.h"
#include "win32/system_root.h"

namespace {

namespace fs = std::filesystem;

constexpr DWORD kUnknownTime = 0xFFFFFFFF;
constexpr BYTE kNoBattery = 128;

// Mains power, no battery, charge and times unknown. It is both the starting point for HostStatus
// and the source of defaults for a partly described machine.
SYSTEM_POWER_STATUS DesktopOnMains() { return {1, kNoBattery, 255, 0, kUnknownTime, kUnknownTime}; }

std::optional<std::uint64_t> Number(const fs::path& path) {
  const auto line = platform::sysinfo::ReadFirstLine(path.string());
  // Requires digits throughout, since stoull would accept a minus sign and wrap the value; "-1250"
  // therefore counts as unknown.
  if (!line || line->empty() || line->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoull(*line);
}

std::string Text(const fs::path& path) { return platform::sysinfo::ReadFirstLine(path.string()).value_or(""); }

// Amount over rate is in hours, hence the 3600: 30000000 at a rate of 10000000 gives 10800
// seconds. The cap stays one below kUnknownTime so that a very long run time is not mistaken for
// an unknown one.
DWORD Seconds(std::optional<std::uint64_t> amount, std::optional<std::uint64_t> rate) {
  if (!amount || !rate || *rate == 0) return kUnknownTime;
  return static_cast<DWORD>(std::min<std::uint64_t>(*amount * 3600 / *rate, kUnknownTime - 1));
}

SYSTEM_POWER_STATUS HostStatus() {
  SYSTEM_POWER_STATUS status = DesktopOnMains();
  std::optional<bool> mains;
  bool discharging = false;
  std::error_code ec;
  // With the error code, a missing directory gives an empty loop instead of an exception, and the
  // result stays that of a desktop.
  for (const auto& entry : fs::directory_iterator("/sys/class/power_supply", ec)) {
    const fs::path supply = entry.path();
    const std::string type = Text(supply / "type");
    if (type == "Mains") {
      // One adapter online is enough. The value stays unset if no adapter is listed, which is
      // different from all being offline.
      mains = mains.value_or(false) || Number(supply / "online").value_or(0) != 0;
    } else if (type == "Battery" && Text(supply / "scope") != "Device" && status.BatteryFlag == kNoBattery) {
      const std::string state = Text(supply / "status");
      discharging = state == "Discharging";
      const auto percent = Number(supply / "capacity");
      status.BatteryLifePercent = percent ? static_cast<BYTE>(std::min<std::uint64_t>(*percent, 100)) : 255;
      // Replacing kNoBattery also marks the battery as found, so later ones are skipped even if
      // this one's capacity was unreadable.
      status.BatteryFlag = 0;
      // A charge of 80 gives 1 (high), 50 gives 0, 20 gives 2 (low) and 3 gives 4 (critical).
      // Below 5 is tested before below 33, which would otherwise hide it. Charging adds 8, so 80
      // while charging is 9.
      if (percent) status.BatteryFlag = *percent > 66 ? 1 : *percent < 5 ? 4 : *percent < 33 ? 2 : 0;
      if (state == "Charging") status.BatteryFlag |= 8;
      auto now = Number(supply / "energy_now"), full = Number(supply / "energy_full"), rate = Number(supply / "power_now");
      // Batteries report either energy and power or charge and current. All three figures switch
      // together, because mixing the two kinds would not give a time.
      if (!now) now = Number(supply / "charge_now"), full = Number(supply / "charge_full"), rate = Number(supply / "current_now");
      status.BatteryLifeTime = discharging ? Seconds(now, rate) : kUnknownTime;
      status.BatteryFullLifeTime = discharging ? Seconds(full, rate) : kUnknownTime;
    }
  }
  // Without a listed adapter, the battery decides: discharging means no mains, anything else means
  // mains.
  status.ACLineStatus = mains ? (*mains ? 1 : 0) : (discharging ? 0 : 1);
  status.Reserved1 = Text("/sys/firmware/acpi/platform_profile") == "low-power" ? 1 : 0;
  return status;
}

}  // namespace

BOOL GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status) {
  if (!status) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Held in a local because the iterator below points into it.
  const nlohmann::json machine = platform::SystemRoot::Get().Machine();
  const auto described = machine.find("power");
  if (described == machine.end() || !described->is_object()) {
    *status = HostStatus();
    return TRUE;
  }
  // Lets the machine description make the call fail.
  if (described->value("fail", false)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const SYSTEM_POWER_STATUS desktop = DesktopOnMains();
  // A missing key takes the desktop value, so an empty "power" object describes a desktop on mains
  // and nothing is read from the host.
  status->ACLineStatus = described->value("ac_line_status", desktop.ACLineStatus);
  status->BatteryFlag = described->value("battery_flag", desktop.BatteryFlag);
  status->BatteryLifePercent = described->value("battery_life_percent", desktop.BatteryLifePercent);
  status->Reserved1 = described->value("system_status_flag", desktop.Reserved1);
  status->BatteryLifeTime = described->value("battery_life_time", desktop.BatteryLifeTime);
  status->BatteryFullLifeTime = described->value("battery_full_life_time", desktop.BatteryFullLifeTime);
  return TRUE;
}
