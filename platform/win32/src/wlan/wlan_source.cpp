/*
 * Answers whether there is a WLAN service and which interfaces it has. A "wlan" object in the
 * machine description decides both answers alone; the host's nl80211 interfaces are asked only
 * without one. Nothing is cached, so each call reads its source again and two calls in a row may
 * see different states.
 */
#include "wlan_source.h"

#include <algorithm>

#include "nl80211_interfaces.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace platform::wlan {
namespace {

using nlohmann::json;

std::optional<json> Described() {
  const json machine = SystemRoot::Get().Machine();
  const auto wlan = machine.find("wlan");
  if (wlan == machine.end() || !wlan->is_object()) return std::nullopt;
  return *wlan;
}

// Only the first field varies: number 3 gives 0x57A1A003. Described entries are numbered by
// position and host interfaces by kernel index, so a GUID from one enumeration matches in the next
// while those stay the same.
GUID InterfaceGuid(std::uint32_t number) {
  return GUID{0x57A1A000u + number, 0x1F0E, 0x4C21, {0x9A, 0x3B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
}

// Takes two digits at a time: "c8e9" gives the bytes C8 E9, and an odd last digit is dropped. A
// pair that stoi rejects empties the whole result.
std::string HexBytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size() && bytes.size() < 32; i += 2) {
    try {
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    } catch (const std::exception&) {
      return "";
    }
  }
  return bytes;
}

Interface DescribedInterface(const json& item, std::uint32_t number) {
  Interface result;
  result.guid = InterfaceGuid(number);
  result.description = Utf8ToWide(item.value("description", "Wireless Network Adapter"));
  if (item.contains("ssid_hex")) result.ssid = HexBytes(item.value("ssid_hex", ""));
  else result.ssid = item.value("ssid", "").substr(0, 32);
  const bool has_ssid = item.contains("ssid") || item.contains("ssid_hex");
  // Without a "state", an entry with either SSID key counts as connected (1), any other as
  // disconnected (4).
  result.state = item.value("state", has_ssid ? DWORD{1} : DWORD{4});
  result.query_error = item.value("query_error", DWORD{0});
  return result;
}

}  // namespace

DWORD ServiceState() {
  if (const auto described = Described()) return described->value("service", true) ? ERROR_SUCCESS : ERROR_SERVICE_NOT_ACTIVE;
  return Nl80211Interfaces() ? ERROR_SUCCESS : ERROR_SERVICE_NOT_ACTIVE;
}

DWORD Interfaces(std::vector<Interface>& interfaces) {
  interfaces.clear();
  if (const auto described = Described()) {
    if (!described->value("service", true)) return ERROR_SERVICE_NOT_ACTIVE;
    if (const DWORD error = described->value("enum_error", DWORD{0})) return error;
    const json list = described->value("interfaces", json::array());
    // Entries that are not objects are skipped without using up a number.
    std::uint32_t number = 0;
    for (const auto& item : list)
      if (item.is_object()) interfaces.push_back(DescribedInterface(item, number++));
    return ERROR_SUCCESS;
  }
  const auto host = Nl80211Interfaces();
  if (!host) return ERROR_SERVICE_NOT_ACTIVE;
  for (const auto& item : *host) {
    if (!item.station) continue;
    Interface result;
    result.guid = InterfaceGuid(static_cast<std::uint32_t>(item.index));
    result.description = Utf8ToWide(item.name);
    result.state = item.ssid ? 1 : 4;
    result.ssid = item.ssid.value_or("");
    interfaces.push_back(std::move(result));
  }
  return ERROR_SUCCESS;
}

}  // namespace platform::wlan
