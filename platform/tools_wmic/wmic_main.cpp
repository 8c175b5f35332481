// wmic.exe: answers "wmic <alias> get <property>[,<property>...]" the way Windows' WMI command
// line does when its output goes to a pipe: a header line of the property names and one line
// per object, each column padded to its widest entry plus two blanks, lines ending in "\r\r\n".
// Values come from the system root's machine description ("wmic": {"<alias>": {"<property>":
// value}}) and otherwise from the host (DMI under /sys/class/dmi/id, /proc/cpuinfo).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "win32/system_root.h"

namespace {

std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::optional<std::string> FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<std::string> CpuInfoField(const std::string& name) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(key.find_last_not_of(" \t") + 1);
    if (key == name) return line.substr(std::min(line.size(), colon + 2));
  }
  return std::nullopt;
}

// Host sources by lower-case alias and property.
std::optional<std::string> HostValue(const std::string& alias, const std::string& property) {
  static const std::map<std::pair<std::string, std::string>, std::string> kDmi = {
      {{"baseboard", "manufacturer"}, "board_vendor"}, {{"baseboard", "product"}, "board_name"},
      {{"baseboard", "version"}, "board_version"},     {{"baseboard", "serialnumber"}, "board_serial"},
      {{"bios", "manufacturer"}, "bios_vendor"},       {{"bios", "smbiosbiosversion"}, "bios_version"},
      {{"bios", "serialnumber"}, "product_serial"},    {{"computersystem", "manufacturer"}, "sys_vendor"},
      {{"computersystem", "model"}, "product_name"},
  };
  // A class property the host does not describe is there with an empty value, as on Windows.
  if (const auto it = kDmi.find({alias, property}); it != kDmi.end())
    return FirstLine("/sys/class/dmi/id/" + it->second).value_or("");
  if (alias == "cpu" && property == "name") return CpuInfoField("model name");
  if (alias == "cpu" && property == "manufacturer") return CpuInfoField("vendor_id");
  return std::nullopt;
}

std::optional<std::string> MachineValue(const std::string& alias, const std::string& property) {
  const auto machine = platform::SystemRoot::Get().Machine();
  const auto wmic = machine.find("wmic");
  if (wmic == machine.end() || !wmic->is_object()) return std::nullopt;
  for (const auto& [alias_name, properties] : wmic->items()) {
    if (Lower(alias_name) != alias || !properties.is_object()) continue;
    for (const auto& [property_name, value] : properties.items())
      if (Lower(property_name) == property && value.is_string()) return value.get<std::string>();
  }
  return std::nullopt;
}

std::vector<std::string> SplitProperties(const std::vector<std::string>& words) {
  std::vector<std::string> properties;
  for (const auto& word : words) {
    std::size_t start = 0;
    while (start <= word.size()) {
      const auto comma = std::min(word.find(',', start), word.size());
      if (comma > start) properties.push_back(word.substr(start, comma - start));
      start = comma + 1;
    }
  }
  return properties;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 3 || Lower(args[1]) != "get") {
    std::fputs("Invalid GET Expression.\r\r\n", stderr);
    return 44135;  // wmic's code for a bad verb
  }
  const std::string alias = Lower(args[0]);
  const auto properties = SplitProperties({args.begin() + 2, args.end()});
  std::vector<std::string> values;
  for (const auto& property : properties) {
    const std::string key = Lower(property);
    auto value = MachineValue(alias, key);
    if (!value) value = HostValue(alias, key);
    if (!value) {
      std::fputs("Invalid query\r\r\n", stderr);
      return 44125;
    }
    values.push_back(*value);
  }
  std::string header, row;
  for (std::size_t i = 0; i < properties.size(); ++i) {
    const std::size_t width = std::max(properties[i].size(), values[i].size()) + 2;
    header += properties[i] + std::string(width - properties[i].size(), ' ');
    row += values[i] + std::string(width - values[i].size(), ' ');
  }
  std::printf("%s\r\r\n%s\r\r\n\r\r\n", header.c_str(), row.c_str());
  return 0;
}
