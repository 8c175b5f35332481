// The account calls: the user's name, security identifiers (SIDs) in their Windows binary layout,
// and the privileges of access tokens. Tokens themselves (OpenProcessToken, elevation,
// restricted tokens) are in win32/token.h; the privileges live here, one table per process for
// its own token and one for the restricted tokens it makes, laid out afresh for each system root.
// An elevated token holds the administrator's privileges (SeDebugPrivilege among them, disabled
// until enabled), a standard user's token the usual five, a restricted token only
// SeChangeNotifyPrivilege. A SID made here is freed with FreeSid. Thread-safe.
#pragma once

#include <optional>
#include <string_view>

#include "win32/base.h"
#include "win32/token.h"


struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};
using PTOKEN_PRIVILEGES = TOKEN_PRIVILEGES*;

inline constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x00000001;
inline constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
inline constexpr DWORD SE_PRIVILEGE_REMOVED = 0x00000004;

inline constexpr const wchar_t* SE_DEBUG_NAME = L"SeDebugPrivilege";
inline constexpr const wchar_t* SE_SHUTDOWN_NAME = L"SeShutdownPrivilege";
inline constexpr const wchar_t* SE_LOAD_DRIVER_NAME = L"SeLoadDriverPrivilege";

inline constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;
inline constexpr DWORD ERROR_NONE_MAPPED = 1332;

// Looks a privilege name up (case-insensitive) on the local system; `system_name` must be null
// or empty.
BOOL LookupPrivilegeValueW(LPCWSTR system_name, LPCWSTR name, PLUID luid);
// Enables or disables privileges the token holds (SE_PRIVILEGE_REMOVED removes one). Needs
// TOKEN_ADJUST_PRIVILEGES, and TOKEN_QUERY when the previous state is asked for. The previous
// state lists the privileges whose state changed, so handing it back restores them. Succeeds
// with the last error ERROR_NOT_ALL_ASSIGNED when the token lacks a privilege it was asked to
// change; fails with ERROR_INSUFFICIENT_BUFFER (changing nothing) when the previous state does
// not fit.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, PTOKEN_PRIVILEGES new_state, DWORD buffer_length,
                           PTOKEN_PRIVILEGES previous_state, PDWORD return_length);

// The machine description's "user"; `size` is in characters with the terminator.
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);

struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
using PSID_IDENTIFIER_AUTHORITY = SID_IDENTIFIER_AUTHORITY*;

inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_WORLD_SID_AUTHORITY = {{0, 0, 0, 0, 0, 1}};
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY = {{0, 0, 0, 0, 0, 5}};
inline constexpr DWORD SECURITY_WORLD_RID = 0;
inline constexpr DWORD SECURITY_INTERACTIVE_RID = 4;
inline constexpr DWORD SECURITY_LOCAL_SYSTEM_RID = 18;
inline constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 32;
inline constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 544;
inline constexpr DWORD DOMAIN_ALIAS_RID_USERS = 545;
inline constexpr DWORD SECURITY_MAX_SID_SIZE = 68;

enum WELL_KNOWN_SID_TYPE {
  WinWorldSid = 1,
  WinInteractiveSid = 11,
  WinLocalSystemSid = 22,
  WinBuiltinAdministratorsSid = 26,
  WinBuiltinUsersSid = 27,
};

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE sub_authority_count, DWORD sub_authority0,
                              DWORD sub_authority1, DWORD sub_authority2, DWORD sub_authority3, DWORD sub_authority4,
                              DWORD sub_authority5, DWORD sub_authority6, DWORD sub_authority7, PSID* sid);
PVOID FreeSid(PSID sid);
// Writes the SID of a well-known group into `sid` (`size` bytes, updated to the length).
BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domain_sid, PSID sid, DWORD* size);
BOOL IsValidSid(PSID sid);
DWORD GetLengthSid(PSID sid);
BOOL EqualSid(PSID a, PSID b);
BOOL CopySid(DWORD destination_length, PSID destination, PSID source);

namespace platform {

// The attributes of a privilege in this process's own token, or nothing when the token does not
// hold it (for tests and tools that check what a run left enabled).
std::optional<DWORD> ProcessPrivilegeAttributes(std::wstring_view name);

}  // namespace platform
