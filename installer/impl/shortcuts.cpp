/*
 * Builds .lnk files that start the launcher. CreateShortcut fills a spec holding only a file name
 * and passes it to a writer, which turns the name into a full path in its own folder and saves it
 * through WriteShellLink. For the desktop, the client type picks the name, and that name goes to
 * the registry before the link itself is tried.
 */
#include "impl/shortcuts.h"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <map>

#include "common/process/command_line.h"
#include "common/config/multi_inst.h"
#include "common/config/once_mark.h"
#include "common/config/registry_helper.h"

namespace {

constexpr wchar_t kDefaultLinkName[] = L"Halvex Kio-畅玩手机软件游戏";
constexpr int kFromDesktop = 2;

// Desktop link names by client type, built once.
const std::map<std::int32_t, std::wstring>& DesktopNames() {
  static const std::map<std::int32_t, std::wstring> names = {{4, L"Kio：小游戏盒子"}};
  return names;
}

// Places the link in `folder` (replacing a file of the same name) and writes it.
bool WriteInFolder(ShortcutSpec& spec, const wchar_t* folder) {
  // The spec changes in place from a file name to a full path, so placing the same spec twice
  // would join two paths.
  spec.link = std::wstring(folder) + L"\\" + spec.link;
  if (GetFileAttributesW(spec.link.c_str()) != INVALID_FILE_ATTRIBUTES) DeleteFileW(spec.link.c_str());
  return WriteShellLink(spec);
}

}  // namespace

bool CreateShortcut(ShortcutWriter writer, int from) {
  ShortcutSpec spec;
  spec.arguments = BuildCommandLine({{"launch-proc-name", "CorvaneStore.exe"}, {"from", std::to_string(from)}});
  spec.link = std::wstring(kDefaultLinkName) + L".lnk";
  spec.target = MultiInst::GetInstance().GetComponentDir(ComponentType::kStore, true) + L"\\CorvaneLauncher.exe";
  // Other origins keep the default name and leave the remembered one untouched. The name is saved
  // before the writer runs, so it is stored even when the link cannot be written.
  if (from == kFromDesktop) {
    const std::wstring name = GetDesktopLinkName();
    spec.link = name + L".lnk";
    SaveLastLinkName(name);
  }
  return writer(spec);
}

void CreateDesktopShortcut() {
  if (CreateShortcut(WriteDesktopLink, kFromDesktop)) OnceMark(L"pckio.sdk.desktop_link.mark").Set();
}

bool WriteDesktopLink(ShortcutSpec& spec) {
  wchar_t folder[MAX_PATH] = {};
  // TRUE asks Windows to create the desktop folder when it is missing.
  if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_DESKTOP, TRUE)) return false;
  return WriteInFolder(spec, folder);
}

bool WriteProgramsLink(ShortcutSpec& spec) {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, SHGFP_TYPE_CURRENT, folder))) return false;
  return WriteInFolder(spec, folder);
}

bool WriteShellLink(const ShortcutSpec& spec) {
  IShellLinkW* link = nullptr;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&link));
  if (FAILED(result)) return false;
  link->SetPath(spec.target.c_str());
  link->SetDescription(spec.description.c_str());
  if (!spec.arguments.empty()) link->SetArguments(spec.arguments.c_str());
  // Index 0 takes the first icon in the file.
  if (!spec.icon.empty()) link->SetIconLocation(spec.icon.c_str(), 0);
  IPersistFile* file = nullptr;
  result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  if (SUCCEEDED(result)) {
    result = file->Save(spec.link.c_str(), TRUE);
    file->Release();
  }
  link->Release();
  // A failed QueryInterface leaves its error in `result` and so gives false too, as does S_FALSE,
  // which SUCCEEDED would let through.
  return result == S_OK;
}

std::wstring GetDesktopLinkName() {
  const auto found = DesktopNames().find(MultiInst::GetClientType());
  // Client type 4 gets its name from the table; every other type falls back to the default.
  return found != DesktopNames().end() ? found->second : kDefaultLinkName;
}

void SaveLastLinkName(const std::wstring& name) {
  registry::WriteString(HKEY_CURRENT_USER, MultiInst::GetInstance().GetEnvKey() + L"\\Values", L"LastLnk", name);
}
