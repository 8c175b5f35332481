/*
 * Answers the Win32 privilege and SID calls from memory. The privilege calls work by id on
 * process-wide tables, and TableFor picks one by whether the token is restricted, so tokens of the
 * same kind share their adjustments. One mutex guards these tables and must be held from TableFor
 * until the last use of its result. The SID calls share no state: WriteSid lays a SID out as flat
 * bytes, and SidLength gives the size that the other calls allocate, compare or copy.
 */
#include "win32/account.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "win32/system_root.h"
#include "win32/wide.h"

namespace {

// Privilege names with the locally unique ids Windows gives them.
struct PrivilegeName {
  const wchar_t* name;
  DWORD id;
};

constexpr PrivilegeName kPrivileges[] = {
    {L"SeCreateTokenPrivilege", 2},          {L"SeAssignPrimaryTokenPrivilege", 3},
    {L"SeLockMemoryPrivilege", 4},           {L"SeIncreaseQuotaPrivilege", 5},
    {L"SeMachineAccountPrivilege", 6},       {L"SeTcbPrivilege", 7},
    {L"SeSecurityPrivilege", 8},             {L"SeTakeOwnershipPrivilege", 9},
    {L"SeLoadDriverPrivilege", 10},          {L"SeSystemProfilePrivilege", 11},
    {L"SeSystemtimePrivilege", 12},          {L"SeProfileSingleProcessPrivilege", 13},
    {L"SeIncreaseBasePriorityPrivilege", 14}, {L"SeCreatePagefilePrivilege", 15},
    {L"SeCreatePermanentPrivilege", 16},     {L"SeBackupPrivilege", 17},
    {L"SeRestorePrivilege", 18},             {L"SeShutdownPrivilege", 19},
    {L"SeDebugPrivilege", 20},               {L"SeAuditPrivilege", 21},
    {L"SeSystemEnvironmentPrivilege", 22},   {L"SeChangeNotifyPrivilege", 23},
    {L"SeRemoteShutdownPrivilege", 24},      {L"SeUndockPrivilege", 25},
    {L"SeSyncAgentPrivilege", 26},           {L"SeEnableDelegationPrivilege", 27},
    {L"SeManageVolumePrivilege", 28},        {L"SeImpersonatePrivilege", 29},
    {L"SeCreateGlobalPrivilege", 30},        {L"SeTrustedCredManAccessPrivilege", 31},
    {L"SeRelabelPrivilege", 32},             {L"SeIncreaseWorkingSetPrivilege", 33},
    {L"SeTimeZonePrivilege", 34},            {L"SeCreateSymbolicLinkPrivilege", 35},
    {L"SeDelegateSessionUserImpersonatePrivilege", 36},
};

constexpr DWORD kEnabledByDefault = SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT;

// Privilege id → attributes.
using PrivilegeTable = std::map<DWORD, DWORD>;

// Only 23 starts enabled. The others are held but disabled (attributes 0), so
// AdjustTokenPrivileges can turn them on; an id missing here cannot be gained at all.
PrivilegeTable StandardUserPrivileges() {
  return {{19, 0}, {23, kEnabledByDefault}, {25, 0}, {33, 0}, {34, 0}};
}

// Held ids start disabled except 23, 29 and 30. Ids left out, such as 7 (SeTcbPrivilege), are not
// held even when elevated.
PrivilegeTable AdministratorPrivileges() {
  PrivilegeTable table;
  for (DWORD id : {5, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 22, 24, 25, 28, 33, 34, 35, 36}) table[id] = 0;
  for (DWORD id : {23, 29, 30}) table[id] = kEnabledByDefault;
  return table;
}

// The process's token tables, laid out afresh whenever the system root changes.
struct TokenTables {
  std::mutex mutex;
  // The root and elevation the two tables were built for; TableFor compares them with the current
  // ones.
  std::filesystem::path root;
  bool elevated = false;
  PrivilegeTable own;
  PrivilegeTable restricted;
};

TokenTables& Tables() {
  static auto* tables = new TokenTables;  // used by exit-time code
  return *tables;
}

// The table for a token; the caller holds the tables' mutex.
PrivilegeTable& TableFor(TokenTables& tables, bool restricted) {
  const auto& root = platform::SystemRoot::Get().Path();
  const bool elevated = platform::CurrentProcessElevated();
  // A change of elevation rebuilds the tables just as a new root does. Both are replaced, so
  // earlier adjustments are lost and removed privileges return.
  if (tables.root != root || tables.elevated != elevated) {
    tables.root = root;
    tables.elevated = elevated;
    tables.own = elevated ? AdministratorPrivileges() : StandardUserPrivileges();
    // A restricted token holds the same single privilege whether or not the process is elevated.
    tables.restricted = {{23, kEnabledByDefault}};
  }
  return restricted ? tables.restricted : tables.own;
}

// Ignores case and leaves the last error alone, so each caller decides how to report an unknown
// name.
std::optional<DWORD> PrivilegeId(std::wstring_view name) {
  for (const auto& privilege : kPrivileges)
    if (platform::EqualsNoCase(privilege.name, name)) return privilege.id;
  return std::nullopt;
}

// Bytes needed for a TOKEN_PRIVILEGES with this many entries, never less than room for one. With a
// 4-byte count and 12-byte entries, 0 and 1 both give 16, and 3 gives 40.
constexpr std::size_t PrivilegesSize(DWORD count) {
  return offsetof(TOKEN_PRIVILEGES, Privileges) + std::max<std::size_t>(count, 1) * sizeof(LUID_AND_ATTRIBUTES);
}

// The binary layout of a SID.
struct SidHeader {
  // Revision, count and the six authority bytes make 8 bytes without padding; the sub-authorities
  // follow directly.
  BYTE revision;
  BYTE sub_authority_count;
  SID_IDENTIFIER_AUTHORITY authority;
};

// Upper bound IsValidSid accepts, which keeps a valid SID within 8 + 15 * 4 = 68 bytes.
constexpr BYTE kMaxSubAuthorities = 15;

DWORD SidLength(BYTE sub_authority_count) { return sizeof(SidHeader) + sub_authority_count * sizeof(DWORD); }

// The caller provides SidLength(count) bytes at out. Copying with memcpy means out needs no
// particular alignment.
void WriteSid(void* out, const SID_IDENTIFIER_AUTHORITY& authority, const std::vector<DWORD>& sub_authorities) {
  SidHeader header{1, static_cast<BYTE>(sub_authorities.size()), authority};
  std::memcpy(out, &header, sizeof header);
  std::memcpy(static_cast<BYTE*>(out) + sizeof header, sub_authorities.data(), sub_authorities.size() * sizeof(DWORD));
}

}  // namespace

BOOL LookupPrivilegeValueW(LPCWSTR system_name, LPCWSTR name, PLUID luid) {
  // Only the local system is known: a null or empty system name passes, any other is refused.
  if (!name || !luid || (system_name && *system_name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto id = PrivilegeId(name);
  if (!id) {
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
  }
  *luid = LUID{*id, 0};
  return TRUE;
}

// Edits a copy of the token's table and stores it at the end. TRUE does not mean that every
// privilege was adjusted: the caller must also look for ERROR_NOT_ALL_ASSIGNED in the last error.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, PTOKEN_PRIVILEGES new_state, DWORD buffer_length,
                           PTOKEN_PRIVILEGES previous_state, PDWORD return_length) {
  const auto object = platform::LookupHandleAs<platform::TokenObject>(token);
  if (!object) return FALSE;
  // Asking for the previous state also reads the token, so it needs TOKEN_QUERY on top of the
  // adjust right.
  const DWORD needed_access = TOKEN_ADJUST_PRIVILEGES | (previous_state ? TOKEN_QUERY : 0);
  if ((object->Access() & needed_access) != needed_access) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!disable_all && !new_state) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  auto& tables = Tables();
  std::lock_guard lock(tables.mutex);
  PrivilegeTable& table = TableFor(tables, object->Restricted());

  // Work out the new table first, so a previous state that does not fit changes nothing.
  PrivilegeTable updated = table;
  // Each entry keeps the attributes from before its change, so passing the list back as a new
  // state restores enabled bits. It cannot bring back a removed privilege, which is no longer in
  // the table.
  std::vector<LUID_AND_ATTRIBUTES> changed;
  bool all_assigned = true;
  auto change = [&](DWORD id, DWORD attributes, bool remove) {
    // Looks in the copy, so a repeated id meets the effect of its earlier entry; after a removal
    // the repeat counts as not assigned.
    const auto it = updated.find(id);
    if (it == updated.end()) {
      all_assigned = false;
      return;
    }
    const DWORD before = it->second;
    // Only the enabled bit follows the request. Disabling 23 takes it from 3 (enabled, by default)
    // to 1, keeping the default bit.
    const DWORD after = (before & ~SE_PRIVILEGE_ENABLED) | (attributes & SE_PRIVILEGE_ENABLED);
    if (remove) {
      updated.erase(it);
    } else if (after != before) {
      it->second = after;
    } else {
      // An entry that changes nothing is left out of the previous state.
      return;
    }
    changed.push_back(LUID_AND_ATTRIBUTES{LUID{id, 0}, before});
  };
  if (disable_all) {
    // Walks the stored table while change edits the copy; new_state is ignored here.
    for (const auto& [id, attributes] : table) change(id, 0, false);
  } else {
    for (DWORD i = 0; i < new_state->PrivilegeCount; ++i) {
      const auto& entry = new_state->Privileges[i];
      // Known ids all have a zero high part, so such an entry can match nothing; the rest of the
      // list is still applied.
      if (entry.Luid.HighPart != 0) {
        all_assigned = false;
        continue;
      }
      change(entry.Luid.LowPart, entry.Attributes, (entry.Attributes & SE_PRIVILEGE_REMOVED) != 0);
    }
  }

  if (previous_state) {
    const std::size_t size = PrivilegesSize(static_cast<DWORD>(changed.size()));
    // Reported whether or not the buffer is large enough, so a caller can retry with the right
    // size. Two changed entries need 4 + 24 = 28 bytes.
    if (return_length) *return_length = static_cast<DWORD>(size);
    if (buffer_length < size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    previous_state->PrivilegeCount = static_cast<DWORD>(changed.size());
    for (std::size_t i = 0; i < changed.size(); ++i) previous_state->Privileges[i] = changed[i];
  }
  // The commit comes after the last failure exit, still under the lock.
  table = std::move(updated);
  SetLastError(all_assigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return TRUE;
}

BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::wstring user = platform::SystemRoot::Get().UserName();
  // Sizes count characters including the final NUL: a three-letter name needs 4, and a buffer of 3
  // fails with 4 stored in *size. A null buffer serves to ask for the size.
  const DWORD needed = static_cast<DWORD>(user.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::wmemcpy(buffer, user.c_str(), needed);
  *size = needed;
  return TRUE;
}

// Uses the first sub_authority_count values and ignores the rest; zero gives a bare 8-byte header.
// The caller owns the SID and releases it with FreeSid.
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE sub_authority_count, DWORD sub_authority0,
                              DWORD sub_authority1, DWORD sub_authority2, DWORD sub_authority3, DWORD sub_authority4,
                              DWORD sub_authority5, DWORD sub_authority6, DWORD sub_authority7, PSID* sid) {
  if (!authority || !sid || sub_authority_count > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<DWORD> all = {sub_authority0, sub_authority1, sub_authority2, sub_authority3,
                                  sub_authority4, sub_authority5, sub_authority6, sub_authority7};
  void* memory = std::malloc(SidLength(sub_authority_count));
  if (!memory) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  WriteSid(memory, *authority, std::vector<DWORD>(all.begin(), all.begin() + sub_authority_count));
  *sid = memory;
  return TRUE;
}

// Takes memory from AllocateAndInitializeSid, which uses malloc; null is fine.
PVOID FreeSid(PSID sid) {
  std::free(sid);
  return nullptr;
}

// Fills the caller's buffer and ignores the unnamed domain SID. An unsupported type fails before
// *size is touched, while a null or short buffer gets the needed size: 12 bytes for WinWorldSid,
// 16 for WinBuiltinAdministratorsSid.
BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID, PSID sid, DWORD* size) {
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
  std::vector<DWORD> sub_authorities;
  switch (type) {
    case WinWorldSid:
      authority = SECURITY_WORLD_SID_AUTHORITY;
      sub_authorities = {SECURITY_WORLD_RID};
      break;
    case WinInteractiveSid: sub_authorities = {SECURITY_INTERACTIVE_RID}; break;
    case WinLocalSystemSid: sub_authorities = {SECURITY_LOCAL_SYSTEM_RID}; break;
    case WinBuiltinAdministratorsSid: sub_authorities = {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}; break;
    case WinBuiltinUsersSid: sub_authorities = {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS}; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD needed = SidLength(static_cast<BYTE>(sub_authorities.size()));
  if (!sid || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  WriteSid(sid, authority, sub_authorities);
  *size = needed;
  return TRUE;
}

// Checks the header only, so 8 bytes must be readable; it cannot tell whether the memory really
// holds all the sub-authorities announced.
BOOL IsValidSid(PSID sid) {
  if (!sid) return FALSE;
  SidHeader header;
  std::memcpy(&header, sid, sizeof header);
  return header.revision == 1 && header.sub_authority_count <= kMaxSubAuthorities ? TRUE : FALSE;
}

DWORD GetLengthSid(PSID sid) {
  if (!IsValidSid(sid)) return 0;
  return SidLength(static_cast<const SidHeader*>(sid)->sub_authority_count);
}

BOOL EqualSid(PSID a, PSID b) {
  if (!IsValidSid(a) || !IsValidSid(b)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD length = GetLengthSid(a);
  // Clearing the error lets a caller tell FALSE for different SIDs from FALSE for an invalid one.
  // Comparing lengths first keeps memcmp within the shorter SID.
  SetLastError(ERROR_SUCCESS);
  return length == GetLengthSid(b) && std::memcmp(a, b, length) == 0 ? TRUE : FALSE;
}

BOOL CopySid(DWORD destination_length, PSID destination, PSID source) {
  if (!IsValidSid(source) || !destination) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD length = GetLengthSid(source);
  if (destination_length < length) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(destination, source, length);
  return TRUE;
}

namespace platform {

// Reads the unrestricted table. No value means an unknown name or a privilege not held; 0 means
// held but disabled.
std::optional<DWORD> ProcessPrivilegeAttributes(std::wstring_view name) {
  const auto id = PrivilegeId(name);
  if (!id) return std::nullopt;
  auto& tables = Tables();
  std::lock_guard lock(tables.mutex);
  const PrivilegeTable& table = TableFor(tables, false);
  const auto it = table.find(*id);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace platform
