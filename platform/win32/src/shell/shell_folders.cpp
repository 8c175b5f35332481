/*
 * Translates CSIDL folder numbers into Windows paths from the system root, checking or creating
 * the matching host directory on the way. The wide, ANSI and BOOL entry points share one lookup
 * and differ in how they deliver its result.
 */
#include "win32/shell_folders.h"

#include <cwchar>
#include <filesystem>
#include <string>

#include "win32/code_pages.h"
#include "win32/system_root.h"

namespace {

// The system root's name of the folder a CSIDL stands for; null for an unknown CSIDL.
const char* KnownFolderName(int csidl) {
  switch (csidl & ~CSIDL_FLAG_MASK) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: return "Desktop";
    case CSIDL_COMMON_PROGRAMS: return "CommonPrograms";
    case CSIDL_APPDATA: return "RoamingAppData";
    case CSIDL_PROGRAM_FILES: return "ProgramFiles";
    default: return nullptr;
  }
}

// The folder's Windows path, empty when it does not exist and may not be created.
HRESULT FolderPath(int csidl, std::wstring& path) {
  path.clear();
  const char* name = KnownFolderName(csidl);
  if (!name) return E_INVALIDARG;
  const std::wstring folder = platform::SystemRoot::Get().KnownFolder(name);
  const auto host = platform::HostPath(folder);
  if (!host) return E_FAIL;
  std::error_code ec;
  if (!std::filesystem::is_directory(*host, ec)) {
    // S_FALSE passes SUCCEEDED(), so the empty path is what shows that the folder is missing.
    if (!(csidl & CSIDL_FLAG_CREATE)) return S_FALSE;
    std::filesystem::create_directories(*host, ec);
    if (ec) return HRESULT_FROM_WIN32(platform::ErrorFromErrno(ec.value()));
  }
  // MAX_PATH includes the NUL, so at most 259 characters pass. The unbounded copy in
  // SHGetFolderPathW relies on this and on callers providing MAX_PATH characters.
  if (folder.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  path = folder;
  return S_OK;
}

}  // namespace

HRESULT SHGetFolderPathW(HWND owner, int csidl, HANDLE token, DWORD flags, LPWSTR path) {
  if (!path) return E_INVALIDARG;
  std::wstring folder;
  const HRESULT result = FolderPath(csidl, folder);
  // Runs on failure too, leaving the caller an empty string.
  std::wmemcpy(path, folder.c_str(), folder.size() + 1);
  return result;
}

HRESULT SHGetFolderPathA(HWND owner, int csidl, HANDLE token, DWORD flags, LPSTR path) {
  if (!path) return E_INVALIDARG;
  std::wstring folder;
  const HRESULT result = FolderPath(csidl, folder);
  path[0] = '\0';
  // The length is checked again in bytes, as a character may take several in the ANSI code page.
  if (!folder.empty() &&
      WideCharToMultiByte(CP_ACP, 0, folder.c_str(), -1, path, static_cast<int>(MAX_PATH), nullptr, nullptr) == 0)
    return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  return result;
}

BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int csidl, BOOL create) {
  // Comparing with S_OK turns S_FALSE, a missing folder, into FALSE.
  return SHGetFolderPathW(owner, csidl | (create ? CSIDL_FLAG_CREATE : 0), nullptr, SHGFP_TYPE_CURRENT, path) == S_OK;
}
