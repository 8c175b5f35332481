/*
 * Builds and reads security descriptors and access lists directly in caller-supplied memory. An
 * access list is a header followed by packed entries of varying size, which AddAccessAllowedAce
 * appends and GetAce finds by walking the sizes. The initialising calls must come first, because
 * later ones check the revision they set. A descriptor stores only a pointer to its list, so the
 * list must outlive it. Bad arguments are refused through Fail before any output is changed.
 */
#include <cstddef>
#include <cstring>

#include "win32/security.h"

namespace {

using platform::Fail;

// Entries start right after the list header and are DWORD-aligned.
BYTE* FirstAce(PACL acl) { return reinterpret_cast<BYTE*>(acl) + sizeof(ACL); }

// Entries have no index, so the end is found by adding up each AceSize; in an empty list it lies
// right behind the header.
BYTE* AceEnd(PACL acl) {
  BYTE* ace = FirstAce(acl);
  for (WORD i = 0; i < acl->AceCount; ++i) ace += reinterpret_cast<ACE_HEADER*>(ace)->AceSize;
  return ace;
}

}  // namespace

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
  if (!descriptor) return Fail(ERROR_INVALID_PARAMETER);
  if (revision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_UNKNOWN_REVISION);
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  *sd = SECURITY_DESCRIPTOR{};
  sd->Revision = static_cast<BYTE>(revision);
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL acl, BOOL defaulted) {
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_INVALID_SECURITY_DESCR);
  // A null list may be marked present; that is the Windows form for unrestricted access.
  if (present && acl && acl->AclRevision != ACL_REVISION) return Fail(ERROR_INVALID_ACL);
  // Clearing both flags and the pointer first lets a call with `present` false remove an earlier
  // list; `defaulted` is then ignored.
  sd->Control &= static_cast<SECURITY_DESCRIPTOR_CONTROL>(~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  sd->Dacl = nullptr;
  if (present) {
    sd->Control |= SE_DACL_PRESENT;
    sd->Dacl = acl;
    if (defaulted) sd->Control |= SE_DACL_DEFAULTED;
  }
  return TRUE;
}

BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL* acl, LPBOOL defaulted) {
  const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(descriptor);
  if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_INVALID_SECURITY_DESCR);
  if (!present || !acl || !defaulted) return Fail(ERROR_INVALID_PARAMETER);
  *present = (sd->Control & SE_DACL_PRESENT) ? TRUE : FALSE;
  *acl = sd->Dacl;
  *defaulted = (sd->Control & SE_DACL_DEFAULTED) ? TRUE : FALSE;
  return TRUE;
}

BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision) {
  // AclSize is a 16-bit field, hence the upper limit.
  if (!acl || length < sizeof(ACL) || length > 0xFFFF) return Fail(ERROR_INVALID_PARAMETER);
  if (revision != ACL_REVISION) return Fail(ERROR_UNKNOWN_REVISION);
  std::memset(acl, 0, sizeof(ACL));
  acl->AclRevision = static_cast<BYTE>(revision);
  // Rounding down keeps the usable size inside the caller's buffer: 30 bytes become 28.
  acl->AclSize = static_cast<WORD>(length & ~DWORD{3});
  return TRUE;
}

BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD access_mask, PSID sid) {
  if (!acl || acl->AclRevision != ACL_REVISION) return Fail(ERROR_INVALID_ACL);
  if (revision != ACL_REVISION) return Fail(ERROR_UNKNOWN_REVISION);
  if (!sid || !IsValidSid(sid)) return Fail(ERROR_INVALID_SID);
  const DWORD sid_length = GetLengthSid(sid);
  // The SID starts at offset 8, so the 12-byte SID of Everyone gives an entry of 20 bytes, already
  // a multiple of four.
  const DWORD ace_size = (offsetof(ACCESS_ALLOWED_ACE, SidStart) + sid_length + 3) & ~DWORD{3};
  BYTE* end = AceEnd(acl);
  // The room is checked before anything is written, so a full list stays unchanged.
  if (end + ace_size > reinterpret_cast<BYTE*>(acl) + acl->AclSize) return Fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
  std::memset(end, 0, ace_size);
  auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(end);
  ace->Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
  ace->Header.AceFlags = 0;
  ace->Header.AceSize = static_cast<WORD>(ace_size);
  ace->Mask = access_mask;
  std::memcpy(end + offsetof(ACCESS_ALLOWED_ACE, SidStart), sid, sid_length);
  // The count goes up only once the entry carries its size, since later walks rely on both.
  ++acl->AceCount;
  return TRUE;
}

BOOL GetAce(PACL acl, DWORD index, LPVOID* ace) {
  // The pointer returned refers to the entry inside the list, not to a copy.
  if (!acl || !ace || index >= acl->AceCount) return Fail(ERROR_INVALID_PARAMETER);
  BYTE* entry = FirstAce(acl);
  for (DWORD i = 0; i < index; ++i) entry += reinterpret_cast<ACE_HEADER*>(entry)->AceSize;
  *ace = entry;
  return TRUE;
}
