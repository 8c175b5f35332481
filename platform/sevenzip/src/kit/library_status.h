// Turns the library's SevenZipStatus into the kit's BitException, and Windows paths into the
// host paths the library takes. Any thread.
#pragma once

#include <string>

#include "sevenzip/engine_api.h"

namespace bit7z::detail {

[[noreturn]] void Throw(const SevenZipStatus& status);
[[noreturn]] void ThrowWin32(const std::string& message, unsigned long error);

// The host path of a Windows path; throws ERROR_PATH_NOT_FOUND for one outside every drive.
std::string HostPathOf(const std::wstring& windows_path);

}  // namespace bit7z::detail
