/*
 * Brings the store client back to normal mode in a fixed sequence of steps. Restoring the UI
 * library comes first and is the only step whose failure ends the sequence; the results of the
 * later ones are not looked at. The client is messaged after the shortcuts and registrations have
 * been attempted, and the call then blocks until the final notice completes.
 */
#include "impl/normal_mode.h"

#include <windows.h>

#include "common/base/file_helper.h"
#include "common/ipc/message_catalogue.h"
#include "common/config/multi_inst.h"
#include "common/process/process_helper.h"
#include "global_config.h"
#include "impl/shortcuts.h"
#include "impl/windows_registrations.h"

namespace {

constexpr int kRestoreAttempts = 3;
constexpr int kRestorePauseMs = 1000;
constexpr DWORD kContextMenuTimeoutMs = 15000;
constexpr int kFromStartMenu = 4;

using RtlGetNtVersionNumbersFn = void (*)(DWORD*, DWORD*, DWORD*);

struct WindowsVersion {
  DWORD major = 0, minor = 0, build = 0;
};

// Asked at run time, as the version query is not a documented export.
WindowsVersion ReadWindowsVersion() {
  // Stays all zero when ntdll or the export is not found. Both version tests in
  // RegisterContextMenu then fail, and only the assistant's extension is considered.
  WindowsVersion version;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto query =
      ntdll ? reinterpret_cast<RtlGetNtVersionNumbersFn>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")) : nullptr;
  if (query) query(&version.major, &version.minor, &version.build);
  // The high bits of the build number carry flags: 0xF00055F0 becomes 0x55F0, which is 22000.
  // Unmasked, each flagged Windows 10 build would pass the test for 22000 or later.
  version.build &= 0xFFFF;
  return version;
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  // A folder that ends in either slash gets no second one: both "C:\data" and "C:\data\" give
  // "C:\data\name".
  if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) return folder + name;
  return folder + L"\\" + name;
}

std::wstring StoreVersionDir(bool create) {
  return MultiInst::GetInstance().GetComponentVersionDir(ComponentType::kStore, create);
}

std::wstring SystemProgram(const wchar_t* name) {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  // The call returns 0 on failure and the needed size when the buffer is too small, so in both
  // cases the buffer holds no usable path. The empty result tells the caller to skip the program.
  if (length == 0 || length >= MAX_PATH) return {};
  return std::wstring(folder, length) + L"\\" + name;
}

}  // namespace

nlohmann::json StoreShowOptions::ToJson() const {
  nlohmann::json json = nlohmann::json::object();
  // Tests presence, not value: an explicit false is still written, and with neither option set the
  // payload is an empty object.
  if (show_tray) json["show_tray"] = *show_tray;
  if (show_main_window) json["show_main_window"] = *show_main_window;
  return json;
}

std::wstring GetStoreUiBackupPath() {
  return Join(MultiInst::GetInstance().GetUserDataPath(UserDataDir::kRoot, false), L"corvane.bak");
}
std::wstring GetContextMenuAppPath() { return Join(StoreVersionDir(true), L"win11_context_menu\\PCkioContextMenuApp.exe"); }
std::wstring GetContextMenuExtPath() { return Join(StoreVersionDir(true), L"context_menu_ext.dll"); }
std::wstring GetAiAssistantContextMenuPath() { return Join(StoreVersionDir(true), L"CorvaneAiAssistantContextMenu.dll"); }

bool CopyStoreUiDllFromBackup() {
  // The last argument is bFailIfExists; FALSE lets the copy replace a library that is already
  // there.
  return CopyFileW(GetStoreUiBackupPath().c_str(), GetStoreUiDllPath().c_str(), FALSE) != FALSE;
}

namespace store_ui::support {

bool RestoreStoreUiDll() {
  if (RetryCall(CopyStoreUiDllFromBackup, kRestoreAttempts, kRestorePauseMs)) return true;
  const std::wstring library = GetStoreUiDllPath();
  // CREATE_ALWAYS makes the file but not its folder, so the parent must exist first. It also cuts
  // an existing library to zero bytes, which is why this runs only after the copy attempts have
  // failed.
  EnsureDirectory(library.substr(0, library.find_last_of(L'\\')));
  HANDLE file = CreateFileW(library.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

}  // namespace store_ui::support

bool RegisterContextMenu() {
  const WindowsVersion version = ReadWindowsVersion();
  // Windows 11 still reports major version 10 and is told apart by its build, 22000 or later. Such
  // a system gets this app and also the extension registered below.
  if (version.major == 10 && version.build >= 22000)
    ShellExecuteRun(GetContextMenuAppPath(), L"/i", true, L"", SW_HIDE, kContextMenuTimeoutMs);
  // Early Windows 10 previews reported version 6.4, hence the second half of the test.
  if (version.major >= 10 || (version.major == 6 && version.minor == 4)) {
    const std::wstring regsvr32 = SystemProgram(L"regsvr32.exe");
    if (!regsvr32.empty())
      ShellExecuteRun(regsvr32, L"/s \"" + GetContextMenuExtPath() + L"\"", true, L"", SW_HIDE, kContextMenuTimeoutMs);
  }
  const std::wstring assistant = GetAiAssistantContextMenuPath();
  // Independent of the Windows version, but registered only if the file is there.
  if (FileExists(assistant)) RegisterComServer(assistant);
  return true;
}

bool SwitchToNormalMode(const std::wstring& main_version, const NormalModeOptions& options) {
  // Nothing else has been changed yet when this returns false.
  if (!store_ui::support::RestoreStoreUiDll()) return false;
  if (options.create_desktop_link) CreateDesktopShortcut();
  if (options.create_start_menu_link) CreateShortcut(WriteProgramsLink, kFromStartMenu);
  RegisterApkAssociation();
  RegisterContextMenu();
  RegisterUninstallEntry(main_version, false);
  ipc::SendStoreShowOptionsMessage(options.show_options.ToJson());
  ipc::AskNormalModeNotice().wait();
  return true;
}
