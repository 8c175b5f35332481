#include "common/built_in_settings.h"

#include <map>

#include "win32/system_root.h"

namespace built_in_settings {
namespace {

// One entry per setting: name, built-in default. Keep sorted by name.
const std::map<std::string_view, std::string_view>& Defaults() {
  static const std::map<std::string_view, std::string_view> defaults = {
  };
  return defaults;
}

}  // namespace

std::string Default(std::string_view name) {
  const auto& defaults = Defaults();
  const auto it = defaults.find(name);
  return it == defaults.end() ? std::string() : std::string(it->second);
}

std::string Get(std::string_view name) { return platform::SystemRoot::Get().Setting(name, Default(name)); }

}  // namespace built_in_settings
