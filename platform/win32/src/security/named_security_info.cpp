/*
 * Describes a host file's permission bits as a Windows security descriptor. GetNamedSecurityInfoW
 * reads the mode, EntriesFor turns it into account and mask pairs, and these are added to an
 * access list placed behind the descriptor in a single LocalAlloc block. The list pointer handed
 * out points into that block, so it is valid only until the caller frees the descriptor.
 */
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "win32/file_security.h"
#include "win32/global_memory.h"
#include "win32/system_root.h"

namespace {

constexpr ACCESS_MASK kReadExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
constexpr ACCESS_MASK kModify = kReadExecute | FILE_GENERIC_WRITE | DELETE;

struct Entry {
  WELL_KNOWN_SID_TYPE sid;
  ACCESS_MASK mask;
};

// Write is tested first and implies read and execute; passing 0 for `write` switches that test
// off.
ACCESS_MASK MaskFor(mode_t mode, mode_t read, mode_t write) {
  if (mode & write) return kModify;
  return (mode & read) ? kReadExecute : 0;
}

std::vector<Entry> EntriesFor(mode_t mode) {
  std::vector<Entry> entries;
  // Owner write means full access rather than modify, so MaskFor only decides between read-execute
  // and nothing here. Mode 0750 gives full access to SYSTEM and Administrators, read-execute to
  // Users and no entry for Everyone.
  const ACCESS_MASK owner = (mode & S_IWUSR) ? FILE_ALL_ACCESS : MaskFor(mode, S_IRUSR, 0);
  if (owner) {
    entries.push_back({WinLocalSystemSid, owner});
    entries.push_back({WinBuiltinAdministratorsSid, owner});
  }
  if (const ACCESS_MASK users = MaskFor(mode, S_IRGRP, S_IWGRP)) entries.push_back({WinBuiltinUsersSid, users});
  if (const ACCESS_MASK everyone = MaskFor(mode, S_IROTH, S_IWOTH)) entries.push_back({WinWorldSid, everyone});
  return entries;
}

}  // namespace

DWORD GetNamedSecurityInfoW(LPCWSTR object_name, SE_OBJECT_TYPE object_type, SECURITY_INFORMATION information,
                            PSID* owner, PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor_out) {
  // Outputs are cleared before any check, so a failed call leaves no stale pointers; owner, group
  // and SACL stay null on success too.
  if (owner) *owner = nullptr;
  if (group) *group = nullptr;
  if (sacl) *sacl = nullptr;
  if (dacl) *dacl = nullptr;
  if (descriptor_out) *descriptor_out = nullptr;
  if (!object_name || object_type != SE_FILE_OBJECT || !descriptor_out) return ERROR_INVALID_PARAMETER;
  const auto host = platform::HostPath(object_name);
  struct stat info {};
  if (!host || stat(host->c_str(), &info) != 0) return ERROR_FILE_NOT_FOUND;

  const std::vector<Entry> entries = (information & DACL_SECURITY_INFORMATION) ? EntriesFor(info.st_mode) : std::vector<Entry>{};
  // Reserving the largest SID for each entry leaves AddAccessAllowedAce enough room, whatever the
  // real SID lengths are.
  const DWORD acl_size = static_cast<DWORD>(sizeof(ACL) + entries.size() * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE));
  // Rounding up to a multiple of eight keeps the list behind the descriptor aligned: 36 would
  // become 40, and 40 stays 40.
  const std::size_t descriptor_size = (sizeof(SECURITY_DESCRIPTOR) + 7) & ~std::size_t{7};
  auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, descriptor_size + acl_size));
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;
  InitializeSecurityDescriptor(block, SECURITY_DESCRIPTOR_REVISION);
  if (information & DACL_SECURITY_INFORMATION) {
    auto* acl = reinterpret_cast<PACL>(block + descriptor_size);
    InitializeAcl(acl, acl_size, ACL_REVISION);
    for (const Entry& entry : entries) {
      BYTE sid[SECURITY_MAX_SID_SIZE];
      DWORD sid_size = sizeof sid;
      CreateWellKnownSid(entry.sid, nullptr, sid, &sid_size);
      AddAccessAllowedAce(acl, ACL_REVISION, entry.mask, sid);
    }
    // The list is marked present even when it is empty, so mode 0 reads as access for nobody and
    // not as a missing list.
    SetSecurityDescriptorDacl(block, TRUE, acl, FALSE);
    if (dacl) *dacl = acl;
  }
  *descriptor_out = block;
  return ERROR_SUCCESS;
}
