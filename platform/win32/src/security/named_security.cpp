/*
 * Applies a Windows access list to a host file by translating it into permission bits.
 * SetNamedSecurityInfoW checks the request, resolves the path, merges what BitsFor returns for the
 * entries and finishes with one chmod. Every rejection comes before that call, so the file keeps
 * its mode when the request is refused.
 */
#include <sys/stat.h>

#include <cerrno>

#include "win32/file_security.h"
#include "win32/files.h"
#include "win32/system_root.h"

namespace {

constexpr ACCESS_MASK kWriteRights = GENERIC_WRITE | GENERIC_ALL | FILE_GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER;
constexpr ACCESS_MASK kReadRights = GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL | FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  // The buffer has the largest size a SID can take; if the well-known SID cannot be built, the
  // answer is simply no match.
  BYTE buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  return CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer);
}

// The permission bits an entry grants: the owner's for SYSTEM and Administrators, the group's
// for Users, the others' for Everyone, both of the last for any other account.
mode_t BitsFor(PSID sid, ACCESS_MASK mask) {
  mode_t read = 0, write = 0;
  if (IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid)) {
    read = S_IRUSR | S_IXUSR;
    write = S_IWUSR;
  } else if (IsWellKnown(sid, WinBuiltinUsersSid)) {
    read = S_IRGRP | S_IXGRP;
    write = S_IWGRP;
  } else if (IsWellKnown(sid, WinWorldSid)) {
    read = S_IROTH | S_IXOTH;
    write = S_IWOTH;
  } else {
    read = S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
    write = S_IWGRP | S_IWOTH;
  }
  return ((mask & kReadRights) ? read : 0) | ((mask & kWriteRights) ? write : 0);
}

}  // namespace

DWORD SetNamedSecurityInfoW(LPWSTR object_name, SE_OBJECT_TYPE object_type, SECURITY_INFORMATION information,
                            PSID owner, PSID group, PACL dacl, PACL sacl) {
  // Only the access list can be set: the DACL flag is required, the protected flag is tolerated,
  // and any owner, group or SACL argument is refused.
  if (object_type != SE_FILE_OBJECT || !object_name || owner || group || sacl ||
      (information & ~(DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION)) != 0 ||
      !(information & DACL_SECURITY_INFORMATION))
    return ERROR_INVALID_PARAMETER;
  if (dacl && dacl->AclRevision != ACL_REVISION) return ERROR_INVALID_ACL;
  const auto host = platform::HostPath(object_name);
  if (!host) return ERROR_PATH_NOT_FOUND;
  struct stat status {};
  if (stat(host->c_str(), &status) != 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;

  // A null list means unrestricted access and starts at 0777, while a list without entries leaves
  // the mode at 0.
  mode_t mode = dacl ? 0 : 0777;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return ERROR_INVALID_ACL;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    // Inherit-only entries are meant for children and say nothing about this object.
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (ace->Header.AceFlags & INHERIT_ONLY_ACE)) continue;
    // Entries add up: GENERIC_ALL for Administrators gives 0700 and GENERIC_READ for Users adds
    // 0050, so a folder ends at 0750. A file whose owner has no execute bit now loses the execute
    // bits below and ends at 0640.
    mode |= BitsFor(const_cast<DWORD*>(&ace->SidStart), ace->Mask);
  }
  // Execute bits mean something only for folders and programs.
  if (!S_ISDIR(status.st_mode) && !(status.st_mode & S_IXUSR)) mode &= ~(S_IXUSR | S_IXGRP | S_IXOTH);
  if (chmod(host->c_str(), mode) != 0) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}
