#include <aclapi.h>

#include <sys/stat.h>

#include <cerrno>

#include "win32/system_root.h"

namespace {

constexpr DWORD kWriteRights = GENERIC_WRITE | GENERIC_ALL | 0x0002 /* write data, add file */ |
                               0x0004 /* append, add folder */ | 0x0040 /* delete child */ | 0x00010000 /* DELETE */ |
                               0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */;
constexpr DWORD kReadRights = GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL | 0x0001 /* read data, list */ |
                              0x0020 /* execute, traverse */;

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  BYTE buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  return CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer);
}

// SIDs that stand for the machine's owner here: the host user is administrator and system alike.
bool IsOwnerSide(PSID sid) {
  return IsWellKnown(sid, WinBuiltinAdministratorsSid) || IsWellKnown(sid, WinLocalSystemSid);
}

}  // namespace

DWORD SetNamedSecurityInfoW(LPWSTR object_name, SE_OBJECT_TYPE object_type, SECURITY_INFORMATION info, PSID owner,
                            PSID group, PACL dacl, PACL sacl) {
  if (object_type != SE_FILE_OBJECT || !object_name || owner || group || sacl ||
      (info & ~(DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION)) != 0 ||
      !(info & DACL_SECURITY_INFORMATION))
    return ERROR_INVALID_PARAMETER;
  if (dacl && dacl->AclRevision != ACL_REVISION) return ERROR_INVALID_ACL;
  const auto host = platform::HostPath(object_name);
  if (!host) return ERROR_PATH_NOT_FOUND;
  struct stat status {};
  if (stat(host->c_str(), &status) != 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;

  // No list at all grants everything to everyone, as on Windows.
  bool others_write = dacl == nullptr, others_read = dacl == nullptr, owner_write = dacl == nullptr;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return ERROR_INVALID_ACL;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = const_cast<DWORD*>(&ace->SidStart);
    if (IsOwnerSide(sid)) {
      owner_write = owner_write || (ace->Mask & kWriteRights) != 0;
    } else {
      others_write = others_write || (ace->Mask & kWriteRights) != 0;
      others_read = others_read || (ace->Mask & kReadRights) != 0;
    }
  }
  mode_t mode = status.st_mode & (S_IRUSR | S_IXUSR);
  mode |= S_IRUSR | (S_ISDIR(status.st_mode) ? S_IXUSR : 0);
  if (owner_write) mode |= S_IWUSR;
  const mode_t exec = S_ISDIR(status.st_mode) || (status.st_mode & S_IXUSR) ? (S_IXGRP | S_IXOTH) : 0;
  if (others_read) mode |= S_IRGRP | S_IROTH | exec;
  if (others_write) mode |= S_IWGRP | S_IWOTH;
  if (chmod(host->c_str(), mode) != 0) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}
