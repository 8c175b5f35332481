/*
 * Refuses a write either because the process lacks elevation for the local machine hive or because
 * a deny entry covers the path. Each entry is parsed into one or two folded prefixes, which are
 * compared with the folded path part by part. Settings that are absent or of the wrong JSON type
 * deny nothing.
 */
#include "write_policy.h"

#include "registry_key.h"
#include "registry_store.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace platform::registry {
namespace {

struct DeniedPrefix {
  std::int64_t root;
  std::vector<std::string> folded_parts;
};

// Parses "HIVE\\a\\b"; HKEY_CLASSES_ROOT stands for Software\\Classes of both stored hives.
std::vector<DeniedPrefix> ParsePrefix(const std::string& text) {
  std::vector<std::wstring> parts;
  // An entry that cannot be split or has no parts yields no prefix, so it blocks nothing.
  if (!RegistryKey::SplitPath(Utf8ToWide(text), parts) || parts.empty()) return {};
  const std::string hive = FoldName(parts.front());
  parts.erase(parts.begin());
  std::vector<std::string> folded;
  for (const auto& part : parts) folded.push_back(FoldName(part));
  if (hive == "hklm" || hive == "hkey_local_machine") return {{kLocalMachineRoot, folded}};
  if (hive == "hkcu" || hive == "hkey_current_user") return {{kCurrentUserRoot, folded}};
  if (hive == "hkcr" || hive == "hkey_classes_root") {
    // "HKCR\Corvane" becomes software, classes, corvane, returned once for each stored hive.
    folded.insert(folded.begin(), {"software", "classes"});
    return {{kLocalMachineRoot, folded}, {kCurrentUserRoot, folded}};
  }
  return {};
}

}  // namespace

bool WriteDenied(std::int64_t root, const std::vector<std::wstring>& path) {
  const auto& system_root = SystemRoot::Get();
  if (root == kLocalMachineRoot && !system_root.Elevated()) return true;
  const nlohmann::json machine = system_root.Machine();
  const auto settings = machine.find("settings");
  if (settings == machine.end() || !settings->is_object()) return false;
  const auto denied = settings->find("registry_deny_writes");
  if (denied == settings->end() || !denied->is_array()) return false;
  std::vector<std::string> folded_path;
  for (const auto& part : path) folded_path.push_back(FoldName(part));
  for (const auto& entry : *denied) {
    if (!entry.is_string()) continue;
    for (const auto& prefix : ParsePrefix(entry.get<std::string>())) {
      // The size test must come before std::equal, which reads as many path parts as the prefix
      // has. A match covers the named key and everything below it, but not its parent; an entry
      // naming only a hive has no parts and matches every path there.
      if (prefix.root != root || prefix.folded_parts.size() > folded_path.size()) continue;
      if (std::equal(prefix.folded_parts.begin(), prefix.folded_parts.end(), folded_path.begin())) return true;
    }
  }
  return false;
}

}  // namespace platform::registry
