// Conversions between the platform's wide text (UTF-32 wchar_t), UTF-8 and UTF-16LE bytes.
// Invalid input is replaced by U+FFFD, never rejected: these serve logging and path mapping.
// Also the comparison of names without regard to case, and upper case. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);

// UTF-16LE bytes (surrogate pairs for characters above U+FFFF), without terminator.
std::string WideToUtf16Le(std::wstring_view text);
std::wstring Utf16LeToWide(std::string_view bytes);

// The one case-insensitive comparison of the stand-in, for every name Windows compares without
// regard to case (registry keys and values, paths, environment variables, modules, services,
// profile entries): each character's Unicode lower case, whatever the process's locale.
std::wstring FoldCase(std::wstring_view text);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);

// Upper case by the same Unicode rule, whatever the process's locale: for what Windows shows or
// orders in capitals (computer and variable names, resource types, drive letters, listings).
std::wstring UpperCase(std::wstring_view text);
wchar_t UpperCase(wchar_t c);

}  // namespace platform
