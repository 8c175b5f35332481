// Setup.exe: a component's own setup program as the back end's archives carry it. Started by the
// installer in the unpacked component folder, it installs the component the way the product's
// setup programs do: the files beside it (all but itself and component.json) are copied into the
// component's versioned folder under the install path, and the component's "Version" is written
// in HKLM and HKCU. The store client keeps its launcher, its uninstaller and its file icon in its
// component folder instead ("Application\CorvaneLauncher.exe", ...), where the shortcuts and the
// registrations name them. component.json beside it names the component: {"type": N, "version":
// "a.b.c.d"}; without it the program only exits 0. Its command line goes to
// <root>/setup-peer/<type>.txt.
#include <windows.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>

#include "common/file_helper.h"
#include "common/multi_inst.h"
#include "common/registry_helper.h"
#include "common/text_util.h"
#include "win32/system_root.h"

namespace fs = std::filesystem;

int main() {
  const fs::path own_folder = *platform::HostPath(GetModuleDirectory());
  std::ifstream description(own_folder / "component.json");
  if (!description) return 0;
  const nlohmann::json component = nlohmann::json::parse(description, nullptr, false);
  if (!component.is_object()) return 1;
  const auto type = static_cast<ComponentType>(component.value("type", 0));
  const std::wstring version = Utf8ToWide(component.value("version", "1.0.0.0"));

  MultiInst& product = MultiInst::GetInstance();
  product.Init(L"Corvane");
  const fs::path records = platform::SystemRoot::Get().Path() / "setup-peer";
  fs::create_directories(records);
  std::ofstream(records / (std::to_string(static_cast<int>(type)) + ".txt")) << WideToUtf8(GetCommandLineW());

  for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    if (!registry::WriteString(hive, product.GetRegistryKey(type), L"Version", version)) return 4;
  }
  const fs::path versioned = *platform::HostPath(product.GetComponentVersionDir(type, true));
  const fs::path unversioned = *platform::HostPath(product.GetComponentDir(type, true));
  const std::set<fs::path> kStoreClientUnversioned = {"CorvaneLauncher.exe", "Uninstall.exe", "apk.ico"};
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(own_folder)) {
    const fs::path name = entry.path().filename();
    if (name == "Setup.exe" || name == "component.json") continue;
    const bool stays_unversioned = type == ComponentType::kStore && kStoreClientUnversioned.count(name);
    fs::copy(entry.path(), (stays_unversioned ? unversioned : versioned) / name,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    if (error) return 5;
  }
  return 0;
}
