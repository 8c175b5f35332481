// Access tokens of processes: opening a process's token, asking whether it is elevated, and
// making a restricted (de-elevated) token that CreateProcessAsUserW starts a child with.
// A token is a TokenObject in the handle table; it is owned by its handle and closed with
// CloseHandle. Elevation comes from the machine description ("elevated") unless the process was
// started with a restricted token or through "runas" (PLATFORM_ELEVATED in its environment).
// Privileges and SIDs (LookupPrivilegeValueW, AdjustTokenPrivileges, well-known SIDs) belong to
// the account calls; they find the token object here. Thread-safe.
#pragma once

#include "win32/base.h"

using PSID = void*;

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
using PLUID = LUID*;

struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};
using PLUID_AND_ATTRIBUTES = LUID_AND_ATTRIBUTES*;

struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};
using PSID_AND_ATTRIBUTES = SID_AND_ATTRIBUTES*;

struct TOKEN_ELEVATION {
  DWORD TokenIsElevated;
};

enum TOKEN_INFORMATION_CLASS {
  TokenUser = 1,
  TokenGroups = 2,
  TokenPrivileges = 3,
  TokenElevationType = 18,
  TokenElevation = 20,
};

inline constexpr DWORD TOKEN_ASSIGN_PRIMARY = 0x0001;
inline constexpr DWORD TOKEN_DUPLICATE = 0x0002;
inline constexpr DWORD TOKEN_IMPERSONATE = 0x0004;
inline constexpr DWORD TOKEN_QUERY = 0x0008;
inline constexpr DWORD TOKEN_QUERY_SOURCE = 0x0010;
inline constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
inline constexpr DWORD TOKEN_ADJUST_GROUPS = 0x0040;
inline constexpr DWORD TOKEN_ADJUST_DEFAULT = 0x0080;
inline constexpr DWORD TOKEN_ALL_ACCESS = 0x000F01FF;
inline constexpr DWORD READ_CONTROL = 0x00020000;  // the standard right, asked for with token rights

// CreateRestrictedToken flags.
inline constexpr DWORD DISABLE_MAX_PRIVILEGE = 0x1;
inline constexpr DWORD SANDBOX_INERT = 0x2;
inline constexpr DWORD LUA_TOKEN = 0x4;

BOOL OpenProcessToken(HANDLE process, DWORD desired_access, PHANDLE token);
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, LPVOID information,
                         DWORD information_length, PDWORD return_length);
// Any token restricted this way is not elevated: the one SID the installer denies is the
// Administrators group, and DISABLE_MAX_PRIVILEGE drops what elevation grants.
BOOL CreateRestrictedToken(HANDLE existing_token, DWORD flags, DWORD disable_sid_count,
                           PSID_AND_ATTRIBUTES sids_to_disable, DWORD delete_privilege_count,
                           PLUID_AND_ATTRIBUTES privileges_to_delete, DWORD restricted_sid_count,
                           PSID_AND_ATTRIBUTES sids_to_restrict, PHANDLE new_token);

namespace platform {

// A process's access token: its elevation, fixed when the token is made.
class TokenObject final : public HandleObject {
 public:
  TokenObject(bool elevated, bool restricted, DWORD access)
      : elevated_(elevated), restricted_(restricted), access_(access) {}

  bool Elevated() const { return elevated_; }
  bool Restricted() const { return restricted_; }
  DWORD Access() const { return access_; }

 private:
  const bool elevated_;
  const bool restricted_;
  const DWORD access_;
};

// Whether this process runs elevated: PLATFORM_ELEVATED ("0"/"1") when the starter set it,
// else the machine description's "elevated".
bool CurrentProcessElevated();

}  // namespace platform
