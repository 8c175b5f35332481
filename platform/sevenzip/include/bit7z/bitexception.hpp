// The 7-Zip kit's one exception: every failure of the kit (library not loadable, archive
// missing or damaged, an entry that would leave the output folder, a write that failed) is
// thrown as a BitException with a message and a Windows error code as HRESULT:
//   HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND / ERROR_BAD_EXE_FORMAT / ERROR_PROC_NOT_FOUND)  library
//   HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ...)   archive cannot be opened
//   HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)      not a 7z archive, headers damaged, or the archive
//                                             cut short (the message says "truncated")
//   HRESULT_FROM_WIN32(ERROR_CRC)             packed data damaged, cut short or failing its CRC
//   HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME)    entry or link that would leave the output folder
//   HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)  entry name too long or too deep
//   HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)   entry kind or input the kit does not handle
//   HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)  a path outside every drive
//   HRESULT_FROM_WIN32(<error of the file system>)  reading or writing failed
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

namespace bit7z {

class BitException final : public std::runtime_error {
 public:
  BitException(const std::string& message, HRESULT code) : std::runtime_error(message), code_(code) {}

  HRESULT getErrorCode() const noexcept { return code_; }

 private:
  HRESULT code_;
};

}  // namespace bit7z
