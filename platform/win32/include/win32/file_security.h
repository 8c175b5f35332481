// Security of files by name: the DACL of a file or folder as Windows would report it, and set. The
// host's permission bits stand for the entries: the owner's bits for SYSTEM and the
// Administrators group (the root's one user is an administrator), the group's bits for
// BUILTIN\Users and the others' bits for Everyone; read gives read and execute, write gives write
// and delete. Only the DACL is reported or set. Thread-safe.
#pragma once

#include "win32/base.h"
#include "win32/security.h"

enum SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE = 0, SE_FILE_OBJECT = 1 };
using SECURITY_INFORMATION = DWORD;
inline constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 0x1;
inline constexpr SECURITY_INFORMATION GROUP_SECURITY_INFORMATION = 0x2;
inline constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x4;
inline constexpr SECURITY_INFORMATION PROTECTED_DACL_SECURITY_INFORMATION = 0x80000000;

inline constexpr ACCESS_MASK DELETE = 0x00010000;
inline constexpr ACCESS_MASK WRITE_DAC = 0x00040000;
inline constexpr ACCESS_MASK WRITE_OWNER = 0x00080000;
inline constexpr ACCESS_MASK FILE_GENERIC_READ = 0x00120089;
inline constexpr ACCESS_MASK FILE_GENERIC_WRITE = 0x00120116;
inline constexpr ACCESS_MASK FILE_GENERIC_EXECUTE = 0x001200A0;
inline constexpr ACCESS_MASK FILE_ALL_ACCESS = 0x001F01FF;
inline constexpr ACCESS_MASK FILE_DELETE_CHILD = 0x0040;
inline constexpr BYTE INHERIT_ONLY_ACE = 0x08;

// Returns ERROR_SUCCESS or an error code. With DACL_SECURITY_INFORMATION, `*dacl` points into
// the descriptor returned in `*descriptor`, which the caller frees with LocalFree. Owner, group
// and SACL are not reported (their out-parameters are set to null).
DWORD GetNamedSecurityInfoW(LPCWSTR object_name, SE_OBJECT_TYPE object_type, SECURITY_INFORMATION information,
                            PSID* owner, PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);

// Sets the DACL of a file or folder: the permission bits become what its allow entries grant
// (entries for other accounts, such as INTERACTIVE, count for Users and Everyone alike; a null
// DACL grants everything). ERROR_SUCCESS, ERROR_INVALID_PARAMETER for anything but the DACL of a
// file object, ERROR_INVALID_ACL for a malformed list, or the file system's error.
DWORD SetNamedSecurityInfoW(LPWSTR object_name, SE_OBJECT_TYPE object_type, SECURITY_INFORMATION information,
                            PSID owner, PSID group, PACL dacl, PACL sacl);
