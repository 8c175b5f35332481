/*
 * Creates a folder if needed and replaces its access list with a fixed one: administrators and the
 * system get full access, users and everyone else read and execute. The folder's kind is checked
 * before its rights are touched. The result is a Win32 error code, 0 for success.
 */
#include "impl/private_folder.h"

#include <aclapi.h>

#include <array>

#include "common/base/file_helper.h"

namespace {

constexpr DWORD kErrorCantAccessFile = 1920;  // ERROR_CANT_ACCESS_FILE
constexpr DWORD kFullAccess = GENERIC_ALL;
constexpr DWORD kReadAccess = GENERIC_READ | GENERIC_EXECUTE;

}  // namespace

DWORD MakePrivateFolder(const std::wstring& folder) {
  if (!EnsureDirectory(folder)) return GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_PATH_NOT_FOUND;
  // For a link this describes the link itself, not its target, so the test below can refuse links
  // and junctions as well as plain files.
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return kErrorCantAccessFile;

  struct Entry {
    WELL_KNOWN_SID_TYPE sid;
    DWORD access;
  };
  constexpr std::array<Entry, 4> kEntries = {{{WinBuiltinAdministratorsSid, kFullAccess},
                                              {WinLocalSystemSid, kFullAccess},
                                              {WinBuiltinUsersSid, kReadAccess},
                                              {WinWorldSid, kReadAccess}}};
  // Room for the largest possible SID in each entry: 8 + 4 * (12 + 68) = 328 bytes. An ACL must be
  // DWORD-aligned, which a plain byte array does not guarantee.
  alignas(DWORD) BYTE buffer[sizeof(ACL) + kEntries.size() * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)];
  auto* acl = reinterpret_cast<PACL>(buffer);
  if (!InitializeAcl(acl, sizeof buffer, ACL_REVISION)) return GetLastError();
  for (const Entry& entry : kEntries) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    // In and out parameter: the call overwrites it with the SID's real length, so it is set afresh
    // for each entry.
    DWORD size = sizeof sid;
    if (!CreateWellKnownSid(entry.sid, nullptr, sid, &size) || !AddAccessAllowedAce(acl, ACL_REVISION, entry.access, sid))
      return GetLastError();
  }
  // The API takes a non-const name, hence the copy.
  std::wstring name = folder;
  // The protected flag cuts off entries inherited from the parent folder; without it they would
  // apply beside these four. Owner and group stay as they are.
  return SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                               nullptr);
}
