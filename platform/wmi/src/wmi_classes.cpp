/*
 * Answers WMI queries from two sources: first the "wmi" entry of the machine description, then
 * facts read from the Linux host's /proc and /sys. A described class replaces the host's class of
 * the same name, and a described namespace that is not an object hides the host's altogether. The
 * sources are read again on each call and nothing is cached here. Names are lowered before they
 * are compared.
 */
#include "wmi_classes.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>

#include "win32/system_root.h"

namespace platform::wmi {
namespace {

using nlohmann::json;

std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A member of a JSON object by case-blind name.
const json* FindNoCase(const json& object, const std::string& name) {
  // The pointer returned leads into `object`, so it must not outlive it; a value that is not an
  // object has no members.
  if (!object.is_object()) return nullptr;
  const std::string wanted = Lower(name);
  for (const auto& [key, value] : object.items())
    if (Lower(key) == wanted) return &value;
  return nullptr;
}

// The machine description's namespace entry: absent (nothing said), null (no such namespace)
// or an object of classes.
std::optional<json> DescribedNamespace(const std::string& name_space) {
  const json machine = SystemRoot::Get().Machine();
  const auto wmi = machine.find("wmi");
  if (wmi == machine.end()) return std::nullopt;
  const json* entry = FindNoCase(*wmi, name_space);
  if (!entry) return std::nullopt;
  // Returned as a copy, because the entry lies inside the local `machine`, which ends with this
  // function.
  return *entry;
}

// A file that is missing or not readable gives an empty string, so its property still appears,
// with an empty value.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

// The fields of the first processor in /proc/cpuinfo.
std::map<std::string, std::string> CpuInfo() {
  std::ifstream in("/proc/cpuinfo");
  std::map<std::string, std::string> fields;
  std::string line;
  // A blank line ends a processor's block, so the loop stops after the first one.
  while (std::getline(in, line) && !line.empty()) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(key.find_last_not_of(" \t") + 1);
    // Skips the colon and the blank after it. In "power management:" the colon is at 16 and the
    // size is 17, so 18 is cut to 17 and gives an empty value, where substr(18) would throw.
    fields[key] = line.substr(std::min(line.size(), colon + 2));
  }
  return fields;
}

json DmiObject(std::initializer_list<std::pair<const char*, const char*>> properties) {
  json object = json::object();
  for (const auto& [property, file] : properties) object[property] = FirstLine(std::string("/sys/class/dmi/id/") + file);
  return object;
}

// No value means that the class does not exist; an empty list means that it exists without
// instances. QueryClass turns the first into kNoClass and the second into a successful, empty
// result.
std::optional<std::vector<json>> HostClass(const std::string& name_space, const std::string& class_name) {
  const std::string ns = Lower(name_space), cls = Lower(class_name);
  if (ns == "root\\securitycenter2") {
    if (cls == "antivirusproduct" || cls == "firewallproduct" || cls == "antispywareproduct") return std::vector<json>{};
    return std::nullopt;
  }
  if (ns != "root\\cimv2") return std::nullopt;
  if (cls == "win32_processor") {
    auto info = CpuInfo();
    // A field that /proc/cpuinfo lacks becomes an empty string, since the map's operator[] creates
    // it.
    return std::vector<json>{{{"Name", info["model name"]}, {"Manufacturer", info["vendor_id"]}}};
  }
  if (cls == "win32_baseboard")
    return std::vector<json>{DmiObject({{"Manufacturer", "board_vendor"}, {"Product", "board_name"},
                                        {"Version", "board_version"}, {"SerialNumber", "board_serial"}})};
  if (cls == "win32_bios")
    return std::vector<json>{DmiObject({{"Manufacturer", "bios_vendor"}, {"SMBIOSBIOSVersion", "bios_version"},
                                        {"SerialNumber", "product_serial"}})};
  if (cls == "win32_computersystem")
    return std::vector<json>{DmiObject({{"Manufacturer", "sys_vendor"}, {"Model", "product_name"}})};
  return std::nullopt;
}

// Must name the same namespaces as HostClass: one missing here would be refused before its classes
// are tried.
bool HostNamespace(const std::string& name_space) {
  const std::string ns = Lower(name_space);
  return ns == "root\\cimv2" || ns == "root\\securitycenter2";
}

}  // namespace

bool NamespaceExists(const std::string& name_space) {
  // Any described value other than an object, such as null, means that the namespace does not
  // exist, even where the host has it.
  if (const auto described = DescribedNamespace(name_space)) return described->is_object();
  return HostNamespace(name_space);
}

// Settles the namespace first, then the class. A class missing from a described namespace falls
// through to the host's, so a description needs to list only what differs.
ClassObjects QueryClass(const std::string& name_space, const std::string& class_name) {
  const auto described = DescribedNamespace(name_space);
  if (described && !described->is_object()) return {Lookup::kNoNamespace, {}};
  if (!described && !HostNamespace(name_space)) return {Lookup::kNoNamespace, {}};
  if (described) {
    if (const json* objects = FindNoCase(*described, class_name)) {
      ClassObjects result;
      // A described class that is not a list still counts as found, with no objects; list items
      // that are not objects are skipped.
      if (objects->is_array())
        for (const auto& object : *objects)
          if (object.is_object()) result.objects.push_back(object);
      return result;
    }
  }
  if (auto host = HostClass(name_space, class_name)) return {Lookup::kFound, std::move(*host)};
  return {Lookup::kNoClass, {}};
}

// Returns a copy. A JSON null is a value here and differs from the empty result for an unknown
// name.
std::optional<json> Property(const json& object, const std::string& name) {
  if (const json* value = FindNoCase(object, name)) return *value;
  return std::nullopt;
}

}  // namespace platform::wmi
