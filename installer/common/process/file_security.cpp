#include "common/process/file_security.h"

#include <windows.h>
#include <aclapi.h>

#include "common/base/file_helper.h"

namespace {

// On the file: change it. On its folder: also add files beside it (a library's own imports are
// looked up there first) or delete it through the folder.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | FILE_DELETE_CHILD | WRITE_DAC |
                                      WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// SYSTEM, the Administrators group and the TrustedInstaller service.
bool IsTrusted(PSID sid) {
  for (const WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
    BYTE known[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof known;
    if (CreateWellKnownSid(type, nullptr, known, &size) && EqualSid(sid, known)) return true;
  }
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  PSID installer = nullptr;
  if (!AllocateAndInitializeSid(&nt_authority, 6, 80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464, 0, 0,
                                &installer))
    return false;
  const bool trusted = EqualSid(sid, installer);
  FreeSid(installer);
  return trusted;
}

// Whether an entry of the DACL grants one of `rights` to an untrusted account; true also for a
// null DACL and for security information that cannot be read.
bool GrantsOthers(const std::wstring& path, ACCESS_MASK rights) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS)
    return true;
  bool granted = dacl == nullptr;  // no DACL: everyone has every right
  for (DWORD i = 0; !granted && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) {
      granted = true;
      break;
    }
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (ace->Header.AceFlags & INHERIT_ONLY_ACE)) continue;
    if ((ace->Mask & rights) && !IsTrusted(const_cast<DWORD*>(&ace->SidStart))) granted = true;
  }
  LocalFree(descriptor);
  return granted;
}

}  // namespace

bool IsWritableByOthers(const std::wstring& path) {
  if (GrantsOthers(path, kChangeRights)) return true;
  const std::wstring folder = ParentFolder(path);
  // "C:" names the drive's current folder: its root is "C:\".
  return folder.empty() || GrantsOthers(folder.back() == L':' ? folder + L'\\' : folder, kChangeRights);
}
