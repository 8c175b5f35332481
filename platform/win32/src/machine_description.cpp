/*
 * Checks a JSON machine description and returns the first problem found, as a text with the key
 * path and what is wrong there, or nothing when it passes. Problem goes through the known keys in
 * a fixed order; Walker looks up each value, builds its path and hands it to a check. Once a
 * problem is stored, later lookups return at once. Absent keys pass, except a drive's letter, and
 * unknown keys at the top level are ignored.
 */
#include "win32/machine_description.h"

#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string_view>

namespace platform::machine_description {
namespace {

using nlohmann::json;

// A check of one value: empty when it is right, else what it must be.
using Check = std::function<std::string(const json&)>;

std::string Text(const json& value) { return value.is_string() ? "" : "must be a text"; }
std::string Flag(const json& value) { return value.is_boolean() ? "" : "must be true or false"; }

// Builds a check for whole numbers from 0 to `high`. A value stored as a signed integer passes
// when it is not negative; 4.0 is a floating-point number to the JSON library and fails.
Check Unsigned(std::uint64_t high = std::numeric_limits<std::uint64_t>::max()) {
  return [high](const json& value) -> std::string {
    // The sign is tested before the unsigned read below, where -1 would turn into a huge number
    // and pass a check without a limit.
    const bool whole = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    if (whole && value.get<std::uint64_t>() <= high) return "";
    return "must be a whole number from 0 to " + std::to_string(high);
  };
}

std::string Scalar(const json& value) {
  return value.is_string() || value.is_number() || value.is_boolean() ? "" : "must be a text, a number or true/false";
}

std::string Letter(const json& value) {
  // The size test guards the [0], and the cast keeps isalpha defined for bytes above 127. "C"
  // passes; "C:" and "" do not.
  const bool letter = value.is_string() && value.get_ref<const std::string&>().size() == 1 &&
                      std::isalpha(static_cast<unsigned char>(value.get_ref<const std::string&>()[0]));
  return letter ? "" : "must be one drive letter";
}

std::string DriveType(const json& value) {
  static const std::set<std::string> kTypes = {"fixed", "removable", "remote", "cdrom", "ramdisk"};
  return value.is_string() && kTypes.count(value.get<std::string>()) ? ""
                                                                      : "must be fixed, removable, remote, cdrom or ramdisk";
}

// Walks the description, keeping the key path of the value being checked.
class Walker final {
 public:
  std::optional<std::string> problem;

  // Checks `object[key]` when it is there.
  void Member(const json& object, const std::string& path, const char* key, const Check& check) {
    const auto it = object.find(key);
    if (problem || it == object.end()) return;
    if (std::string what = check(*it); !what.empty()) Report(Join(path, key), what);
  }
  // Checks `object[key]` as an object whose members `each` checks.
  void Object(const json& object, const std::string& path, const char* key,
              const std::function<void(const json&, const std::string&)>& each) {
    const auto it = object.find(key);
    if (problem || it == object.end()) return;
    if (!it->is_object()) return Report(Join(path, key), "must be an object");
    each(*it, Join(path, key));
  }
  // Checks `object[key]` as an array whose items `each` checks.
  void Array(const json& object, const std::string& path, const char* key,
             const std::function<void(const json&, const std::string&)>& each) {
    const auto it = object.find(key);
    if (problem || it == object.end()) return;
    if (!it->is_array()) return Report(Join(path, key), "must be an array");
    // Stops at the first bad item. Indexes count from 0, so the second drive is drives[1].
    for (std::size_t i = 0; i < it->size() && !problem; ++i) each((*it)[i], Join(path, key) + "[" + std::to_string(i) + "]");
  }
  void Report(const std::string& path, const std::string& what) {
    // A later report never replaces the first one.
    if (!problem) problem = "key \"" + path + "\": " + what;
  }

 private:
  static std::string Join(const std::string& path, std::string_view key) {
    // At the top level the path is empty and the key stands alone: "user", but
    // "memory.total_bytes".
    return path.empty() ? std::string(key) : path + "." + std::string(key);
  }
};

// Checks one drive. `letters` holds the upper-case letters of the drives already checked, and this
// drive's letter is added to it.
void CheckDrive(Walker& walk, const json& drive, const std::string& path, std::set<char>& letters) {
  if (!drive.is_object()) return walk.Report(path, "must be an object");
  if (!drive.contains("letter")) return walk.Report(path + ".letter", "is missing");
  walk.Member(drive, path, "letter", Letter);
  // The letter must have passed before it is read below: get throws on a value that is not a text,
  // and [0] needs a character.
  if (walk.problem) return;
  // Upper case makes "c" and "C" the same drive, so the second one is reported as described twice.
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive["letter"].get<std::string>()[0])));
  if (!letters.insert(letter).second) return walk.Report(path + ".letter", std::string("drive ") + letter + " is described twice");
  walk.Member(drive, path, "type", DriveType);
  for (const char* key : {"file_system", "bus", "model", "serial", "volume_label", "folder"}) walk.Member(drive, path, key, Text);
  for (const char* key : {"solid_state", "trim", "read_only", "storage_queries_fail"}) walk.Member(drive, path, key, Flag);
  for (const char* key : {"disk_number", "rotation_rate"}) walk.Member(drive, path, key, Unsigned(std::numeric_limits<int>::max()));
  walk.Member(drive, path, "volume_serial", Unsigned(std::numeric_limits<std::uint32_t>::max()));
  for (const char* key : {"free_bytes", "total_bytes"}) walk.Member(drive, path, key, Unsigned());
}

}  // namespace

std::optional<std::string> Problem(const json& machine) {
  if (!machine.is_object()) return "must be a JSON object";
  Walker walk;
  for (const char* key : {"user", "computer_name", "locale"}) walk.Member(machine, "", key, Text);
  walk.Member(machine, "", "elevated", Flag);
  walk.Member(machine, "", "ansi_code_page", Unsigned(std::numeric_limits<std::uint32_t>::max()));
  walk.Member(machine, "", "processor_architecture", Unsigned(std::numeric_limits<std::uint16_t>::max()));
  // Array hands over items, not members, so the check is called directly here and its answer
  // reported under the item's path, such as processor_features[0].
  walk.Array(machine, "", "processor_features", [&](const json& item, const std::string& path) {
    if (std::string what = Unsigned(std::numeric_limits<std::uint32_t>::max())(item); !what.empty()) walk.Report(path, what);
  });
  walk.Object(machine, "", "windows", [&](const json& windows, const std::string& path) {
    for (const char* key : {"major", "minor", "build", "product_type", "ubr"})
      walk.Member(windows, path, key, Unsigned(std::numeric_limits<std::uint32_t>::max()));
    for (const char* key : {"product_name", "display_version"}) walk.Member(windows, path, key, Text);
  });
  walk.Object(machine, "", "memory", [&](const json& memory, const std::string& path) {
    for (const char* key : {"total_bytes", "available_bytes"}) walk.Member(memory, path, key, Unsigned());
    // false: the machine cannot tell its installed memory (the call fails).
    walk.Member(memory, path, "installed_kib", [](const json& value) {
      // Only the boolean false takes the short way; the number 0 is another JSON type and goes
      // through the number check, which accepts it.
      return value == false ? std::string() : Unsigned()(value);
    });
  });
  // [idle, kernel, user] in 100 ns units, or false: the call fails.
  walk.Member(machine, "", "system_times", [](const json& value) {
    if (value == false) return std::string();
    if (!value.is_array() || value.size() != 3) return std::string("must be false or [idle, kernel, user]");
    // A bad item is reported under system_times without its index, since a check sees the value
    // and not its path.
    for (const auto& item : value)
      if (std::string what = Unsigned()(item); !what.empty()) return what;
    return std::string();
  });
  // Declared outside the lambda so the drives of the array share it; a set made per drive would
  // never see a repeated letter.
  std::set<char> letters;
  walk.Array(machine, "", "drives",
             [&](const json& drive, const std::string& path) { CheckDrive(walk, drive, path, letters); });
  walk.Array(machine, "", "network_adapters", [&](const json& adapter, const std::string& path) {
    // Needed because a lookup in a value that is not an object finds nothing, so an adapter given
    // as 5 would pass the checks below.
    if (!adapter.is_object()) return walk.Report(path, "must be an object");
    for (const char* key : {"name", "description", "mac"}) walk.Member(adapter, path, key, Text);
    walk.Member(adapter, path, "type", Unsigned(std::numeric_limits<std::uint32_t>::max()));
  });
  walk.Object(machine, "", "settings", [&](const json& settings, const std::string& path) {
    for (const auto& [name, value] : settings.items()) {
      // This one is an array, which Scalar would refuse; the Array call below checks it.
      if (name == "registry_deny_writes") continue;
      walk.Member(settings, path, name.c_str(), Scalar);
    }
    walk.Array(settings, path, "registry_deny_writes", [&](const json& item, const std::string& item_path) {
      if (!item.is_string()) walk.Report(item_path, "must be a text");
    });
  });
  walk.Object(machine, "", "wmic", [&](const json& wmic, const std::string& path) {
    for (const auto& [alias, properties] : wmic.items()) {
      // Both levels have free names: an alias must be an object and its properties texts, so a bad
      // value is reported under a path such as wmic.os.caption.
      walk.Object(wmic, path, alias.c_str(), [&](const json& members, const std::string& alias_path) {
        for (const auto& [property, value] : members.items()) walk.Member(members, alias_path, property.c_str(), Text);
      });
    }
  });
  return walk.problem;
}

}  // namespace platform::machine_description
