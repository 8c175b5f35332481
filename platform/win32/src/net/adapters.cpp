/*
 * Answers adapter queries from the machine description when it has a network_adapters array, and
 * otherwise from the host's /sys/class/net. Both sources fill the same Adapter list, which
 * GetAdaptersInfo lays out as a linked list inside the caller's buffer. NetBIOS requests are
 * refused.
 */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "win32/iphlpapi.h"
#include "win32/system_root.h"

namespace {

struct Adapter {
  std::string name;
  std::string description;
  std::vector<BYTE> mac;
  UINT type = MIB_IF_TYPE_ETHERNET;
};

// Drops whatever is not a hex digit, then reads pairs: "00:1A:2b" gives the bytes 0, 26 and 43. An
// odd last digit is left out, and the length cap lets GetAdaptersInfo copy the result into the
// fixed address field.
std::vector<BYTE> ParseMac(std::string text) {
  std::vector<BYTE> bytes;
  std::string digits;
  for (const char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size() && bytes.size() < MAX_ADAPTER_ADDRESS_LENGTH; i += 2)
    bytes.push_back(static_cast<BYTE>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

// A file that cannot be read gives an empty line, so an entry without a type file fails the
// comparison in HostAdapters.
std::string ReadLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

std::vector<Adapter> HostAdapters() {
  std::vector<Adapter> adapters;
  std::error_code ec;
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", ec)) entries.push_back(entry.path());
  // Directory order is unspecified; sorting keeps the indexes that GetAdaptersInfo hands out
  // steady while the set of links stays the same.
  std::sort(entries.begin(), entries.end());
  for (const auto& path : entries) {
    const std::string name = path.filename().string();
    if (name == "lo" || ReadLine(path / "type") != "1") continue;  // Ethernet-framed links only
    Adapter adapter;
    adapter.name = name;
    adapter.description = name;
    adapter.mac = ParseMac(ReadLine(path / "address"));
    adapter.type = std::filesystem::exists(path / "wireless", ec) ? IF_TYPE_IEEE80211 : MIB_IF_TYPE_ETHERNET;
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

std::vector<Adapter> Adapters() {
  const nlohmann::json machine = platform::SystemRoot::Get().Machine();
  const auto described = machine.find("network_adapters");
  // An empty array still counts as a description: the machine then has no adapters, and the host's
  // are not used instead.
  if (described == machine.end() || !described->is_array()) return HostAdapters();
  std::vector<Adapter> adapters;
  for (const auto& item : *described) {
    if (!item.is_object()) continue;
    Adapter adapter;
    adapter.name = item.value("name", "");
    adapter.description = item.value("description", adapter.name);
    adapter.mac = ParseMac(item.value("mac", ""));
    adapter.type = item.value("type", MIB_IF_TYPE_ETHERNET);
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

// Cuts a long text to capacity - 1 bytes. strncpy writes no terminator when it cuts, so the last
// byte is set by hand.
void CopyText(char* target, std::size_t capacity, const std::string& text) {
  std::strncpy(target, text.c_str(), capacity - 1);
  target[capacity - 1] = '\0';
}

}  // namespace

DWORD GetAdaptersInfo(PIP_ADAPTER_INFO adapter_info, PULONG size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  const auto adapters = Adapters();
  if (adapters.empty()) return ERROR_NO_DATA;
  const ULONG needed = static_cast<ULONG>(adapters.size() * sizeof(IP_ADAPTER_INFO));
  // Callers usually ask twice: a null or short buffer gets the needed size back, and the second
  // call brings a buffer that large.
  if (!adapter_info || *size < needed) {
    *size = needed;
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memset(adapter_info, 0, needed);
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    IP_ADAPTER_INFO& info = adapter_info[i];
    // Next and CurrentIpAddress point into the caller's own buffer, so they hold only while it
    // stays in place.
    info.Next = i + 1 < adapters.size() ? &adapter_info[i + 1] : nullptr;
    info.ComboIndex = static_cast<DWORD>(i + 1);
    info.Index = static_cast<DWORD>(i + 1);
    CopyText(info.AdapterName, sizeof(info.AdapterName), adapters[i].name);
    CopyText(info.Description, sizeof(info.Description), adapters[i].description);
    info.AddressLength = static_cast<UINT>(adapters[i].mac.size());
    std::memcpy(info.Address, adapters[i].mac.data(), adapters[i].mac.size());
    info.Type = adapters[i].type;
    std::strcpy(info.IpAddressList.IpAddress.String, "0.0.0.0");
    info.CurrentIpAddress = &info.IpAddressList;
  }
  return ERROR_SUCCESS;
}

UCHAR Netbios(PNCB ncb) {
  if (ncb) ncb->ncb_retcode = NRC_ILLCMD;
  return NRC_ILLCMD;
}
