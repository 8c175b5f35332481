// Registry value helpers: read and write texts (REG_SZ) and numbers (REG_QWORD only: a value of
// any other type reads as absent), test a machine-wide number, and delete a key with all its
// sub-keys. A location is a hive, a sub-key and a value name (empty: the default value); every
// key is opened in the 64-bit view. The helpers never throw, log or report: a problem gives the
// caller's default or false. Each call opens and closes its own key; any thread may call them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace registry {

// The stored REG_SZ or REG_EXPAND_SZ text (not expanded) up to its first NUL, or `fallback`
// when the value is missing, of another type, or not NUL-terminated.
std::wstring ReadString(HKEY hive, std::wstring_view sub_key, std::wstring_view value_name, std::wstring_view fallback);
// The stored REG_QWORD, or `fallback`.
std::uint64_t ReadQword(HKEY hive, std::wstring_view sub_key, std::wstring_view value_name, std::uint64_t fallback);
// Writes REG_SZ (creating the key path when needed). An empty name with an empty text only
// makes sure the key exists.
bool WriteString(HKEY hive, std::wstring_view sub_key, std::wstring_view value_name, std::wstring_view text);
bool WriteQword(HKEY hive, std::wstring_view sub_key, std::wstring_view value_name, std::uint64_t number);
// Whether HKEY_LOCAL_MACHINE holds the value as a REG_QWORD.
bool HasQwordValue(std::wstring_view sub_key, std::wstring_view value_name);
// Deletes the key and everything below it; true when it is gone afterwards (also when it never
// existed). A sub-key that cannot be deleted stops the deletion and gives false.
bool DeleteTree(HKEY hive, std::wstring_view sub_key);

}  // namespace registry
