// Parsers for the values of layout attributes: colours ("#ff333333", "0xff262626", "ff4d4d4d",
// "#858585"; six digits are opaque), rectangles "l,t,r,b", sizes "w,h", integers and booleans.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "win32/window.h"

namespace DuiLib::attributes {

std::optional<DWORD> ParseColor(std::wstring_view text);
std::optional<RECT> ParseRect(std::wstring_view text);
std::optional<SIZE> ParseSize(std::wstring_view text);
std::optional<int> ParseInt(std::wstring_view text);
std::optional<bool> ParseBool(std::wstring_view text);
// The file name of an image attribute: a plain name, or the file='...' part of a description.
std::wstring ImageFile(std::wstring_view text);

}  // namespace DuiLib::attributes
