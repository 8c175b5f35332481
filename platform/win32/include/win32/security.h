// Security descriptors and access-control lists in their Windows binary layout, built by the
// installer for the named objects its elevated and non-elevated processes share. Kernel objects
// here accept them (one user owns everything under a system root); the layout is kept exact so
// the entries can be read back and checked. SIDs come from the account calls (win32/account.h).
// The calls only touch the caller's memory; any thread may call them.
#pragma once

#include "win32/account.h"
#include "win32/base.h"

using PSECURITY_DESCRIPTOR = void*;
using ACCESS_MASK = DWORD;

struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
};
using PACL = ACL*;

struct ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
};

// The SID starts at SidStart and runs to the end of the entry.
struct ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  DWORD SidStart;
};

using SECURITY_DESCRIPTOR_CONTROL = WORD;

struct SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  PSID Owner;
  PSID Group;
  PACL Sacl;
  PACL Dacl;
};

inline constexpr DWORD ACL_REVISION = 2;
inline constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
inline constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0x0;
inline constexpr SECURITY_DESCRIPTOR_CONTROL SE_DACL_PRESENT = 0x0004;
inline constexpr SECURITY_DESCRIPTOR_CONTROL SE_DACL_DEFAULTED = 0x0008;
inline constexpr DWORD ERROR_INVALID_ACL = 1336;
inline constexpr DWORD ERROR_INVALID_SID = 1337;
inline constexpr DWORD ERROR_INVALID_SECURITY_DESCR = 1338;
inline constexpr DWORD ERROR_UNKNOWN_REVISION = 1305;
inline constexpr DWORD ERROR_ALLOTTED_SPACE_EXCEEDED = 1344;

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
// Sets (present) or removes the DACL; the descriptor keeps a pointer to `acl`, not a copy.
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL acl, BOOL defaulted);
BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL* acl, LPBOOL defaulted);
BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision);
// Appends an allow entry; ERROR_ALLOTTED_SPACE_EXCEEDED when the list's buffer is full.
BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD access_mask, PSID sid);
// Entry `index` of the list.
BOOL GetAce(PACL acl, DWORD index, LPVOID* ace);
