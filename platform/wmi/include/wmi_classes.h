// The WMI classes of the stand-in machine, shared by the WMI objects and the system's wmic.exe.
// A namespace or class listed in the machine description's "wmi" object replaces the host's:
//   "wmi": {"ROOT\\CIMV2": {"Win32_BaseBoard": [{"Product": "B450M", ...}, ...], ...},
//           "ROOT\\SecurityCenter2": null}        (null: the namespace does not exist)
// Namespace, class and property names are matched without regard to case. Host classes:
// Win32_Processor (/proc/cpuinfo), Win32_BaseBoard, Win32_BIOS, Win32_ComputerSystem (DMI);
// ROOT\SecurityCenter2 exists with no AntiVirusProduct registered. Stateless; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace platform::wmi {

enum class Lookup { kFound, kNoNamespace, kNoClass };

struct ClassObjects {
  Lookup lookup = Lookup::kFound;
  std::vector<nlohmann::json> objects;  // each a JSON object of property name to value
};

bool NamespaceExists(const std::string& name);
ClassObjects QueryClass(const std::string& name_space, const std::string& class_name);

// A property of an object by case-blind name; nothing when the object has no such property.
std::optional<nlohmann::json> Property(const nlohmann::json& object, const std::string& name);

}  // namespace platform::wmi
