// Value data of reg.exe: parsing the /t and /d arguments of "reg add" into the bytes the W
// registry calls take (strings in wchar_t units, which the registry stores as UTF-16LE), and
// showing the bytes they return the way "reg query" prints them. Stateless.
#pragma once

#include <optional>
#include <string>

#include <windows.h>

namespace reg_tool {

// The type named by /t ("REG_SZ", ...), any case.
std::optional<DWORD> ParseType(std::wstring_view name);
std::wstring TypeName(DWORD type);

// Bytes for data given on the command line; nullopt when the text does not fit the type.
// `separator` splits REG_MULTI_SZ items (the literal "\0" when none was given).
std::optional<std::string> ParseData(DWORD type, const std::wstring& text, const std::wstring& separator);

// Value bytes (as RegQueryValueExW returns them) as "reg query" shows them.
std::wstring FormatData(DWORD type, const std::string& bytes);

}  // namespace reg_tool
