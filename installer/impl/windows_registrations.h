// The product's registrations with Windows, all plain registry writes: the uninstall entry in the
// list of installed programs, the URL protocol "Corvane" that starts the launcher, and the ".apk"
// association that opens an Android package with the launcher. Each operation makes every write
// even after one failed and tells whether all succeeded. Free functions; the engine thread.
#pragma once

#include <windows.h>

#include <string>

// The uninstall entry ("Corvane", or "Corvane-ms" for the engine) and then the URL protocol.
void RegisterUninstallEntry(const std::wstring& version, bool engine);
// "DisplayIcon", "DisplayName", "DisplayVersion", "Publisher", "UninstallString" under the entry.
bool WriteUninstallEntry(const std::wstring& key_name, const std::wstring& uninstall_command,
                         const std::wstring& display_icon, const std::wstring& display_name,
                         const std::wstring& display_version, const std::wstring& publisher);
bool RegisterUrlProtocol(const std::wstring& scheme, const std::wstring& description, const std::wstring& launcher);
// The ".apk" association in HKCU and HKLM; false without a write when the stored client type is
// neither 0 nor 2.
bool RegisterApkAssociation();
// The quoted launcher followed by its options to install the package "%1" locally.
std::wstring BuildApkOpenCommand();
// The store client's "apk.ico".
std::wstring SetApkDefaultIcon();
// Points "Software\Classes\.apk" of `hive` at `prog_id` unless it already does (then `changed`
// stays as it was); the write's result.
bool SetApkProgId(HKEY hive, const std::wstring& prog_id, bool& changed);
