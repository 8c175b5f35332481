// Builds the command lines of the programs the installer starts from a map of option names to
// values: each option is two dashes, the name, a blank and the quoted value, followed by a
// blank, in map order. Every backslash of a value is doubled and every double quote escaped,
// which is what the receiving programs expect. Stateless; any thread may call these.
#pragma once

#include <map>
#include <string>
#include <string_view>

using CommandLineOptions = std::map<std::string, std::string>;
using CommandLineOptionsW = std::map<std::wstring, std::wstring>;

std::wstring BuildCommandLine(const CommandLineOptions& options);
std::wstring BuildCommandLineW(const CommandLineOptionsW& options);

// The value in double quotes, backslashes doubled and quotes escaped, with a trailing blank.
std::wstring QuoteArgument(std::string_view value);
std::wstring QuoteArgumentW(std::wstring_view value);
