// <aclapi.h>: SetNamedSecurityInfoW for files and folders. One host user owns everything under a
// system root, so a file's access list becomes its permission bits: write access granted only to
// the Administrators group, Local System or the owner leaves the file writable by its host owner
// alone; write access granted to any other SID (Everyone, Users, INTERACTIVE...) makes it
// writable by the host group and others too; read or execute access for such SIDs keeps it
// readable by them, and none removes that. Only the DACL of a file object is set; owner, group
// and SACL are not supported. Any thread. Implemented in platform/win32/src/security.
#pragma once

#include <windows.h>

enum SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE = 0, SE_FILE_OBJECT = 1 };

using SECURITY_INFORMATION = DWORD;
inline constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x00000004;
inline constexpr SECURITY_INFORMATION PROTECTED_DACL_SECURITY_INFORMATION = 0x80000000;

// ERROR_SUCCESS, or the Windows error: ERROR_INVALID_PARAMETER for another object type or
// information, ERROR_INVALID_ACL for a malformed list, the file system's error for the path.
DWORD SetNamedSecurityInfoW(LPWSTR object_name, SE_OBJECT_TYPE object_type, SECURITY_INFORMATION info, PSID owner,
                            PSID group, PACL dacl, PACL sacl);
