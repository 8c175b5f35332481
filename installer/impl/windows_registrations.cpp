/*
 * Composes key paths and command lines around the store component folder and writes them through
 * the registry helper. The uninstall entry goes to HKLM, the URL protocol to HKEY_CLASSES_ROOT and
 * the .apk association to both HKCU and HKLM. The association has two levels: the .apk key names a
 * ProgID, and the ProgID's own key holds the icon and the open commands.
 */
#include "impl/windows_registrations.h"

#include <shlobj.h>

#include "common/process/command_line.h"
#include "common/config/multi_inst.h"
#include "common/config/registry_helper.h"

namespace {

constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr wchar_t kApkKey[] = L"Software\\Classes\\.apk";
constexpr wchar_t kApkProgId[] = L"Corvane.apk";
constexpr wchar_t kProgIdKey[] = L"Software\\Classes\\Corvane.apk";
constexpr wchar_t kApkOpenVerb[] = L"\\shell\\open\\command";
constexpr wchar_t kApkSecondVerb[] = L"\\shell\\使用Halvex Kio打开\\command";

// A file of the store client's component folder (made when missing).
std::wstring StoreFile(const std::wstring& name) {
  return MultiInst::GetInstance().GetComponentDir(ComponentType::kStore, true) + L"\\" + name;
}

// Writes the default value of `key` in HKCU, then in HKLM; both results ANDed.
bool WriteBothHives(const std::wstring& key, const std::wstring& text) {
  const bool user = registry::WriteString(HKEY_CURRENT_USER, key, L"", text);
  // Kept in a second variable because `&&` between the two calls would skip HKLM after a failed
  // HKCU write.
  const bool machine = registry::WriteString(HKEY_LOCAL_MACHINE, key, L"", text);
  return user && machine;
}

}  // namespace

void RegisterUninstallEntry(const std::wstring& version, bool engine) {
  const std::wstring uninstaller = StoreFile(L"Uninstall.exe");
  // The path is quoted because it may contain spaces. For the engine the command ends in
  // --uninstall-entry=1, otherwise in --uninstall-entry=2.
  const std::wstring command =
      L"\"" + uninstaller + L"\" --oem-uninstall=0 --uninstall-entry=" + (engine ? L"1" : L"2");
  WriteUninstallEntry(engine ? L"Corvane-ms" : L"Corvane", command, uninstaller,
                      engine ? L"Halvex Kio-移动应用引擎" : L"Halvex Kio", version, L"Halvex科技有限公司");
  RegisterUrlProtocol(L"Corvane", L"Corvane class", StoreFile(L"CorvaneLauncher.exe"));
}

bool WriteUninstallEntry(const std::wstring& key_name, const std::wstring& uninstall_command,
                         const std::wstring& display_icon, const std::wstring& display_name,
                         const std::wstring& display_version, const std::wstring& publisher) {
  const std::wstring key = kUninstallKey + key_name;
  // In the loop the write stands left of `&& all`, so an earlier failure cannot short-circuit it.
  bool all = true;
  // The pairs hold pointers, so the texts are not copied. std::pair also decays the names,
  // literals of different lengths, to one type, which the braced list needs.
  for (const auto& [name, text] : {std::pair{L"DisplayIcon", &display_icon}, std::pair{L"DisplayName", &display_name},
                                   std::pair{L"DisplayVersion", &display_version}, std::pair{L"Publisher", &publisher},
                                   std::pair{L"UninstallString", &uninstall_command}})
    all = registry::WriteString(HKEY_LOCAL_MACHINE, key, name, *text) && all;
  return all;
}

bool RegisterUrlProtocol(const std::wstring& scheme, const std::wstring& description, const std::wstring& launcher) {
  // Windows treats a class key as a URL scheme when it has a value named "URL Protocol", and the
  // shell puts the opened URL in place of %1. Launcher and %1 are quoted separately so that spaces
  // do not split them.
  const struct {
    std::wstring key;
    const wchar_t* name;
    std::wstring data;
  } writes[] = {
      {scheme, L"", description},
      {scheme, L"URL Protocol", launcher},
      {scheme + L"\\DefaultIcon", L"", launcher + L",1"},
      {scheme + L"\\shell", L"", L""},
      {scheme + L"\\shell\\open", L"", L""},
      {scheme + L"\\shell\\open\\command", L"", L"\"" + launcher + L"\" \"%1\""},
  };
  bool all = true;
  for (const auto& write : writes) all = registry::WriteString(HKEY_CLASSES_ROOT, write.key, write.name, write.data) && all;
  return all;
}

bool RegisterApkAssociation() {
  const std::int32_t client_type = MultiInst::GetClientType();
  // A caller cannot tell this false from that of a failed write.
  if (client_type != 0 && client_type != 2) return false;
  bool changed = false;
  // Both hives share `changed`: one that pointed elsewhere is enough for the notice below.
  bool all = SetApkProgId(HKEY_CURRENT_USER, kApkProgId, changed);
  all = SetApkProgId(HKEY_LOCAL_MACHINE, kApkProgId, changed) && all;
  all = WriteBothHives(std::wstring(kProgIdKey) + L"\\DefaultIcon", SetApkDefaultIcon()) && all;
  const std::wstring command = BuildApkOpenCommand();
  all = WriteBothHives(std::wstring(kProgIdKey) + kApkOpenVerb, command) && all;
  all = WriteBothHives(std::wstring(kProgIdKey) + kApkSecondVerb, command) && all;
  // Tells the shell to reload its associations; SHCNF_FLUSH waits until the notice is delivered.
  // When both hives already named the ProgID this is skipped, although the icon and commands were
  // written again.
  if (changed) SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST | SHCNF_FLUSH, nullptr, nullptr);
  return all;
}

std::wstring BuildApkOpenCommand() {
  // The shell replaces %1 with the path of the opened package, so it has to reach the registry
  // literally.
  const CommandLineOptions options = {{"from", "13"}, {"launch-proc-name", "CorvaneStore.exe"}, {"local-install", "%1"}};
  return L"\"" + StoreFile(L"CorvaneLauncher.exe") + L"\" " + BuildCommandLine(options);
}

// Only returns the path; RegisterApkAssociation does the writing.
std::wstring SetApkDefaultIcon() { return StoreFile(L"apk.ico"); }

bool SetApkProgId(HKEY hive, const std::wstring& prog_id, bool& changed) {
  if (registry::ReadString(hive, kApkKey, L"", L"DEFAULT_VALUE") == prog_id) return true;
  // Set before the write, so a failed write also counts as a change.
  changed = true;
  return registry::WriteString(hive, kApkKey, L"", prog_id);
}
