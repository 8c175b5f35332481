// wmic.exe: answers "wmic <alias> get <property>[,<property>...]" the way Windows' WMI command
// line does when its output goes to a pipe: a header line of the property names and one line
// per object, each column padded to its widest entry plus two blanks, lines ending in "\r\r\n".
// Values come from the system root's machine description ("wmic": {"<alias>": {"<property>":
// value}}) and otherwise from the alias's WMI class (platform::wmi: the description's "wmi"
// classes, else the host).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "win32/system_root.h"
#include "wmi_classes.h"

namespace {

std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The first object's property of the class behind a lower-case alias.
std::optional<std::string> ClassValue(const std::string& alias, const std::string& property) {
  static const std::map<std::string, std::string> kClasses = {{"baseboard", "Win32_BaseBoard"},
                                                              {"bios", "Win32_BIOS"},
                                                              {"computersystem", "Win32_ComputerSystem"},
                                                              {"cpu", "Win32_Processor"}};
  const auto it = kClasses.find(alias);
  if (it == kClasses.end()) return std::nullopt;
  const auto found = platform::wmi::QueryClass("ROOT\\CIMV2", it->second);
  if (found.objects.empty()) return std::nullopt;
  const auto value = platform::wmi::Property(found.objects.front(), property);
  if (!value) return std::nullopt;
  return value->is_string() ? value->get<std::string>() : value->is_null() ? "" : value->dump();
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
    std::fputs("Invalid GET Expression.\r\r\nusage: wmic ALIAS get PROPERTY[,PROPERTY...]   (ALIAS: baseboard, bios, "
               "computersystem, cpu)\r\r\n",
               stderr);
    return 44135;  // wmic's code for a bad verb
  }
  const std::string alias = Lower(args[0]);
  const auto properties = SplitProperties({args.begin() + 2, args.end()});
  std::vector<std::string> values;
  for (const auto& property : properties) {
    const std::string key = Lower(property);
    auto value = MachineValue(alias, key);
    if (!value) value = ClassValue(alias, key);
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
