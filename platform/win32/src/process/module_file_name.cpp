/*
 * Gets the image path in wide form and hands it out in the ANSI code page, cut to fit.
 */
#include "psapi.h"

#include <string>

#include "win32/code_pages.h"
#include "win32/process.h"

DWORD K32GetModuleFileNameExA(HANDLE process, HMODULE module, LPSTR file_name, DWORD size) {
  if (module || !file_name || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring path(MAX_PATH * 4, L'\0');
  DWORD length = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &length)) return 0;
  path.resize(length);
  const std::string ansi = platform::WideToAnsi(path);
  // One byte is kept for the terminator: with size 5, an 8-byte path is cut to 4 bytes plus NUL,
  // and 4 is returned.
  const DWORD copied = static_cast<DWORD>(ansi.size() < size - 1 ? ansi.size() : size - 1);
  ansi.copy(file_name, copied);
  file_name[copied] = '\0';
  if (copied < ansi.size()) SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return copied;
}
