#include "library_status.h"

#include <windows.h>

#include "bit7z/bitexception.hpp"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace bit7z::detail {
namespace {

DWORD Win32ErrorOf(const SevenZipStatus& status) {
  switch (status.failure) {
    case kSevenZipBadArchive: return ERROR_BAD_FORMAT;
    case kSevenZipDataError: return ERROR_CRC;
    case kSevenZipUnsafePath: return ERROR_BAD_PATHNAME;
    case kSevenZipTooLong: return ERROR_FILENAME_EXCED_RANGE;
    case kSevenZipUnsupported: return ERROR_NOT_SUPPORTED;
    default: return status.sys_errno ? platform::ErrorFromErrno(status.sys_errno) : ERROR_GEN_FAILURE;
  }
}

}  // namespace

void Throw(const SevenZipStatus& status) {
  throw BitException(status.message, HRESULT_FROM_WIN32(Win32ErrorOf(status)));
}

void ThrowWin32(const std::string& message, unsigned long error) {
  throw BitException(message, HRESULT_FROM_WIN32(static_cast<DWORD>(error)));
}

std::string HostPathOf(const std::wstring& windows_path) {
  const auto host = platform::HostPath(windows_path);
  if (!host || windows_path.empty()) ThrowWin32("path outside every drive: " + platform::WideToUtf8(windows_path), ERROR_PATH_NOT_FOUND);
  return host->string();
}

}  // namespace bit7z::detail
