/*
 * Joins options into one command line by appending a name and a quoted value per map entry; both
 * builders end up in QuoteArgumentW for the quoting. Names are written as they are, without
 * escaping.
 */
#include "common/process/command_line.h"

#include <fmt/xchar.h>

#include "common/base/text_util.h"

std::wstring QuoteArgument(std::string_view value) { return QuoteArgumentW(Utf8ToWide(value)); }

// For example, C:\a "b" becomes "C:\\a \"b\"" and an empty value becomes "", each with the
// trailing blank.
std::wstring QuoteArgumentW(std::wstring_view value) {
  // Backslashes first, so the backslash added before a quote is not doubled again.
  const std::wstring escaped = ReplaceAll(ReplaceAll(value, L"\\", L"\\\\"), L"\"", L"\\\"");
  return fmt::format(L"\"{}\" ", escaped);
}

std::wstring BuildCommandLine(const CommandLineOptions& options) {
  std::wstring command_line;
  for (const auto& [name, value] : options) {
    command_line += fmt::format(L"--{} ", Utf8ToWide(name));
    command_line += QuoteArgument(value);
  }
  return command_line;
}

std::wstring BuildCommandLineW(const CommandLineOptionsW& options) {
  std::wstring command_line;
  for (const auto& [name, value] : options) {
    command_line += fmt::format(L"--{} ", name);
    command_line += QuoteArgumentW(value);
  }
  return command_line;
}
