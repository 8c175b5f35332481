// Named mutexes held for the life of the process: the held-mutex registry (full name → handle,
// guarded by its own mutex, built before WinMain and never destroyed, so the system closes what
// is still held at exit), the security attributes that let the user's elevated and
// non-elevated processes open shared named objects, and the single-instance check of start-up.
// Any thread may call these.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// Takes the mutex "Global\<name>" (global) or "<name>" and holds it. True when it existed
// already (another holder runs), also when it exists but may not be opened, and when it could
// not be created at all (logged): a name that cannot be taken is never reported as free.
bool AcquireNamedMutex(const std::string& name, bool global);

// Closes and forgets a mutex this process holds under that name; false when it holds none.
bool ReleaseNamedMutex(const std::string& name, bool global);

// The process-wide attributes for shared named objects (a DACL granting full access to Local
// System, the Administrators group and the INTERACTIVE group), or null when they could not be
// built; built once, on first use.
SECURITY_ATTRIBUTES* GetSharedObjectSecurityAttributes();

// The single-instance name of an installer run: "CorvaneInstaller.exe" in the global
// namespace; in a download-only run (install action 1) "CorvaneInstaller.exe-<channel id>",
// global only when elevated.
struct SingleInstanceName {
  std::string name;
  bool global = true;
};
SingleInstanceName GetSingleInstanceName(std::uint64_t channel_id, int install_action, bool elevated);

// True when another installer holds this run's single-instance name; otherwise this process now
// holds it until ReleaseNamedMutex or exit.
bool IsAnotherInstallerRunning(std::uint64_t channel_id, int install_action, bool elevated);
