// Windows command-line rules shared by the process calls: splitting (the CommandLineToArgvW
// rules), quoting and joining.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Program name first; an empty line gives one empty program name.
std::vector<std::wstring> SplitCommandLine(std::wstring_view line);
// A program name quoted as the program-name rule reads it back (no escapes there).
std::wstring QuoteProgram(std::wstring_view program);
// Program name and arguments joined so that SplitCommandLine gives them back.
std::wstring JoinCommandLine(const std::vector<std::wstring>& arguments);

}  // namespace platform
