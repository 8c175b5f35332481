/*
 * Uses the existence of a named mutex as the sign that another holder runs; nothing here waits on
 * one. AcquireNamedMutex looks for the name, creates it if absent and files the handle in the
 * registry behind Held. That open handle keeps the name taken until ReleaseNamedMutex or exit.
 * IsAnotherInstallerRunning picks the name by the kind of run and passes it on.
 */
#include "common/process/named_mutex.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "common/base/logger.h"

namespace {

struct HeldMutexes {
  std::mutex mutex;
  std::map<std::string, HANDLE> handles;  // full name, prefix included
};

HeldMutexes& Held() {
  static auto* held = new HeldMutexes;  // handles still held at exit are closed by the system
  return *held;
}

// Built before WinMain, as the rest of start-up expects.
[[maybe_unused]] const bool g_held_mutexes_built = (Held(), true);

std::string FullName(const std::string& name, bool global) { return fmt::format("{}{}", global ? "Global\\" : "", name); }

// A security descriptor with its DACL: three allow entries, full access each.
struct SharedObjectSecurity {
  // The attributes point at the descriptor and the descriptor at the ACL, all inside this one
  // object, so it must stay at its address once built.
  SECURITY_DESCRIPTOR descriptor{};
  // Room for three entries: each takes at most 8 bytes plus a 68-byte SID, so 8 + 3 * 76 = 236
  // bytes with the ACL header.
  alignas(DWORD) BYTE acl[512] = {};
  SECURITY_ATTRIBUTES attributes{};
  bool built = false;
};

bool AddFullAccess(PACL acl, WELL_KNOWN_SID_TYPE type) {
  BYTE sid[SECURITY_MAX_SID_SIZE] = {};
  DWORD size = sizeof sid;
  return CreateWellKnownSid(type, nullptr, sid, &size) && AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid);
}

SharedObjectSecurity* BuildSharedObjectSecurity() {
  auto* security = new SharedObjectSecurity;  // lives to exit: objects may be created until then
  auto* acl = reinterpret_cast<PACL>(security->acl);
  security->built = InitializeAcl(acl, sizeof security->acl, ACL_REVISION) &&
                    AddFullAccess(acl, WinLocalSystemSid) && AddFullAccess(acl, WinBuiltinAdministratorsSid) &&
                    AddFullAccess(acl, WinInteractiveSid) &&
                    InitializeSecurityDescriptor(&security->descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                    SetSecurityDescriptorDacl(&security->descriptor, TRUE, acl, FALSE);
  security->attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
  security->attributes.lpSecurityDescriptor = &security->descriptor;
  security->attributes.bInheritHandle = FALSE;
  return security;
}

}  // namespace

bool AcquireNamedMutex(const std::string& name, bool global) {
  const std::string full_name = FullName(name, global);
  // Only ERROR_FILE_NOT_FOUND lets the call go on to create the name. A mutex this process already
  // holds is found here too, so a second call for it returns true.
  if (const HANDLE existing = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, full_name.c_str());
      existing || GetLastError() != ERROR_FILE_NOT_FOUND) {
    if (existing) CloseHandle(existing);
    return true;
  }
  const HANDLE created = CreateMutexA(GetSharedObjectSecurityAttributes(), TRUE, full_name.c_str());
  const DWORD error = GetLastError();
  if (!created) {
    LOG("create mutex {} failed, error {}; treated as held", full_name, error);
    return true;
  }
  auto& held = Held();
  std::lock_guard lock(held.mutex);
  HANDLE& slot = held.handles[full_name];
  if (slot) CloseHandle(slot);
  slot = created;
  // True here when someone else created the name between the open and the create above.
  return error == ERROR_ALREADY_EXISTS;
}

bool ReleaseNamedMutex(const std::string& name, bool global) {
  auto& held = Held();
  std::lock_guard lock(held.mutex);
  const auto it = held.handles.find(FullName(name, global));
  if (it == held.handles.end()) return false;
  if (it->second) CloseHandle(it->second);
  held.handles.erase(it);
  return true;
}

SECURITY_ATTRIBUTES* GetSharedObjectSecurityAttributes() {
  // A failed build is remembered too: later calls return null again, and CreateMutexA then applies
  // default security.
  static SharedObjectSecurity* const security = BuildSharedObjectSecurity();
  return security->built ? &security->attributes : nullptr;
}

SingleInstanceName GetSingleInstanceName(std::uint64_t channel_id, int install_action, bool elevated) {
  // Channel 7 with action 1 gives a name ending in "-7", so download-only runs of different
  // channels do not block each other.
  if (install_action == 1) return {fmt::format("{}-{}", "CorvaneInstaller.exe", channel_id), elevated};
  return {"CorvaneInstaller.exe", true};
}

bool IsAnotherInstallerRunning(std::uint64_t channel_id, int install_action, bool elevated) {
  const SingleInstanceName instance = GetSingleInstanceName(channel_id, install_action, elevated);
  return AcquireNamedMutex(instance.name, instance.global);
}
